// SPDX-License-Identifier: BSD-2-Clause
// One encode of the command-line encoder: an input planned into settings,
// rates and channels, then encoded by a worker with its own instance.
#pragma once

#include <mpaenc/mpaenc.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli_input.h"
#include "cli_options.h"

namespace mpaenc_cli {

struct job {
  std::string input;                     // path, or "-" for standard input
  std::string output;                    // path, or "-" for standard output
  std::string label;                     // how messages name the input
  std::unique_ptr<audio_source> source;  // kept open for inputs that cannot be reopened

  int in_rate = 0;
  int in_channels = 0;
  std::int64_t in_frames = -1;        // -1: unknown
  std::int64_t declared_frames = -1;  // what the header promises, -1: unknown
  int out_rate = 0;
  int out_channels = 0;
  downmix_kind downmix = downmix_kind::none;
  std::vector<int> positions;  // the layout of more than two input channels
  mpeg_a_settings settings{};
  const preset_name* preset = nullptr;
  const raw_layout* raw = nullptr;
  bool keep_existing = false;  // --no-clobber: the final rename never replaces a file

  bool skipped = false;  // --no-clobber kept an existing output
  int status = -1;       // exit code once planning failed or the encode ended; -1 while pending
  std::atomic<std::int64_t> done_frames{0};  // input frames consumed
  std::atomic<bool> finished{false};
  std::uint64_t frames = 0;  // frames written
  std::uint64_t bytes = 0;   // bytes written
  double wall_seconds = 0.0;
};

// The base settings: the preset through mpegOutAudioDefaults, then every
// explicit option but the mode (which depends on the input). Returns -1, or
// exit_settings after printing why.
int base_settings(const options& opts, const preset_name& preset, mpeg_a_settings& s);

// Without --bitrate, a mono stream takes half the preset's bit rate where the
// preset's rules allow it (see --help).
void apply_mono_default(const options& opts, const preset_name& preset, int rate,
                        mpeg_a_settings& s);

// Opens the input of `j` and decides its mode, channels and coded rate, then
// checks the settings in report-all mode. Sets j.status on failure.
void plan_job(job& j, const options& opts, const mpeg_a_settings& base);

// True when the input of `src`, at the coded rate and mapped by `mapper`,
// goes to the library as the 16-bit values read_pcm16 and map16 give, with
// no doubles: those are the values of read, map and to_pcm16, and in the
// host's order they already are the little-endian bytes the library takes.
bool direct_pcm16(const audio_source& src, const channel_mapper& mapper);

// "Layer II, joint stereo, 224 kbit/s, 44100 Hz, CRC, model 2" for the summary.
std::string describe_settings(const mpeg_a_settings& s, int rate);

// The note on an empty stream and, unless quiet, the summary line of `j`
// once encoded (frames, bytes and wall time set).
void report_encoded(const job& j, bool quiet);

// True when `a` and `b` are the same settings, field for field.
bool same_settings(const mpeg_a_settings& a, const mpeg_a_settings& b);

// A worker's encoder, reused while settings and rate stay the same.
class worker {
 public:
  worker() = default;
  worker(const worker&) = delete;
  worker& operator=(const worker&) = delete;
  ~worker();
  // Encodes `j` and sets j.status (exit_ok or a failure code).
  void encode(job& j, bool quiet);

 private:
  mpeg_a_encoder* encoder_ = nullptr;
  mpeg_a_settings settings_{};
  int rate_ = 0;
};

}  // namespace mpaenc_cli
