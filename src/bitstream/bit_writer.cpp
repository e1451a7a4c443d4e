// SPDX-License-Identifier: BSD-2-Clause
// The bit writer over the host's out_stream: binding, the per-bit path, the
// room check of the direct writing and the operation slots.
#include "bitstream/bit_writer.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "bitstream/writer_ops.h"
#include "mpaenc/mpaenc.h"

namespace mpaenc {

namespace {

constexpr std::uint32_t header_word_bytes = 4;

// Commits the current area and requests a fresh one. Both calls are made in
// the failed state too. A fresh area whose size is below the fill limit taken
// at binding could not hold what the writer stores, so that counts as a
// failed request.
void trade_area(bit_writer& w) {
  out_stream* const s = w.stream;
  if (s == nullptr) {  // closed or refused at binding: the stream is not called
    w.failed = 1;
    w.area = nullptr;
    w.fill = 0;
    return;
  }
  const std::uint32_t accepted = s->commit_area(s, w.fill);
  if (accepted != w.fill) {
    w.failed = 1;
  }
  const std::uint32_t size = s->get_area_size(s);
  w.area = s->request_area(s, size);
  if (w.area == nullptr || size < w.area_size) {
    w.failed = 1;
  }
  w.fill = 0;
}

void report(bit_writer& w, std::uint32_t id, const void* record, std::uint32_t record_size) {
  out_stream* const s = w.stream;
  if (s != nullptr) {
    s->report_info(s, w.fill, id, record, record_size);
  }
}

// The byte in the low 8 bits of acc is complete.
void complete_byte(bit_writer& w) {
  w.bits_left = 8;
  if (w.failed != 0) {
    return;
  }
  if (w.area == nullptr) {
    w.next_area(w);
    if (w.failed != 0) {
      return;
    }
  }
  w.area[w.fill] = static_cast<std::uint8_t>(w.acc & 0xFFu);
  w.fill += 1;
  if (w.fill >= w.area_size) {
    w.next_area(w);
  }
}

void align(bit_writer& w) {
  if (w.bits_left != 8) {
    put_bits(w, 0, w.bits_left);
  }
}

void writer_put_header_word(bit_writer& w, std::uint32_t word, const frame_header* header) {
  align(w);
  report(w, MPAENC_INFO_ID_HEADER, header, static_cast<std::uint32_t>(sizeof(frame_header)));
  if (w.failed != 0) {
    return;
  }
  if (w.area_size <= header_word_bytes) {
    // Not even a fresh area takes the word whole with a byte to spare: it goes
    // byte by byte, trading each area as it fills.
    put_bits(w, word, 32);
    return;
  }
  // Exactly four free bytes count as too few: the area is committed short.
  if (w.area == nullptr || w.fill + header_word_bytes >= w.area_size) {
    w.next_area(w);
    if (w.failed != 0) {
      return;
    }
  }
  std::uint8_t* const p = w.area + w.fill;
  p[0] = static_cast<std::uint8_t>(word >> 24);
  p[1] = static_cast<std::uint8_t>(word >> 16);
  p[2] = static_cast<std::uint8_t>(word >> 8);
  p[3] = static_cast<std::uint8_t>(word);
  w.fill += header_word_bytes;
  w.bits_written += 32;
}

void writer_end_frame(bit_writer& w, const frame_info* info) {
  align(w);
  w.next_area(w);
  report(w, MPAENC_INFO_ID_FRAME, info, static_cast<std::uint32_t>(sizeof(frame_info)));
}

void writer_release_stream(out_stream* /*stream*/) {}

void writer_close(bit_writer& w, std::int32_t /*abort*/) {
  if (w.stream != nullptr) {
    if (w.fill != 0 && w.failed == 0) {
      // The result is not checked: nothing follows that could be dropped.
      static_cast<void>(w.stream->commit_area(w.stream, w.fill));
    }
    w.fill = 0;
    w.release_stream(w.stream);
    w.stream = nullptr;
  }
  w.area = nullptr;
}

}  // namespace

std::int32_t bind(bit_writer& w, out_stream* stream) {
  w.area = nullptr;
  w.area_size = 0;
  w.stream = nullptr;
  w.put_header_word = writer_put_header_word;
  w.end_frame = writer_end_frame;
  w.close = writer_close;
  w.next_area = trade_area;
  w.unused_slot = nullptr;
  w.release_stream = writer_release_stream;
  w.acc = 0;
  w.fill = 0;
  w.bits_left = 8;
  w.bits_written = 0;
  w.failed = 1;  // until the stream is known to take bytes
  if (stream == nullptr || stream->request_area == nullptr || stream->commit_area == nullptr ||
      stream->get_area_size == nullptr || stream->report_info == nullptr) {
    return 2;
  }
  const std::uint32_t size = stream->get_area_size(stream);
  if (size == 0) {
    return 2;
  }
  w.area_size = size;
  w.stream = stream;
  w.failed = 0;
  return 0;
}

namespace {

// acc after n more bits of value, as n single-bit shifts leave it.
std::uint32_t shifted_acc(std::uint32_t acc, std::uint32_t value, std::int32_t n) {
  if (n >= 32) return value;
  return (acc << n) | (value & ((1u << n) - 1u));
}

// The bits one at a time, as the stream contract describes them.
void put_bits_per_bit(bit_writer& w, std::uint32_t value, std::int32_t n) {
  for (std::int32_t i = n - 1; i >= 0; --i) {
    w.acc = (w.acc << 1) | ((value >> i) & 1u);
    w.bits_left -= 1;
    if (w.bits_left == 0) {
      complete_byte(w);
    }
  }
}

}  // namespace

// The fast path stores the completed bytes at once. It is taken where the
// per-bit path would call nothing of the stream before the last completed
// byte: in the failed state (nothing is stored or called), or with an area
// held that the bytes fill at most to its end; reaching the end trades the
// area after the last byte, as the per-bit path does.
void put_bits(bit_writer& w, std::uint32_t value, std::int32_t n) {
  assert(n >= 0 && n <= 32);
  if (n <= 0) return;
  const std::int32_t pending = 8 - w.bits_left;
  const std::int32_t total = pending + n;  // 1 .. 39
  const std::uint32_t bytes = static_cast<std::uint32_t>(total) / 8;
  if (w.failed != 0) {
    w.acc = shifted_acc(w.acc, value, n);
    w.bits_left = 8 - (total & 7);
  } else if (w.area != nullptr && w.fill + bytes <= w.area_size) {
    const std::uint32_t bits = n >= 32 ? value : value & ((1u << n) - 1u);
    const std::uint64_t a = (static_cast<std::uint64_t>(w.acc) << n) | bits;
    std::uint8_t* const p = w.area + w.fill;
    const std::int32_t rest = total & 7;
    for (std::uint32_t j = 0; j < bytes; ++j) {
      p[j] = static_cast<std::uint8_t>(a >> (rest + 8 * static_cast<std::int32_t>(bytes - 1 - j)));
    }
    w.acc = static_cast<std::uint32_t>(a);
    w.bits_left = 8 - rest;
    w.fill += bytes;
    if (bytes != 0 && w.fill >= w.area_size) {
      w.next_area(w);
    }
  } else {
    put_bits_per_bit(w, value, n);
  }
  w.bits_written += static_cast<std::uint64_t>(n);
}

void put_zero_bits(bit_writer& w, std::uint32_t n) {
  // The partial byte first, then whole zero bytes an area's room at a time,
  // then the last partial byte.
  if (w.bits_left != 8 && n >= static_cast<std::uint32_t>(w.bits_left)) {
    const std::int32_t head = w.bits_left;
    put_bits(w, 0, head);
    n -= static_cast<std::uint32_t>(head);
  }
  std::uint32_t bytes = w.bits_left == 8 ? n / 8 : 0;
  n -= 8 * bytes;
  while (bytes != 0) {
    if (w.failed != 0) {
      // Nothing is stored; the bits are counted and acc shifted as if.
      w.acc = bytes >= 4 ? 0 : w.acc << (8 * bytes);
      w.bits_written += 8 * static_cast<std::uint64_t>(bytes);
      bytes = 0;
      break;
    }
    if (w.area == nullptr || w.fill >= w.area_size) {
      put_bits(w, 0, 8);  // requests an area the way a single byte does
      bytes -= 1;
      continue;
    }
    const std::uint32_t room = w.area_size - w.fill;
    const std::uint32_t chunk = bytes < room ? bytes : room;
    std::memset(w.area + w.fill, 0, chunk);
    w.acc = chunk >= 4 ? 0 : w.acc << (8 * chunk);
    w.fill += chunk;
    w.bits_written += 8 * static_cast<std::uint64_t>(chunk);
    bytes -= chunk;
    if (w.fill >= w.area_size) {
      w.next_area(w);
    }
  }
  while (n != 0) {
    const std::int32_t k = n < 32 ? static_cast<std::int32_t>(n) : 32;
    put_bits(w, 0, k);
    n -= static_cast<std::uint32_t>(k);
  }
}

std::uint32_t reserve(bit_writer& w, std::uint32_t n) {
  if (w.failed != 0) {
    return 1;
  }
  if (w.area == nullptr || w.fill + n >= w.area_size) {
    w.next_area(w);
  }
  return w.failed;
}

}  // namespace mpaenc
