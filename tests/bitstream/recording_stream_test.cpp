// SPDX-License-Identifier: BSD-2-Clause
// The recording stream itself: it must see a write past a lent area, keep
// only committed bytes and fail where it is told to.
#include "support/recording_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace mpaenc {
namespace {

using test::recording_stream;

TEST(RecordingStream, SeesAWritePastTheLentSize) {
  for (const bool past : {false, true}) {
    SCOPED_TRACE(past);
    recording_stream rs(4);
    out_stream* s = rs.stream();
    std::uint8_t* area = s->request_area(s, s->get_area_size(s));
    ASSERT_NE(area, nullptr);
    area[0] = 1;
    area[3] = 4;
    if (past) {
      area[4] = 5;
    }
    EXPECT_EQ(s->commit_area(s, 4), 4u);
    EXPECT_EQ(rs.overrun(), past);
    EXPECT_EQ(rs.bytes(), (std::vector<std::uint8_t>{1, 0xCD, 0xCD, 4}));
  }
}

TEST(RecordingStream, FailsWhereToldAndTracesEveryCall) {
  recording_stream rs(2);
  rs.fail_commit_at(2);
  rs.fail_request_at(2);
  out_stream* s = rs.stream();
  EXPECT_EQ(s->commit_area(s, 0), 0u);
  std::uint8_t* area = s->request_area(s, 2);
  ASSERT_NE(area, nullptr);
  area[0] = 7;
  EXPECT_EQ(s->commit_area(s, 1), 0u);  // failed: nothing accepted
  EXPECT_EQ(s->request_area(s, 2), nullptr);
  const frame_info info{5, 0, 27};
  s->report_info(s, 0, MPAENC_INFO_ID_FRAME, &info, sizeof info);
  s->reserved_3(s);
  EXPECT_EQ(rs.trace(), "commit(0) request(2) commit(1) request(2) frame@0 slot3");
  EXPECT_TRUE(rs.bytes().empty());
  EXPECT_EQ(rs.frames().at(0).frame.time_stamp, 27);
  EXPECT_TRUE(rs.overrun());  // slot 3 must never be called
}

TEST(RecordingStream, ShortCommitKeepsTheAcceptedBytes) {
  recording_stream rs(3);
  rs.short_commit_at(1, 2);
  out_stream* s = rs.stream();
  std::uint8_t* area = s->request_area(s, 3);
  area[0] = 1;
  area[1] = 2;
  area[2] = 3;
  EXPECT_EQ(s->commit_area(s, 3), 2u);
  EXPECT_EQ(rs.bytes(), (std::vector<std::uint8_t>{1, 2}));
  EXPECT_FALSE(rs.overrun());
}

}  // namespace
}  // namespace mpaenc
