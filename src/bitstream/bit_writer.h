// SPDX-License-Identifier: BSD-2-Clause
// The bit writer: packs fields most significant bit first straight into the
// areas that the host's out_stream lends, trades full areas for fresh ones,
// counts every bit put and remembers when the stream has failed.
#pragma once

#include <cstdint>

#include "mpaenc/mpaenc.h"

namespace mpaenc {

struct bit_writer;

// The writer's variable operations, installed by bind.
using put_header_word_op = void (*)(bit_writer& w, std::uint32_t word, const frame_header* header);
using end_frame_op = void (*)(bit_writer& w, const frame_info* info);
using close_op = void (*)(bit_writer& w, std::int32_t abort);
using next_area_op = void (*)(bit_writer& w);
using release_stream_op = void (*)(out_stream* stream);

struct bit_writer {
  std::uint8_t* area;       // area lent by the stream; null while none is held
  std::uint32_t area_size;  // fill limit of an area, from get_area_size at bind
  out_stream* stream;       // bound stream; null before bind and after close
  put_header_word_op put_header_word;
  end_frame_op end_frame;
  close_op close;
  next_area_op next_area;
  void* unused_slot;  // stays null
  release_stream_op release_stream;
  std::uint32_t acc;           // pending bits in the low (8 - bits_left) bits
  std::uint32_t fill;          // bytes stored in the current area
  std::int32_t bits_left;      // free bit positions in the byte being built, 1 .. 8
  std::uint64_t bits_written;  // every bit put since bind, alignment included
  std::uint32_t failed;        // 1 once a commit or request failed; cleared by bind
};

}  // namespace mpaenc
