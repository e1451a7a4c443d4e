// SPDX-License-Identifier: BSD-2-Clause
// The bit writer against a recording host stream: binding, the calls a
// stream receives, packing, the header word's room rule, failures, closing.
#include "bitstream/bit_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/frame_fixture.h"
#include "bitstream/writer_ops.h"
#include "support/bit_steps.h"
#include "support/recording_stream.h"

namespace mpaenc {
namespace {

using test::recording_stream;
using test::stream_call_kind;

const frame_header some_header{1, 2, 0, 14, 1, 0, 0, 0, 0, 0, 0, 0};

test::frame_recipe layer2_48k_192(std::uint32_t seed) {
  return {2, 192, 48000, 0, 0, 1, 0, seed, 80};  // 576-byte frames
}

// The stream bytes of frames written with areas large enough for any frame.
std::vector<std::uint8_t> reference_bytes(std::vector<test::test_frame>& frames) {
  recording_stream rs(1u << 16);
  bit_writer w{};
  EXPECT_EQ(bind(w, rs.stream()), 0);
  for (test::test_frame& f : frames) {
    test::write_frame(w, f);
  }
  w.close(w, 0);
  return rs.bytes();
}

TEST(BitWriterBind, CallsGetAreaSizeOnce) {
  recording_stream rs(4096);
  bit_writer w{};
  w.failed = 1;
  w.bits_written = 99;
  ASSERT_EQ(bind(w, rs.stream()), 0);
  EXPECT_EQ(rs.trace(), "size");
  EXPECT_EQ(w.area, nullptr);
  EXPECT_EQ(w.area_size, 4096u);
  EXPECT_EQ(w.stream, rs.stream());
  EXPECT_EQ(w.failed, 0u);
  EXPECT_EQ(w.bits_written, 0u);
  EXPECT_EQ(w.bits_left, 8);
  EXPECT_EQ(w.fill, 0u);
  EXPECT_EQ(w.unused_slot, nullptr);
}

TEST(BitWriterBind, RefusesStreamsThatTakeNoByte) {
  struct row {
    const char* name;
    int null_slot;  // 0: none
    std::uint32_t area_size;
    bool null_stream;
    const char* trace;  // calls made by bind
  };
  const row rows[] = {
      {"null stream", 0, 4096, true, ""},     {"no request_area", 1, 4096, false, ""},
      {"no commit_area", 2, 4096, false, ""}, {"no get_area_size", 4, 4096, false, ""},
      {"no report_info", 5, 4096, false, ""}, {"area size 0", 0, 0, false, "size"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    recording_stream rs(r.area_size);
    out_stream* s = rs.stream();
    if (r.null_slot == 1) s->request_area = nullptr;
    if (r.null_slot == 2) s->commit_area = nullptr;
    if (r.null_slot == 4) s->get_area_size = nullptr;
    if (r.null_slot == 5) s->report_info = nullptr;
    bit_writer w{};
    EXPECT_EQ(bind(w, r.null_stream ? nullptr : s), 2);
    EXPECT_EQ(rs.trace(), r.trace);
    EXPECT_EQ(w.failed, 1u);
    EXPECT_EQ(w.stream, nullptr);
    // Whatever runs afterwards calls the stream no more.
    w.put_header_word(w, 0xFFFDE400u, &some_header);
    put_bits(w, 0xABCDu, 16);
    EXPECT_EQ(reserve(w, 1024), 1u);
    const frame_info info{576, 0, 0};
    w.end_frame(w, &info);
    w.close(w, 0);
    EXPECT_EQ(rs.trace(), r.trace);
    EXPECT_TRUE(rs.bytes().empty());
  }
}

TEST(BitWriterSequence, LargeAreasHoldOneFrameEach) {
  std::vector<test::test_frame> frames = {test::make_frame(layer2_48k_192(1)),
                                          test::make_frame(layer2_48k_192(2))};
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  test::write_frame(w, frames[0], false, 0);
  test::write_frame(w, frames[1], false, 648000);
  w.close(w, 0);
  EXPECT_EQ(rs.trace(),
            "size header@0 commit(0) size request(4096) commit(576) size request(4096) frame@0 "
            "header@0 commit(576) size request(4096) frame@0");
  EXPECT_EQ(w.bits_written, 2u * 576 * 8);
  ASSERT_EQ(rs.frames().size(), 2u);
  EXPECT_EQ(rs.frames()[0].frame.frame_bytes, 576);
  EXPECT_EQ(rs.frames()[1].frame.time_stamp, 648000);
  EXPECT_EQ(rs.frames()[1].record_size, 16u);
  ASSERT_EQ(rs.headers().size(), 2u);
  EXPECT_EQ(rs.headers()[1].record_size, 48u);
  EXPECT_EQ(rs.headers()[1].stream_position, 576u);
  EXPECT_EQ(rs.headers()[0].header.bitrate_index, 10);
  EXPECT_EQ(rs.bytes().size(), 1152u);
  EXPECT_FALSE(rs.overrun());
}

TEST(BitWriter, PutBitsOfWidthZeroStoresAndCountsNothing) {
  recording_stream rs(8);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  put_bits(w, 0xFFFFFFFFu, 0);
  EXPECT_EQ(w.bits_written, 0u);
  EXPECT_EQ(w.bits_left, 8);
  put_bits(w, 0x5u, 3);
  const std::uint32_t acc = w.acc;
  put_bits(w, 0xFFFFFFFFu, 0);
  EXPECT_EQ(w.bits_written, 3u);
  EXPECT_EQ(w.bits_left, 5);
  EXPECT_EQ(w.acc, acc);
  EXPECT_EQ(rs.trace(), "size");
}

TEST(BitWriter, PacksMostSignificantBitFirstAndCountsAlignment) {
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  put_bits(w, 0x5u, 3);   // 101
  put_bits(w, 0x1Fu, 5);  // 11111
  put_bits(w, 0xDEADBEEFu, 32);
  test::put_bit(w, 1);
  test::put_bit(w, 0xFEu);  // only the lowest bit: 0
  put_bits(w, 0x3u, 2);
  EXPECT_EQ(w.bits_written, 44u);
  const frame_info info{6, 0, 0};
  w.end_frame(w, &info);  // four zero bits of alignment
  EXPECT_EQ(w.bits_written, 48u);
  EXPECT_EQ(rs.bytes(), (std::vector<std::uint8_t>{0xBF, 0xDE, 0xAD, 0xBE, 0xEF, 0xB0}));
  EXPECT_EQ(rs.trace(), "size commit(0) size request(4096) commit(6) size request(4096) frame@0");
}

TEST(BitWriterHeader, FourFreeBytesAreTooFew) {
  struct row {
    std::uint32_t area_size;
    std::uint32_t bytes_before;
    const char* trace;
  };
  const row rows[] = {
      // Exactly four free bytes: the area is committed short.
      {8, 4, "size commit(0) size request(8) header@4 commit(4) size request(8)"},
      // Five free bytes: the word goes in.
      {8, 3, "size commit(0) size request(8) header@3"},
      {5, 0, "size header@0 commit(0) size request(5)"},
      // No area can hold the word with a byte to spare: byte by byte.
      {4, 0, "size header@0 commit(0) size request(4) commit(4) size request(4)"},
      {3, 2,
       "size commit(0) size request(3) header@2 commit(3) size request(3) commit(3) size "
       "request(3)"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.area_size * 100 + r.bytes_before);
    recording_stream rs(r.area_size);
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    for (std::uint32_t i = 0; i < r.bytes_before; ++i) {
      put_bits(w, 0x11u * (i + 1), 8);
    }
    w.put_header_word(w, 0xFFFDE400u, &some_header);
    EXPECT_EQ(rs.trace(), r.trace);
    EXPECT_EQ(w.bits_written, 8u * r.bytes_before + 32);
    const frame_info info{0, 0, 0};
    w.end_frame(w, &info);
    std::vector<std::uint8_t> expected;
    for (std::uint32_t i = 0; i < r.bytes_before; ++i) {
      expected.push_back(static_cast<std::uint8_t>(0x11u * (i + 1)));
    }
    expected.insert(expected.end(), {0xFF, 0xFD, 0xE4, 0x00});
    EXPECT_EQ(rs.bytes(), expected);
    EXPECT_EQ(rs.headers().at(0).stream_position, r.bytes_before);
    EXPECT_FALSE(rs.overrun());
  }
}

TEST(BitWriter, HeaderAlignsToAByteFirst) {
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  put_bits(w, 0x7u, 3);
  w.put_header_word(w, 0xFFFDE400u, &some_header);
  EXPECT_EQ(w.bits_written, 40u);
  EXPECT_EQ(rs.trace(), "size commit(0) size request(4096) header@1");
  w.close(w, 0);
  EXPECT_EQ(rs.bytes(), (std::vector<std::uint8_t>{0xE0, 0xFF, 0xFD, 0xE4, 0x00}));
}

// A failure at any call of the stream: from then on nothing is stored (every
// later commit has count 0), every frame is still finished and reported, and
// no slot but the four is called.
TEST(BitWriterFailure, NothingIsStoredAfterAFailedCall) {
  std::vector<test::test_frame> frames;
  for (std::uint32_t seed = 10; seed < 13; ++seed) {
    frames.push_back(test::make_frame(layer2_48k_192(seed)));
  }
  const std::vector<std::uint8_t> whole = reference_bytes(frames);
  enum class how { fail_commit, short_commit, fail_request };
  struct row {
    how kind;
    std::size_t call;  // 1-based among the calls of that slot
    std::uint32_t area_size;
  };
  const row rows[] = {
      {how::fail_commit, 1, 100},    // the commit of 0 before the first area
      {how::fail_commit, 4, 100},    // a trade inside the first frame
      {how::fail_commit, 7, 100},    // the commit that ends the first frame
      {how::short_commit, 9, 100},   // a trade inside the second frame
      {how::fail_request, 1, 100},   // no first area at all
      {how::fail_request, 3, 100},   // an area inside the first frame
      {how::fail_commit, 2, 4096},   // the end of the first frame, large areas
      {how::short_commit, 3, 4096},  // the end of the second frame
      {how::fail_request, 2, 4096},  // the area for the second frame
      {how::fail_commit, 100, 3},    // tiny areas
      {how::fail_request, 300, 1},   // one byte per area
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(r.kind) << " call " << r.call
                                      << " area " << r.area_size);
    recording_stream rs(r.area_size);
    if (r.kind == how::fail_commit) rs.fail_commit_at(r.call);
    if (r.kind == how::short_commit) rs.short_commit_at(r.call, 1);
    if (r.kind == how::fail_request) rs.fail_request_at(r.call);
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    for (test::test_frame& f : frames) {
      test::write_frame(w, f);
    }
    EXPECT_EQ(w.failed, 1u);
    w.close(w, 0);
    EXPECT_FALSE(rs.overrun());
    EXPECT_EQ(rs.count(stream_call_kind::reserved_0) + rs.count(stream_call_kind::reserved_3), 0u);
    EXPECT_EQ(rs.frames().size(), frames.size());
    EXPECT_EQ(rs.headers().size(), frames.size());
    // What reached the stream is the start of the stream.
    ASSERT_LE(rs.bytes().size(), whole.size());
    EXPECT_TRUE(std::equal(rs.bytes().begin(), rs.bytes().end(), whole.begin()));
    // After the failing call only empty commits.
    std::size_t seen = 0;
    bool after = false;
    for (const test::stream_call& c : rs.calls()) {
      const bool this_slot =
          (r.kind == how::fail_request) == (c.kind == stream_call_kind::request_area) &&
          (c.kind == stream_call_kind::request_area || c.kind == stream_call_kind::commit_area);
      if (after && c.kind == stream_call_kind::commit_area) {
        EXPECT_EQ(c.arg, 0u);
      }
      if (this_slot && ++seen == r.call) {
        after = true;
      }
    }
    EXPECT_TRUE(after);
  }
}

TEST(BitWriterFailure, FailedStateCountsBitsButStoresNothing) {
  recording_stream rs(4096);
  rs.fail_commit_at(1);  // the commit of 0 before the first area returns 1
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  put_bits(w, 0xABu, 8);
  EXPECT_EQ(w.failed, 1u);
  EXPECT_EQ(w.bits_written, 8u);
  put_bits(w, 0x3u, 5);
  EXPECT_EQ(w.bits_written, 13u);
  // The header is reported but neither stored nor counted.
  const std::size_t calls = rs.calls().size();
  w.put_header_word(w, 0xFFFDE400u, &some_header);
  EXPECT_EQ(w.bits_written, 16u);  // the three alignment bits only
  ASSERT_EQ(rs.calls().size(), calls + 1);
  EXPECT_EQ(rs.calls().back().kind, stream_call_kind::report_info);
  EXPECT_EQ(reserve(w, 1), 1u);
  // The sample block leaves the writer as it was.
  test::test_frame f = test::make_frame(layer2_48k_192(5));
  const bit_writer before = w;
  layer2_write_samples(w, f.codes, f.allocation, f.cp);
  EXPECT_EQ(w.bits_written, before.bits_written);
  EXPECT_EQ(w.fill, before.fill);
  EXPECT_EQ(w.bits_left, before.bits_left);
  EXPECT_EQ(w.acc, before.acc);
  const frame_info info{576, 0, 0};
  w.end_frame(w, &info);
  w.close(w, 0);
  EXPECT_EQ(rs.trace(),
            "size commit(0) size request(4096) header@0 commit(0) size request(4096) frame@0");
  EXPECT_TRUE(rs.bytes().empty());
}

TEST(BitWriterClose, CommitsPendingBytesThenCallsNothing) {
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  put_bits(w, 0x123456u, 24);
  put_bits(w, 1, 1);  // a partial byte is not padded out
  w.close(w, 1);
  EXPECT_EQ(rs.trace(), "size commit(0) size request(4096) commit(3)");
  EXPECT_EQ(rs.bytes(), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ(w.stream, nullptr);
  EXPECT_EQ(w.area, nullptr);
  w.close(w, 0);
  put_bits(w, 0xFFFFu, 16);
  EXPECT_EQ(rs.trace(), "size commit(0) size request(4096) commit(3)");
}

TEST(BitWriterClose, LeavesTheAreaOfTheLastFrameEndUncommitted) {
  std::vector<test::test_frame> frames = {test::make_frame(layer2_48k_192(3))};
  recording_stream rs(100);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  test::write_frame(w, frames[0]);
  const std::size_t calls = rs.calls().size();
  w.close(w, 0);
  EXPECT_EQ(rs.calls().size(), calls);
  EXPECT_EQ(rs.calls().back().kind, stream_call_kind::report_info);
  EXPECT_EQ(rs.calls()[calls - 2].kind, stream_call_kind::request_area);
}

TEST(BitWriter, AFreshAreaSmallerThanTheBoundSizeFailsTheStream) {
  std::vector<test::test_frame> frames = {test::make_frame(layer2_48k_192(4)),
                                          test::make_frame(layer2_48k_192(5))};
  const std::vector<std::uint8_t> whole = reference_bytes(frames);
  {
    recording_stream rs(1000);
    rs.change_area_size_later(50);
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    for (test::test_frame& f : frames) {
      test::write_frame(w, f);
    }
    EXPECT_EQ(w.failed, 1u);
    EXPECT_TRUE(rs.bytes().empty());
    EXPECT_FALSE(rs.overrun());
  }
  {
    recording_stream rs(100);
    rs.change_area_size_later(5000);  // larger areas are used up to the bound size
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    for (test::test_frame& f : frames) {
      test::write_frame(w, f);
    }
    EXPECT_EQ(w.failed, 0u);
    EXPECT_EQ(rs.bytes(), whole);
    for (std::uint32_t count : rs.commit_counts()) {
      EXPECT_LE(count, 100u);
    }
  }
}

// put_bits and put_zero_bits against put_bit, one bit at a time: the same
// stream calls with the same arguments, the same bytes and the same writer
// state after every operation, for small and large areas, from every bit
// position, and with a commit or request failing part way.
TEST(BitWriter, WideWritesMatchSingleBits) {
  enum class how { none, fail_commit, short_commit, fail_request };
  struct row {
    std::uint32_t area_size;
    how kind;
    std::size_t call;
  };
  std::vector<row> rows;
  for (std::uint32_t size = 1; size <= 64; ++size) rows.push_back({size, how::none, 0});
  for (std::uint32_t size : {100u, 1023u, 1728u, 4096u}) rows.push_back({size, how::none, 0});
  rows.insert(rows.end(), {{3, how::fail_commit, 40},
                           {7, how::short_commit, 20},
                           {64, how::fail_request, 5},
                           {100, how::fail_commit, 3},
                           {1023, how::short_commit, 2},
                           {4096, how::fail_request, 2}});
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "area " << r.area_size << " kind "
                                      << static_cast<int>(r.kind) << " call " << r.call);
    std::mt19937 rng(r.area_size * 7 + static_cast<std::uint32_t>(r.call));
    recording_stream rs[2]{recording_stream(r.area_size), recording_stream(r.area_size)};
    bit_writer w[2]{};
    for (int i = 0; i < 2; ++i) {
      if (r.kind == how::fail_commit) rs[i].fail_commit_at(r.call);
      if (r.kind == how::short_commit) rs[i].short_commit_at(r.call, 1);
      if (r.kind == how::fail_request) rs[i].fail_request_at(r.call);
      ASSERT_EQ(bind(w[i], rs[i].stream()), 0);
    }
    for (int op = 0; op < 600; ++op) {
      const std::uint32_t pick = rng() % 16;
      const std::uint32_t value = static_cast<std::uint32_t>(rng());
      if (pick < 11) {
        const std::int32_t n = static_cast<std::int32_t>(rng() % 33);
        put_bits(w[0], value, n);
        for (std::int32_t b = n - 1; b >= 0; --b) test::put_bit(w[1], value >> b);
      } else if (pick < 15) {
        // Short runs, runs of whole areas and runs of several areas.
        const std::uint32_t n = pick == 14 ? rng() % (24 * r.area_size + 20) : rng() % 70;
        put_zero_bits(w[0], n);
        for (std::uint32_t b = 0; b < n; ++b) test::put_bit(w[1], 0);
      } else {
        for (bit_writer& x : w) x.put_header_word(x, value | 0xFFF00000u, &some_header);
      }
      ASSERT_EQ(w[0].acc, w[1].acc) << op;
      ASSERT_EQ(w[0].bits_left, w[1].bits_left) << op;
      ASSERT_EQ(w[0].fill, w[1].fill) << op;
      ASSERT_EQ(w[0].bits_written, w[1].bits_written) << op;
      ASSERT_EQ(w[0].failed, w[1].failed) << op;
      ASSERT_EQ(w[0].area == nullptr, w[1].area == nullptr) << op;
    }
    for (bit_writer& x : w) x.close(x, 0);
    EXPECT_EQ(rs[0].trace(), rs[1].trace());
    EXPECT_EQ(rs[0].bytes(), rs[1].bytes());
    EXPECT_FALSE(rs[0].overrun());
    EXPECT_EQ(w[0].failed, r.kind == how::none ? 0u : 1u);
  }
}

}  // namespace
}  // namespace mpaenc
