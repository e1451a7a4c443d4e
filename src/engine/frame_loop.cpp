// SPDX-License-Identifier: BSD-2-Clause
// PCM input and frame accounting: gathering pushed PCM into frames, the
// padding decision, the bit budget, the frame reports, the end of the stream
// and its statistics line; mpegOutAudioPutBytes and mpegOutAudioDone.
#include <bit>
#include <cstdint>
#include <cstring>

#include "common/messages.h"
#include "common/tables.h"
#include "engine/encoder.h"
#include "engine/engine.h"

namespace mpaenc {

namespace {

// Values of one frame: samples per frame for every channel.
std::uint32_t frame_values(const mpeg_a_encoder& enc) {
  return static_cast<std::uint32_t>(enc.samples_per_frame * enc.num_channels);
}

// Moves the whole frame in pcm_staging into pcm_frame, one row per channel.
void deinterleave(mpeg_a_encoder& enc) {
  std::int16_t(&row0)[max_frame_samples] = enc.pcm_frame[0];
  std::int16_t(&row1)[max_frame_samples] = enc.pcm_frame[1];
  const std::int16_t* in = enc.pcm_staging;
  const bool stereo = enc.num_channels == 2;
  if (enc.samples_per_frame == 1152) {
    if (stereo) {
      for (int i = 0; i < 1152; ++i) {
        row0[i] = in[2 * i];
        row1[i] = in[2 * i + 1];
      }
    } else {
      for (int i = 0; i < 1152; ++i) {
        row0[i] = in[i];
        row1[i] = 0;
      }
    }
    return;
  }
  // Layer I frames overlap: samples 0 .. 63 repeat the previous frame's
  // samples 384 .. 447 (zero before the first frame), read before the new
  // samples overwrite them.
  for (int i = 0; i < 64; ++i) {
    row0[i] = row0[i + 384];
    row1[i] = stereo ? row1[i + 384] : std::int16_t{0};
  }
  if (stereo) {
    for (int i = 64; i < 448; ++i) {
      row0[i] = in[2 * (i - 64)];
      row1[i] = in[2 * (i - 64) + 1];
    }
  } else {
    for (int i = 64; i < 448; ++i) {
      row0[i] = in[i - 64];
      row1[i] = 0;
    }
  }
}

// Takes the call's values into pcm_staging until a frame is whole. Returns
// the frame's count of values once pcm_frame holds it, or 0 when the call's
// data is used up (input_pos is then back at 0).
std::uint32_t gather(mpeg_a_encoder& enc, const std::uint8_t* pcm, std::uint32_t byte_count,
                     bool end_of_stream) {
  const std::uint32_t n = frame_values(enc);
  if (end_of_stream) {
    if (enc.staged_count == 0) return 0;
    for (std::uint32_t i = enc.staged_count; i < n; ++i) enc.pcm_staging[i] = 0;
    enc.staged_count = 0;
    deinterleave(enc);
    return n;
  }
  if (enc.staged_count >= n) {
    enc.staged_count = 0;
    deinterleave(enc);
    return n;
  }
  const std::uint32_t values = byte_count / 2;  // an odd last byte is ignored
  if (enc.input_pos < values) {
    // As many values as the call has left and the frame still lacks.
    const std::uint32_t left = values - enc.input_pos;
    const std::uint32_t missing = n - enc.staged_count;
    const std::uint32_t take = left < missing ? left : missing;
    const std::uint8_t* b = pcm + 2 * static_cast<std::size_t>(enc.input_pos);
    std::int16_t* out = enc.pcm_staging + enc.staged_count;
    if constexpr (std::endian::native == std::endian::little) {
      // Little-endian signed 16-bit values are this machine's own.
      std::memcpy(out, b, 2 * static_cast<std::size_t>(take));
    } else {
      for (std::uint32_t i = 0; i < take; ++i) {
        out[i] =
            static_cast<std::int16_t>(static_cast<std::uint16_t>(b[2 * i] | (b[2 * i + 1] << 8)));
      }
    }
    enc.input_pos += take;
    enc.staged_count += take;
    if (enc.staged_count == n) {
      enc.staged_count = 0;
      deinterleave(enc);
      return n;
    }
  }
  enc.input_pos = 0;
  return 0;
}

// Decides whether this frame carries the extra slot. Kept in double and
// rounded at each step on purpose: the padding pattern follows this running
// value, and a frame where slot_lag equals frac_slots - 1 exactly is padded.
void decide_padding(mpeg_a_encoder& enc) {
  if (enc.frac_slots == 0.0) return;
  if (enc.slot_lag <= enc.frac_slots - 1.0) {
    enc.extra_slot = 1;
    enc.header.padding = 1;
    enc.slot_lag = enc.slot_lag + (1.0 - enc.frac_slots);
  } else {
    enc.extra_slot = 0;
    enc.header.padding = 0;
    enc.slot_lag = enc.slot_lag - enc.frac_slots;
  }
}

void report_odd_frame(mpeg_a_encoder& enc) {
  const auto slot = static_cast<std::uint32_t>(enc.bits_per_slot);
  if (enc.frame_bits % slot == 0) return;
  // The sink reads %ld, so every value travels as a long.
  enc.inf_printf(sent_bits_format, static_cast<long>(enc.frame_bits),
                 static_cast<long>(enc.frame_bits / slot),
                 static_cast<long>(enc.frame_bits % slot));
}

void finish_stream(mpeg_a_encoder& enc, std::int32_t abort) {
  if (abort == 0) {
    // Its result is not passed on: the statistics are written after an
    // output failure too.
    static_cast<void>(frame_loop(enc, nullptr, 0, true));
    if (enc.frame_count != 0 && enc.bits_per_slot != 0 && enc.samples_per_frame != 0) {
      const double frames = static_cast<double>(enc.frame_count);
      const double slots = enc.sent_bits / (frames * static_cast<double>(enc.bits_per_slot));
      const double b = enc.sent_bits / (frames * static_cast<double>(enc.samples_per_frame));
      enc.inf_printf(avg_slots_format, slots, b, b * khz_table[enc.sample_rate_index]);
    } else {
      enc.inf_printf(no_frame_format);
    }
  }
  enc.writer.close(enc.writer, abort);
}

}  // namespace

std::int32_t nominal_frame_bytes(std::int32_t layer, std::int32_t bitrate_code,
                                 std::int32_t sample_rate_index, std::int32_t padding) {
  const bool layer1 = layer == 1;
  const double factor_kbps = static_cast<double>(frame_length_factor[layer1 ? 0 : 1] *
                                                 bitrate_table[layer1 ? 1 : 2][bitrate_code]);
  const double slots =
      factor_kbps * (1.0 / khz_table[sample_rate_index]) + static_cast<double>(padding);
  return static_cast<std::int32_t>(slots) * (layer1 ? 4 : 1);
}

std::int64_t frame_time_stamp(std::int32_t frame_count, std::int32_t samples_per_frame,
                              std::int32_t sample_rate_index) {
  const double ticks_90khz = static_cast<double>(frame_count - 1) *
                             static_cast<double>(samples_per_frame) * 90.0 *
                             (1.0 / khz_table[sample_rate_index]);
  return static_cast<std::int64_t>(ticks_90khz * 300.0);
}

std::int32_t frame_loop(mpeg_a_encoder& enc, const std::uint8_t* pcm, std::uint32_t byte_count,
                        bool end_of_stream) {
  if (pcm == nullptr) end_of_stream = true;
  bit_writer& w = enc.writer;
  while (gather(enc, pcm, byte_count, end_of_stream) != 0) {
    if (w.failed != 0) {
      enc.err_printf(message_format(2));
      // The rest of this call's data is dropped; the next call starts at its
      // own first value.
      enc.input_pos = 0;
      return 2;
    }
    ++enc.frame_count;
    enc.pcm_cursor[0] = enc.pcm_frame[0];
    enc.pcm_cursor[1] = enc.pcm_frame[1];
    decide_padding(enc);
    enc.bit_budget = (enc.whole_slots + enc.extra_slot) * enc.bits_per_slot;

    if (enc.settings.layer == 1) {
      layer1_pipeline(enc);
    } else {
      layer2_pipeline(enc);
    }

    // sent_bits holds a whole number far below 2^53, so the conversion is exact.
    enc.frame_bits =
        static_cast<std::uint32_t>(w.bits_written - static_cast<std::uint64_t>(enc.sent_bits));
    report_odd_frame(enc);
    enc.sent_bits = enc.sent_bits + static_cast<double>(enc.frame_bits);

    frame_info info{};
    info.frame_bytes = nominal_frame_bytes(enc.settings.layer, enc.settings.bitrate_code,
                                           enc.sample_rate_index, enc.header.padding);
    info.time_stamp =
        frame_time_stamp(enc.frame_count, enc.samples_per_frame, enc.sample_rate_index);
    w.end_frame(w, &info);
  }
  return 0;
}

}  // namespace mpaenc

// Appends PCM and encodes every frame it completes. Returns 2 for a null
// instance or one with no stream bound (no stream function is called), and
// after an output failure.
int32_t mpegOutAudioPutBytes(mpeg_a_encoder* encoder, const uint8_t* pcm, uint32_t byte_count) {
  if (encoder == nullptr || encoder->stream_open == 0) return 2;
  return mpaenc::frame_loop(*encoder, pcm, byte_count, false);
}

// Ends the stream (unless abort: the staged PCM padded with zeros as a last
// frame, then the statistics line) and closes the writer. An instance that is
// null or has no stream bound is left alone. Always 0.
int32_t mpegOutAudioDone(mpeg_a_encoder* encoder, int32_t abort) {
  if (encoder == nullptr || encoder->stream_open == 0) return 0;
  mpaenc::finish_stream(*encoder, abort);
  encoder->stream_open = 0;
  return 0;
}
