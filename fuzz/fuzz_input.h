// SPDX-License-Identifier: BSD-2-Clause
// Reading a fuzz input as a sequence of small numbers, and the check that
// ends a fuzz run when an invariant breaks. An exhausted input reads as
// zeros, so every input, however short, describes a complete run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/xorshift.h"

namespace mpaenc::fuzz {

class fuzz_input {
 public:
  fuzz_input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  std::uint16_t u16() {
    const std::uint16_t lo = byte();
    return static_cast<std::uint16_t>(lo | (byte() << 8));
  }
  std::uint32_t u32() {
    const std::uint32_t lo = u16();
    return lo | (static_cast<std::uint32_t>(u16()) << 16);
  }
  std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
  bool empty() const { return pos_ >= size_; }
  std::size_t remaining() const { return pos_ < size_ ? size_ - pos_ : 0; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Seeded generator for PCM and other filler.
using fuzz_rng = test::xorshift32;

[[noreturn]] inline void fuzz_fail(const char* file, int line, const char* what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, what);
  std::abort();
}

}  // namespace mpaenc::fuzz

// Aborts the run (a crash for libFuzzer, a failure for the replay) when cond
// is false.
#define MPAENC_FUZZ_CHECK(cond)                                        \
  do {                                                                 \
    if (!(cond)) ::mpaenc::fuzz::fuzz_fail(__FILE__, __LINE__, #cond); \
  } while (0)
