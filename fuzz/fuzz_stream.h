// SPDX-License-Identifier: BSD-2-Clause
// An output stream for the fuzz targets: every area it lends is a separate
// heap block of exactly the size asked for (so AddressSanitizer reports any
// access past it, and any access after its commit as a use after free),
// optionally filled with a poison byte; it keeps the committed bytes and the
// information records, fails one request or one commit on demand, and notes
// every departure from the stream contract as a violation.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "mpaenc/mpaenc.h"

namespace mpaenc::fuzz {

enum class fail_kind : std::int32_t {
  none,
  request,       // the n-th request_area returns null
  commit,        // the n-th commit_area accepts nothing
  short_commit,  // the n-th commit_area accepts only part of its bytes
};

struct fuzz_stream {
  out_stream base;  // first member: the library's out_stream* is this object's address

  // Set up by the fuzz target.
  std::uint32_t area_size = 0;
  fail_kind fail = fail_kind::none;
  std::uint32_t fail_at = 0;      // 1-based number of the failing call
  std::uint32_t short_bytes = 0;  // bytes a short commit accepts, fewer than its count
  bool poison = false;            // fill each lent area with poison_byte
  std::uint8_t poison_byte = 0;
  bool closed = true;  // no call is expected while set

  // What happened.
  std::vector<std::uint8_t> bytes;  // accepted bytes, in order
  std::vector<frame_header> headers;
  std::vector<std::size_t> header_positions;  // stream position of each header report
  std::vector<frame_info> frames;
  std::uint32_t requests = 0;
  std::uint32_t commits = 0;
  std::uint32_t size_calls = 0;
  bool failed = false;                 // this stream has refused a call
  std::size_t frames_before_fail = 0;  // frame reports before the refusal
  bool commit_after_fail = false;      // a nonzero commit came after the refusal
  const char* violation = nullptr;     // first breach of the stream contract

  std::uint8_t* area = nullptr;  // the area lent last, null when none
  std::uint32_t lent = 0;

  fuzz_stream() {
    base.reserved_0 = &on_reserved;
    base.request_area = &on_request_area;
    base.commit_area = &on_commit_area;
    base.reserved_3 = &on_reserved;
    base.get_area_size = &on_get_area_size;
    base.report_info = &on_report_info;
  }
  ~fuzz_stream() { delete[] area; }
  fuzz_stream(const fuzz_stream&) = delete;
  fuzz_stream& operator=(const fuzz_stream&) = delete;

  out_stream* stream() { return &base; }

 private:
  static fuzz_stream& of(out_stream* self) { return *reinterpret_cast<fuzz_stream*>(self); }

  void breach(const char* what) {
    if (violation == nullptr) violation = what;
  }
  void refuse() {
    if (!failed) frames_before_fail = frames.size();
    failed = true;
  }

  static void MPAENC_CALL on_reserved(out_stream* self) { of(self).breach("slot 0 or 3 called"); }

  static std::uint8_t* MPAENC_CALL on_request_area(out_stream* self, std::uint32_t size) {
    fuzz_stream& fs = of(self);
    if (fs.closed) fs.breach("request_area outside a bound stream");
    if (fs.area != nullptr) fs.breach("request_area while an area is held");
    if (size != fs.area_size) fs.breach("request_area size is not get_area_size");
    delete[] fs.area;
    fs.area = nullptr;
    fs.lent = 0;
    ++fs.requests;
    if (fs.fail == fail_kind::request && fs.requests == fs.fail_at) {
      fs.refuse();
      return nullptr;
    }
    // Uninitialised unless poisoned: memory checkers see a byte the library
    // commits without writing.
    fs.area = new std::uint8_t[size];
    fs.lent = size;
    if (fs.poison) std::memset(fs.area, fs.poison_byte, size);
    return fs.area;
  }

  static std::uint32_t MPAENC_CALL on_commit_area(out_stream* self, std::uint32_t count) {
    fuzz_stream& fs = of(self);
    if (fs.closed) fs.breach("commit_area outside a bound stream");
    if (count > fs.lent) fs.breach("commit_area count beyond the area lent");
    if (count != 0 && fs.failed) fs.commit_after_fail = true;
    ++fs.commits;
    std::uint32_t accepted = count <= fs.lent ? count : fs.lent;
    std::uint32_t result = accepted;
    if (fs.fail == fail_kind::commit && fs.commits == fs.fail_at) {
      accepted = 0;
      result = count == 0 ? 1 : 0;
      fs.refuse();
    } else if (fs.fail == fail_kind::short_commit && fs.commits == fs.fail_at) {
      accepted = count == 0 ? 0 : fs.short_bytes % count;
      result = count == 0 ? 1 : accepted;
      fs.refuse();
    }
    if (accepted != 0) fs.bytes.insert(fs.bytes.end(), fs.area, fs.area + accepted);
    delete[] fs.area;
    fs.area = nullptr;
    fs.lent = 0;
    return result;
  }

  static std::uint32_t MPAENC_CALL on_get_area_size(out_stream* self) {
    fuzz_stream& fs = of(self);
    if (fs.closed) fs.breach("get_area_size outside a bound stream");
    ++fs.size_calls;
    return fs.area_size;
  }

  static void MPAENC_CALL on_report_info(out_stream* self, std::uint32_t offset, std::uint32_t id,
                                         const void* record, std::uint32_t record_size) {
    fuzz_stream& fs = of(self);
    if (fs.closed) fs.breach("report_info outside a bound stream");
    if (record == nullptr) {
      fs.breach("report_info without a record");
      return;
    }
    if (offset > fs.lent && !(offset == 0 && fs.area == nullptr)) {
      fs.breach("report_info offset beyond the area lent");
    }
    if (id == MPAENC_INFO_ID_HEADER) {
      if (record_size != sizeof(frame_header)) fs.breach("frame_header record size");
      frame_header h;
      std::memcpy(&h, record, sizeof h);
      fs.headers.push_back(h);
      fs.header_positions.push_back(fs.bytes.size() + offset);
    } else if (id == MPAENC_INFO_ID_FRAME) {
      if (record_size != sizeof(frame_info)) fs.breach("frame_info record size");
      if (offset != 0) fs.breach("frame_info offset is not 0");
      frame_info f;
      std::memcpy(&f, record, sizeof f);
      fs.frames.push_back(f);
    } else {
      fs.breach("report_info with an unknown id");
    }
  }
};

}  // namespace mpaenc::fuzz
