// SPDX-License-Identifier: BSD-2-Clause
// The input side of the command-line encoder: any file libsndfile reads (or
// standard input), turned into the PCM the library takes: the channel count
// of the coded mode, a supported sampling rate, 16-bit little-endian values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

typedef struct sf_private_tag SNDFILE;
struct soxr;

namespace mpaenc_cli {

class pipe_relay;

// Layout of headerless input: signed 16-bit little-endian, interleaved.
struct raw_layout {
  int sample_rate;
  int channels;
};

// How more than two input channels become two.
enum class downmix_kind { none, front, mix };

// An open input: libsndfile over a file or standard input ("-").
class audio_source {
 public:
  // Opens `path`; raw != null reads headerless PCM of that layout. Null with
  // `error` set when the input cannot be read.
  static std::unique_ptr<audio_source> open(const std::string& path, const raw_layout* raw,
                                            std::string& error);
  audio_source(const audio_source&) = delete;
  audio_source& operator=(const audio_source&) = delete;
  ~audio_source();

  int sample_rate() const { return rate_; }
  int channels() const { return channels_; }
  // Frames per channel, or -1 when unknown (a pipe).
  std::int64_t frames() const { return frames_; }
  // Frames the header declares (a WAV's data length, or frames()), -1 when
  // unknown; more than arrive when the input was cut short.
  std::int64_t declared_frames() const { return declared_frames_; }
  // The SF_CHANNEL_MAP_* position of every channel as the input declares
  // it, or empty when it declares none.
  const std::vector<int>& positions() const { return positions_; }
  // True for a regular file, which can be opened again; a pipe, FIFO or
  // device must be read through this one source.
  bool reopenable() const { return regular_; }
  // A short name of the container and sample format, e.g. "WAV 24-bit".
  const std::string& format_name() const { return format_name_; }

  // Reads up to `count` frames as doubles in [-1, 1) (interleaved); returns
  // the frames read, 0 at the end, -1 on a read error (message in `error`).
  std::int64_t read(double* out, std::int64_t count, std::string& error);
  // How read_pcm16 reads: 16-bit values as they are, 24- and 32-bit
  // integers or floats converted here, or not at all (other).
  enum class sample_kind { pcm16, int24le, int32, float32, other };
  // True when read_pcm16 can read the input: it gives the values read()
  // followed by to_pcm16 gives, without the doubles.
  bool has_pcm16() const { return kind_ != sample_kind::other; }
  sample_kind kind() const { return kind_; }
  // Reads up to `count` frames of 16-bit values (interleaved), with the
  // results of read(). Only for an input with has_pcm16().
  std::int64_t read_pcm16(std::int16_t* out, std::int64_t count, std::string& error);
  // True when seek() lands exactly: a seekable file whose samples decode the
  // same from any position (uncompressed or lossless samples).
  bool exact_seek() const { return exact_seek_; }
  // Moves to input frame `frame`; false when the input cannot go there.
  bool seek(std::int64_t frame);

 private:
  audio_source() = default;
  SNDFILE* file_ = nullptr;
  int rate_ = 0;
  int channels_ = 0;
  std::int64_t frames_ = -1;
  sample_kind kind_ = sample_kind::other;
  bool exact_seek_ = false;
  std::string format_name_;
  std::vector<std::int32_t> wide_int_;  // what read_pcm16 reads before converting
  std::vector<std::uint8_t> wide_bytes_;
  std::vector<float> wide_float_;
  std::int64_t declared_frames_ = -1;
  std::vector<int> positions_;
  bool regular_ = false;
  bool raw_wav_ = false;               // a WAV or RF64 stream read as its samples alone
  bool read_to_end_ = false;           // a placeholder length: read until the stream ends
  std::unique_ptr<pipe_relay> relay_;  // feeds libsndfile from a pipe, FIFO or device
};

// The layout of `channels` channels: the declared positions, or the WAVE
// default order (FL FR FC LFE BL BR FLC FRC BC SL SR) for those that declare
// none; empty when neither names them all.
std::vector<int> layout_positions(const std::vector<int>& declared, int channels);
// Why more than two channels of this layout cannot be downmixed by `kind`,
// or empty when they can.
std::string downmix_problem(const std::vector<int>& positions, int channels, downmix_kind kind);

// Maps `in_channels` interleaved channels to `out_channels` (1 or 2): mono
// duplicated, stereo mixed to mono as (L + R) / 2, more than two by `kind`.
class channel_mapper {
 public:
  // `positions`: the input's declared SF_CHANNEL_MAP_* layout (empty for
  // none), used for more than two channels.
  channel_mapper(int in_channels, int out_channels, downmix_kind kind,
                 const std::vector<int>& positions = {});
  // Converts `frames` frames from `in`; returns the mapped values: `in`
  // itself when the channel counts match (nothing copied), else `out`
  // (resized to hold them).
  const double* map(const double* in, std::int64_t frames, std::vector<double>& out) const;
  // True when map16 gives what map then to_pcm16 give, for 16-bit values
  // converted from the input's: a copy or mono duplicated always, the mean
  // of a pair only when the input was 16-bit (else it rounds the mean of
  // rounded values).
  bool maps16(bool input_16_bit) const {
    return in_ == out_ || (in_ == 1 && out_ == 2) || (input_16_bit && in_ == 2 && out_ == 1);
  }
  // map for 16-bit values, with the values map then to_pcm16 give.
  const std::int16_t* map16(const std::int16_t* in, std::int64_t frames,
                            std::vector<std::int16_t>& out) const;
  int out_channels() const { return out_; }

 private:
  int in_;
  int out_;
  // weight_[o * in_ + i]: share of input channel i in output channel o.
  std::vector<double> weight_;
};

// A libsoxr resampler for interleaved doubles.
class resampler {
 public:
  resampler(int in_rate, int out_rate, int channels);
  resampler(const resampler&) = delete;
  resampler& operator=(const resampler&) = delete;
  ~resampler();
  bool ok() const { return soxr_ != nullptr; }
  // Feeds `frames` frames (null to drain at the end) and appends the output
  // produced so far to `out`. False on a resampler error.
  bool process(const double* in, std::int64_t frames, std::vector<double>& out);

 private:
  soxr* soxr_ = nullptr;
  int channels_;
};

// Converts doubles to signed 16-bit little-endian bytes: scaled by 32768,
// rounded to the nearest value (halves away from zero) and clipped to
// -32768 .. 32767. Appends to `out`.
void to_pcm16(const double* in, std::size_t values, std::vector<std::uint8_t>& out);
// The same for the values a 32-bit integer n stands for (n / 2^31) and for
// floats, into host-order 16-bit values.
void pcm16_from_int32(const std::int32_t* in, std::size_t values, std::int16_t* out);
// The same for 24-bit little-endian values, three bytes each (n = the
// 24-bit value times 256).
void pcm16_from_int24le(const std::uint8_t* in, std::size_t values, std::int16_t* out);
void pcm16_from_float(const float* in, std::size_t values, std::int16_t* out);

// The supported sampling rate nearest to `rate` (ties to the higher).
int nearest_supported_rate(int rate);
bool is_supported_rate(int rate);

}  // namespace mpaenc_cli
