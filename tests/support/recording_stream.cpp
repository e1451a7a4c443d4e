// SPDX-License-Identifier: BSD-2-Clause
// The recording output stream of the tests.
#include "support/recording_stream.h"

#include <cstring>
#include <type_traits>

namespace mpaenc::test {

namespace {

// Plays the host side of an output stream and logs what the writer does with it. Each callback
// finds its recording_stream through the out_stream pointer, updates the state and appends one
// entry to calls_. Bytes travel from request_area, which lends a heap block ending in these canary
// bytes, to commit_area, which checks the canary, appends the accepted bytes to bytes_ and frees
// the block. The const queries filter or print the logs afterwards.
constexpr std::uint32_t canary_bytes = 16;
constexpr std::uint8_t canary_value = 0xA5;
// Fills a lent area before the writer gets it, so bytes committed without being written tend to
// show up as 0xCD.
constexpr std::uint8_t fresh_value = 0xCD;

}  // namespace

recording_stream::recording_stream(std::uint32_t area_size) : area_size_(area_size) {
  // The callbacks reach this object only through owner, so its address must stay fixed; the
  // deleted copy operations ensure that.
  hook_.owner = this;
  out_stream& base = hook_.base;
  base.reserved_0 = on_reserved_0;
  base.request_area = on_request_area;
  base.commit_area = on_commit_area;
  base.reserved_3 = on_reserved_3;
  base.get_area_size = on_get_area_size;
  base.report_info = on_report_info;
}

recording_stream::~recording_stream() { check_canary(); }

recording_stream& recording_stream::of(out_stream* self) {
  // In a standard-layout struct the first member shares the struct's address, which makes the cast
  // below valid. base must therefore stay the first member of hook.
  static_assert(std::is_standard_layout_v<hook>,
                "the out_stream pointer must convert back to the hook");
  return *reinterpret_cast<hook*>(self)->owner;
}

void recording_stream::check_canary() {
  if (!area_) {
    return;
  }
  for (std::uint32_t i = 0; i < canary_bytes; ++i) {
    // The canary starts right after the lent bytes: for a lent size of 5, indices 5 to 20 are
    // checked. This relies on lent_size_ always describing the block in area_.
    if (area_[lent_size_ + i] != canary_value) {
      overrun_ = true;
    }
  }
}

void MPAENC_CALL recording_stream::on_reserved_0(out_stream* self) {
  recording_stream& rs = of(self);
  rs.overrun_ = true;
  rs.calls_.push_back({stream_call_kind::reserved_0, 0, 0, 0});
}

void MPAENC_CALL recording_stream::on_reserved_3(out_stream* self) {
  recording_stream& rs = of(self);
  rs.overrun_ = true;
  rs.calls_.push_back({stream_call_kind::reserved_3, 0, 0, 0});
}

std::uint8_t* MPAENC_CALL recording_stream::on_request_area(out_stream* self, std::uint32_t size) {
  recording_stream& rs = of(self);
  // Counting before the comparison makes the first call number 1, so the default fail_request_at_
  // of 0 matches no call.
  rs.requests_ += 1;
  // An area is valid only until the next commit; a second request without a
  // commit between replaces it just the same.
  rs.check_canary();
  // The old block goes even if this request is about to fail, and only after its canary was read.
  // A commit following a null return then finds a lent size of 0.
  rs.area_.reset();
  rs.lent_size_ = 0;
  if (rs.requests_ == rs.fail_request_at_) {
    rs.calls_.push_back({stream_call_kind::request_area, size, 0, 0});
    return nullptr;
  }
  // Widening before the addition keeps a size near the 32-bit limit from wrapping where size_t is
  // 64 bits. A size of 0 still yields a non-null block holding just the canary.
  rs.area_.reset(new std::uint8_t[std::size_t{size} + canary_bytes]);
  std::memset(rs.area_.get(), fresh_value, size);
  std::memset(rs.area_.get() + size, canary_value, canary_bytes);
  rs.lent_size_ = size;
  rs.calls_.push_back({stream_call_kind::request_area, size, 0, 1});
  return rs.area_.get();
}

std::uint32_t MPAENC_CALL recording_stream::on_commit_area(out_stream* self, std::uint32_t count) {
  recording_stream& rs = of(self);
  rs.commits_ += 1;
  rs.check_canary();
  // accepted is how many bytes are stored, result is what the writer is told; the two can differ.
  std::uint32_t accepted = count;
  std::uint32_t result = count;
  if (rs.commits_ == rs.fail_commit_at_) {
    if (rs.short_count_ == no_short) {
      accepted = 0;
      // The result must differ from count to signal failure: a count of 5 returns 0, a count of 0
      // returns 1. Nothing is stored in either case.
      result = count == 0 ? 1 : 0;
    } else {
      // Capped at count: a limit of 3 on a commit of 5 accepts 3, while a limit of 8 accepts all 5
      // and the commit succeeds.
      accepted = rs.short_count_ < count ? rs.short_count_ : count;
      result = accepted;
    }
  }
  if (accepted > rs.lent_size_) {
    // Committing more than was lent (or anything without an area) is itself
    // a fault of the writer; nothing beyond the lent bytes is read.
    rs.overrun_ = true;
    // result is left alone: with 5 bytes lent and 7 committed, 5 are stored, 7 is returned and
    // only overrun() tells.
    accepted = rs.lent_size_;
  }
  // Without an area the lent size is 0, so accepted is 0 here and the null pointer is never used.
  if (accepted != 0) {
    rs.bytes_.insert(rs.bytes_.end(), rs.area_.get(), rs.area_.get() + accepted);
  }
  rs.area_.reset();
  rs.lent_size_ = 0;
  // Logs the count the writer passed, not the bytes accepted, so commit_counts() and trace() show
  // its intent.
  rs.calls_.push_back({stream_call_kind::commit_area, count, 0, result});
  return result;
}

std::uint32_t MPAENC_CALL recording_stream::on_get_area_size(out_stream* self) {
  recording_stream& rs = of(self);
  rs.size_calls_ += 1;
  const std::uint32_t size =
      rs.size_changes_ && rs.size_calls_ > 1 ? rs.later_area_size_ : rs.area_size_;
  rs.calls_.push_back({stream_call_kind::get_area_size, 0, 0, size});
  return size;
}

void MPAENC_CALL recording_stream::on_report_info(out_stream* self, std::uint32_t offset,
                                                  std::uint32_t id, const void* record,
                                                  std::uint32_t record_size) {
  recording_stream& rs = of(self);
  // Zero-initialised, so header and frame stay zero unless copied below.
  info_record info{};
  info.id = id;
  info.offset = offset;
  info.record_size = record_size;
  // bytes_ holds only committed bytes: after 10 of them, offset 3 means position 13.
  info.stream_position = rs.bytes_.size() + offset;
  // The size must match as well as the id, so the copy never reads past the record. On a mismatch
  // the entry is still logged, with its copy left zero.
  if (id == MPAENC_INFO_ID_HEADER && record_size == sizeof(frame_header)) {
    std::memcpy(&info.header, record, sizeof(frame_header));
  } else if (id == MPAENC_INFO_ID_FRAME && record_size == sizeof(frame_info)) {
    std::memcpy(&info.frame, record, sizeof(frame_info));
  }
  rs.infos_.push_back(info);
  rs.calls_.push_back({stream_call_kind::report_info, offset, id, record_size});
}

std::vector<std::uint32_t> recording_stream::commit_counts() const {
  std::vector<std::uint32_t> counts;
  for (const stream_call& c : calls_) {
    if (c.kind == stream_call_kind::commit_area) {
      counts.push_back(c.arg);
    }
  }
  return counts;
}

std::vector<info_record> recording_stream::headers() const {
  std::vector<info_record> out;
  for (const info_record& i : infos_) {
    // Selects by id alone, so an entry whose record size did not match is included.
    if (i.id == MPAENC_INFO_ID_HEADER) {
      out.push_back(i);
    }
  }
  return out;
}

std::vector<info_record> recording_stream::frames() const {
  std::vector<info_record> out;
  for (const info_record& i : infos_) {
    if (i.id == MPAENC_INFO_ID_FRAME) {
      out.push_back(i);
    }
  }
  return out;
}

std::size_t recording_stream::count(stream_call_kind kind) const {
  std::size_t n = 0;
  for (const stream_call& c : calls_) {
    n += c.kind == kind ? 1 : 0;
  }
  return n;
}

// Prints arguments but not results, so a refused request reads the same as a granted one.
std::string recording_stream::trace() const {
  std::string out;
  for (const stream_call& c : calls_) {
    if (!out.empty()) {
      out += ' ';
    }
    switch (c.kind) {
      case stream_call_kind::reserved_0:
        out += "slot0";
        break;
      case stream_call_kind::reserved_3:
        out += "slot3";
        break;
      case stream_call_kind::get_area_size:
        out += "size";
        break;
      case stream_call_kind::request_area:
        out += "request(" + std::to_string(c.arg) + ")";
        break;
      case stream_call_kind::commit_area:
        out += "commit(" + std::to_string(c.arg) + ")";
        break;
      case stream_call_kind::report_info:
        if (c.id == MPAENC_INFO_ID_HEADER) {
          out += "header@" + std::to_string(c.arg);
        } else if (c.id == MPAENC_INFO_ID_FRAME) {
          out += "frame@" + std::to_string(c.arg);
        } else {
          out += "info(" + std::to_string(c.id) + ")@" + std::to_string(c.arg);
        }
        break;
    }
  }
  return out;
}

}  // namespace mpaenc::test
