// SPDX-License-Identifier: BSD-2-Clause
// Seeded test signals for whole-stream tests: tones and noise, different in
// the two channels, as interleaved 16-bit PCM and as the little-endian bytes
// that mpegOutAudioPutBytes takes; and settings records for a stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mpaenc/mpaenc.h"

namespace mpaenc::test {

// Interleaved PCM (one channel: not interleaved) of `samples` per channel.
// Channel 0: 440 Hz at 0.30 and 2500 Hz at 0.20 of full scale; channel 1:
// 1000 Hz at 0.25 and 4000 Hz at 0.20. Both get white noise at 0.01 from a
// seeded generator, different in each channel. Every tone lies below the
// subband limit of the lowest bit rates (6 kHz at 48 kHz, 5.5 kHz at 44.1 kHz,
// 6 kHz at 32 kHz), so every stream can code all of them.
std::vector<std::int16_t> tone_noise_pcm(int channels, std::size_t samples, int sample_rate,
                                         std::uint32_t seed);

// One channel of interleaved PCM as doubles (full scale = 32768).
std::vector<double> channel_of(const std::vector<std::int16_t>& pcm, int channels, int ch);

// The values as little-endian bytes.
std::vector<std::uint8_t> pcm_bytes(const std::vector<std::int16_t>& values);

// Settings of a stream; everything not named is 0.
mpeg_a_settings stream_settings(std::int32_t layer, std::int32_t mode, std::int32_t bitrate_code,
                                std::int32_t psy_model, std::int32_t crc_state);

}  // namespace mpaenc::test
