// SPDX-License-Identifier: BSD-2-Clause
// The frame engine: the set-up of an instance for its stream, the gathering
// of PCM into frames with their padding and accounting, and the per-layer
// order of stages. The exported entry points mpegOutAudioInit,
// mpegOutAudioPutBytes and mpegOutAudioDone sit on top of these.
#pragma once

#include <cstdint>

struct mpeg_a_encoder;

namespace mpaenc {

// Slots per frame by layer - 1: a Layer I frame holds 12 x kbit/s / kHz
// slots of 4 bytes, a Layer II frame 144 x kbit/s / kHz slots of 1 byte.
inline constexpr std::int32_t frame_length_factor[2] = {12, 144};

// Prepares an instance, whose writer is already bound, for a new stream:
// sampling-rate index, the stage set-ups, cleared buffers, header record,
// coding layout and slot arithmetic. Returns 0, or 2 after "A001:" for a
// sampling rate other than 32000, 44100 and 48000 Hz.
[[nodiscard]] std::int32_t encoder_setup(mpeg_a_encoder& enc);

// Encode the frame held in pcm_frame: the frame loop has reset pcm_cursor,
// decided the padding and set bit_budget. They leave every bit of the frame,
// fill bits included, in the writer; the frame loop ends the frame.
void layer1_pipeline(mpeg_a_encoder& enc);
void layer2_pipeline(mpeg_a_encoder& enc);

// Appends the call's values (pcm null: end of stream, which pads a partly
// gathered frame with zeros) and encodes every frame they complete. Returns
// 0, or 2 after "A002:" once the writer has failed.
[[nodiscard]] std::int32_t frame_loop(mpeg_a_encoder& enc, const std::uint8_t* pcm,
                                      std::uint32_t byte_count, bool end_of_stream);

// The frame's length in bytes by the formula of ISO/IEC 11172-3, in double
// precision: Layer I 4 x trunc(12 x kbit/s / kHz + padding), Layer II
// trunc(144 x kbit/s / kHz + padding).
[[nodiscard]] std::int32_t nominal_frame_bytes(std::int32_t layer, std::int32_t bitrate_code,
                                               std::int32_t sample_rate_index,
                                               std::int32_t padding);

// Start of frame number frame_count (counted from 1) in 27 MHz ticks.
[[nodiscard]] std::int64_t frame_time_stamp(std::int32_t frame_count,
                                            std::int32_t samples_per_frame,
                                            std::int32_t sample_rate_index);

}  // namespace mpaenc
