// Operations of the bit writer.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"

namespace mpaenc {

// Binds the writer to a stream: clears its state, calls get_area_size once
// and installs the operation slots. Returns 0, or 2 when the stream can take
// no byte (null stream or slots, or an area size of 0).
std::int32_t bind(bit_writer& w, out_stream* stream);
void put_bits(bit_writer& w, std::uint32_t value, std::int32_t n);
void put_bit(bit_writer& w, std::uint32_t bit);
// Makes sure the current area can take n more bytes; returns `failed`.
std::uint32_t reserve(bit_writer& w, std::uint32_t n);

}  // namespace mpaenc
