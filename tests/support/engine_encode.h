// SPDX-License-Identifier: BSD-2-Clause
// Runs a whole stream through the public interface with a recording host
// and a recording output stream, and keeps what came out: the committed
// bytes, the information records, the messages and every result.
//
//   auto s = test::encode_pcm(test::stream_settings(2, 0, 11, 2, 0), 48000, bytes, 1000);
//   EXPECT_EQ(s.frames.size(), 3u);
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "mpaenc/mpaenc.h"

namespace mpaenc::test {

struct encoded_stream {
  bool created = false;  // mpegOutAudioNew gave an instance
  std::int32_t init_result = -1;
  std::vector<std::int32_t> put_results;  // one per mpegOutAudioPutBytes call
  std::int32_t done_result = -1;
  std::vector<std::uint8_t> bytes;    // committed bytes
  std::vector<frame_header> headers;  // reported before each frame
  std::vector<frame_info> frames;     // reported after each frame
  // Frames reported by the end of each mpegOutAudioPutBytes call.
  std::vector<std::size_t> frames_after_call;
  std::vector<std::string> info_texts;   // inf_printf, formatted
  std::vector<std::string> error_texts;  // err_printf, formatted
  bool overrun = false;                  // the stream saw a write outside a lent area
};

// Encodes `pcm` in pieces of `piece` bytes (0: one call), then calls
// mpegOutAudioDone(abort) and mpegOutAudioFree. Areas of `area_size` bytes.
encoded_stream encode_pcm(const mpeg_a_settings& settings, std::int32_t sample_rate,
                          const std::vector<std::uint8_t>& pcm, std::size_t piece,
                          std::uint32_t area_size = 4096, std::int32_t abort = 0);

// Calls into a test during an encode: before_init once mpegOutAudioNew has
// made the instance, before mpegOutAudioInit; after_put after every
// mpegOutAudioPutBytes call. Tests that change or inspect the instance's
// state (such as its kernels) use them.
struct encode_hooks {
  std::function<void(mpeg_a_encoder&)> before_init;
  std::function<void(mpeg_a_encoder&)> after_put;
};

// Encodes with a sequence of piece sizes used in turn (cycled; 0 or an empty
// list: the rest in one call).
encoded_stream encode_pcm_pieces(const mpeg_a_settings& settings, std::int32_t sample_rate,
                                 const std::vector<std::uint8_t>& pcm,
                                 const std::vector<std::size_t>& pieces,
                                 std::uint32_t area_size = 4096, std::int32_t abort = 0,
                                 const encode_hooks& hooks = {});

}  // namespace mpaenc::test
