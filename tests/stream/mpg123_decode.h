// SPDX-License-Identifier: BSD-2-Clause
// libmpg123 as a black-box reference decoder for whole streams in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mpaenc::test {

struct decoded_frame {
  int layer = 0;
  long rate = 0;                   // Hz
  int mode = 0;                    // MPG123_M_STEREO, _JOINT, _DUAL, _MONO
  int bitrate = 0;                 // kbit/s
  int framesize = 0;               // bytes, header included
  bool crc = false;                // the header says a CRC-16 follows
  std::uint32_t header = 0;        // the 32-bit header word
  std::vector<std::uint8_t> body;  // the frame after its header
};

struct decoded_stream {
  bool ok = false;    // every frame decoded, no error, nothing skipped
  std::string error;  // what went wrong otherwise
  int channels = 0;   // output channels
  long rate = 0;      // output rate, Hz
  std::vector<decoded_frame> frames;
  std::vector<std::int16_t> pcm;  // interleaved output
};

// Decodes `bytes` frame by frame without resync: a frame that cannot be
// parsed ends the decoding with an error instead of being skipped.
decoded_stream decode_mpeg_audio(const std::vector<std::uint8_t>& bytes);

}  // namespace mpaenc::test
