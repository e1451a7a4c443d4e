// SPDX-License-Identifier: BSD-2-Clause
// One bit at a time through the writer, for tests that compare a run of bits
// with the same bits put one by one.
#pragma once

#include <cstdint>

#include "bitstream/bit_writer.h"
#include "bitstream/writer_ops.h"

namespace mpaenc::test {

// Puts the lowest bit of `bit`.
inline void put_bit(bit_writer& w, std::uint32_t bit) { put_bits(w, bit & 1u, 1); }

}  // namespace mpaenc::test
