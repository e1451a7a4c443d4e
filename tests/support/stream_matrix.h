// SPDX-License-Identifier: BSD-2-Clause
// The settings matrix that whole-stream tests run over: every layer, mode,
// sampling rate, a low, middle and high bit rate, CRC setting and model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mpaenc::test {

struct stream_case {
  std::int32_t layer, mode, rate, code, crc, model;
};

// kbit/s by layer and bitrate code (ISO/IEC 11172-3, ID = 1).
int stream_kbps(std::int32_t layer, std::int32_t code);

// Lowest valid, a middle and the highest bitrate code of a layer and mode:
// Layer I needs 96 kbit/s in mono and 128 otherwise, Layer II refuses 32, 48,
// 56 and 80 kbit/s in every mode but mono.
std::vector<std::int32_t> stream_codes(std::int32_t layer, std::int32_t mode);

// Every case, layer outermost and model innermost: 288 of them.
std::vector<stream_case> all_stream_cases();

// A name usable as a test name, such as "L2Joint44100Hz224kCrcM2".
std::string stream_case_name(const stream_case& c);

}  // namespace mpaenc::test
