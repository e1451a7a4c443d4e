// SPDX-License-Identifier: BSD-2-Clause
// The settings matrix of the whole-stream tests.
#include "support/stream_matrix.h"

#include <cstdio>

namespace mpaenc::test {

// Builds the settings list for whole-stream tests and names each case. all_stream_cases() asks
// stream_codes() for the bitrate codes of each layer and mode, and stream_case_name() turns a code
// into kbit/s through this table. Row 0 is padding so that layer indexes directly; layer must be 1
// or 2 and code 0 to 14, as neither is checked.
int stream_kbps(std::int32_t layer, std::int32_t code) {
  static constexpr int kbps[3][15] = {
      {},
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
  };
  return kbps[layer][code];
}

std::vector<std::int32_t> stream_codes(std::int32_t layer, std::int32_t mode) {
  if (layer == 1)
    return mode == 3 ? std::vector<std::int32_t>{3, 8, 14} : std::vector<std::int32_t>{4, 9, 14};
  // In kbit/s: 32, 128 and 384 for mono, 64, 192 and 384 otherwise.
  return mode == 3 ? std::vector<std::int32_t>{1, 8, 14} : std::vector<std::int32_t>{4, 10, 14};
}

std::vector<stream_case> all_stream_cases() {
  std::vector<stream_case> out;
  // 2 layers x 4 modes x 3 rates x 3 codes x 2 x 2 = 288.
  for (std::int32_t layer : {1, 2})
    for (std::int32_t mode : {0, 1, 2, 3})
      for (std::int32_t rate : {32000, 44100, 48000})
        for (std::int32_t code : stream_codes(layer, mode))
          for (std::int32_t crc : {0, 1})
            for (std::int32_t model : {1, 2}) out.push_back({layer, mode, rate, code, crc, model});
  return out;
}

std::string stream_case_name(const stream_case& c) {
  static const char* const modes[] = {"Stereo", "Joint", "Dual", "Mono"};
  char name[64];
  std::snprintf(name, sizeof name, "L%d%s%dHz%dk%sM%d", c.layer, modes[c.mode], c.rate,
                stream_kbps(c.layer, c.code), c.crc != 0 ? "Crc" : "", c.model);
  return name;
}

}  // namespace mpaenc::test
