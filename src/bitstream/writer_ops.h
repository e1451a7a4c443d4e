// SPDX-License-Identifier: BSD-2-Clause
// Operations of the bit writer.
//
// The writer calls only request_area, commit_area, get_area_size and
// report_info of the bound stream, and stores only inside the area lent last,
// below `area_size`. Areas of any size from 1 byte on work: a frame may then
// span several areas, and the bytes the stream receives are the same as with
// large areas; only where the commits fall and the offsets of the header
// reports differ.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"

namespace mpaenc {

// Binds the writer to a stream: clears its state, calls get_area_size once
// and installs the operation slots. Requests no area. Returns 0, or 2 when the
// stream can take no byte: a null stream, a null request_area, commit_area,
// get_area_size or report_info slot (get_area_size is then not called), or an
// area size of 0. After a refusal the writer is failed and unbound, its slots
// are installed, and no operation calls the stream.
[[nodiscard]] std::int32_t bind(bit_writer& w, out_stream* stream);

// Puts the n low bits of value, most significant first; n from 0 to 32.
// Completed bytes go into the current area (one is requested when none is
// held, and a full one is traded). In the failed state the bits are counted
// and dropped.
void put_bits(bit_writer& w, std::uint32_t value, std::int32_t n);
// Puts n zero bits: the same stored bytes, stream calls and writer state as
// n calls of put_bits(w, 0, 1).
void put_zero_bits(bit_writer& w, std::uint32_t n);

// Makes sure the current area can take n more bytes without reaching its end,
// trading it for a fresh one when fill + n >= area_size or none is held.
// Returns `failed`; 1 at once in the failed state. With n >= area_size even a
// fresh area is too small: the caller must then go through put_bits.
[[nodiscard]] std::uint32_t reserve(bit_writer& w, std::uint32_t n);

}  // namespace mpaenc
