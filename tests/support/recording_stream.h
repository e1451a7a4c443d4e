// SPDX-License-Identifier: BSD-2-Clause
// A host output stream for tests: lends guarded areas of a chosen size,
// records every call with its arguments and result, the committed bytes and
// copies of the information records, and fails on demand.
//
//   test::recording_stream rs(/*area_size=*/5);
//   rs.fail_request_at(3);                  // the third request_area returns null
//   ASSERT_EQ(bind(writer, rs.stream()), 0);
//   ... encode ...
//   EXPECT_EQ(rs.bytes(), expected);        // committed bytes, concatenated
//   EXPECT_FALSE(rs.overrun());             // nothing written outside a lent area
//   EXPECT_EQ(rs.trace(), "size ...");      // the calls in order
//
// Every lent area is its own heap block of exactly the lent size plus a
// run of canary bytes, released at the next commit: a write past the lent
// size is found by the canary check (and by AddressSanitizer beyond it), a
// write into an area after its commit is a use after free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mpaenc/mpaenc.h"

namespace mpaenc::test {

enum class stream_call_kind : std::int32_t {
  reserved_0,     // slot 0: must never be called
  request_area,   // arg = size; result = 1 if an area was lent, 0 for null
  commit_area,    // arg = count; result = the count returned
  reserved_3,     // slot 3: must never be called
  get_area_size,  // result = the size returned
  report_info,    // arg = offset, id = the record's id; result = the record size
};

struct stream_call {
  stream_call_kind kind;
  std::uint32_t arg;
  std::uint32_t id;
  std::uint32_t result;
};

// A copy of one report_info record.
struct info_record {
  std::uint32_t id;           // MPAENC_INFO_ID_HEADER or MPAENC_INFO_ID_FRAME
  std::uint32_t offset;       // as passed: the position in the current area
  std::uint32_t record_size;  // as passed
  // Stream position the offset stands for: bytes committed before the report
  // plus offset. Independent of the area size for the same stream.
  std::size_t stream_position;
  frame_header header;  // valid when id is MPAENC_INFO_ID_HEADER
  frame_info frame;     // valid when id is MPAENC_INFO_ID_FRAME
};

class recording_stream {
 public:
  // get_area_size returns area_size (0 is allowed: a stream taking nothing).
  explicit recording_stream(std::uint32_t area_size);
  ~recording_stream();
  recording_stream(const recording_stream&) = delete;
  recording_stream& operator=(const recording_stream&) = delete;

  // The record to hand to the library; its address is this object's.
  out_stream* stream() { return &hook_.base; }

  // Failures, by 1-based call number of the slot named.
  // The n-th request_area returns null.
  void fail_request_at(std::size_t n) { fail_request_at_ = n; }
  // The n-th commit_area accepts nothing and returns a count other than the
  // one given (0 for a nonzero count, 1 for a count of 0).
  void fail_commit_at(std::size_t n) { fail_commit_at_ = n, short_count_ = no_short; }
  // The n-th commit_area accepts only `accepted` bytes (fewer than given)
  // and returns that count.
  void short_commit_at(std::size_t n, std::uint32_t accepted) {
    fail_commit_at_ = n, short_count_ = accepted;
  }
  // From the second get_area_size call on, return `size` instead.
  void change_area_size_later(std::uint32_t size) { later_area_size_ = size, size_changes_ = true; }

  // What was seen.
  const std::vector<stream_call>& calls() const { return calls_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  const std::vector<info_record>& infos() const { return infos_; }
  // The counts of every commit_area call, in order.
  std::vector<std::uint32_t> commit_counts() const;
  // Headers and frame infos only.
  std::vector<info_record> headers() const;
  std::vector<info_record> frames() const;
  // The calls as text, one word per call separated by spaces:
  // "size" (get_area_size), "request(N)", "commit(N)", "header@OFFSET",
  // "frame@OFFSET", "info(ID)@OFFSET" for another id, "slot0", "slot3".
  std::string trace() const;
  // True once a canary byte of a lent area was found changed (checked at
  // each commit and request, and by this call for the area lent last), once
  // more bytes were committed than lent, or once slot 0 or 3 was called.
  bool overrun() {
    check_canary();
    return overrun_;
  }
  // Number of calls of each kind.
  std::size_t count(stream_call_kind kind) const;

 private:
  static constexpr std::uint32_t no_short = 0xFFFFFFFFu;

  static void MPAENC_CALL on_reserved_0(out_stream* self);
  static std::uint8_t* MPAENC_CALL on_request_area(out_stream* self, std::uint32_t size);
  static std::uint32_t MPAENC_CALL on_commit_area(out_stream* self, std::uint32_t count);
  static void MPAENC_CALL on_reserved_3(out_stream* self);
  static std::uint32_t MPAENC_CALL on_get_area_size(out_stream* self);
  static void MPAENC_CALL on_report_info(out_stream* self, std::uint32_t offset, std::uint32_t id,
                                         const void* record, std::uint32_t record_size);
  static recording_stream& of(out_stream* self);

  void check_canary();

  // The record the library is given: its first member is the out_stream, so
  // the library's out_stream* converts back to the hook and its owner.
  struct hook {
    out_stream base;
    recording_stream* owner;
  };
  hook hook_{};
  std::uint32_t area_size_;
  std::uint32_t later_area_size_ = 0;
  bool size_changes_ = false;
  std::size_t fail_request_at_ = 0;
  std::size_t fail_commit_at_ = 0;
  std::uint32_t short_count_ = no_short;
  std::size_t requests_ = 0;
  std::size_t commits_ = 0;
  std::size_t size_calls_ = 0;
  std::unique_ptr<std::uint8_t[]> area_;  // the area lent last, or null
  std::uint32_t lent_size_ = 0;
  bool overrun_ = false;
  std::vector<stream_call> calls_;
  std::vector<std::uint8_t> bytes_;
  std::vector<info_record> infos_;
};

}  // namespace mpaenc::test
