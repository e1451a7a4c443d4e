// SPDX-License-Identifier: BSD-2-Clause
// Planning and encoding of one input: settings, checks, the read-convert-
// encode loop, the output file and the summary line.
#include "cli_encode.h"

#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli_console.h"
#include "cli_output.h"

namespace mpaenc_cli {
namespace {

// Input frames per read: four Layer II frames.
constexpr std::int64_t chunk_frames = 4608;
// Input frames per read of 16-bit values passed on unchanged: sixteen frames.
constexpr std::int64_t direct_chunk_frames = 18432;

// Rounds to a fixed number of decimals, so fixed(1.5, 3) gives "1.500"; snprintf cuts off anything
// beyond 63 characters.
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// "joint stereo", "50/15 microseconds": the tables' descriptions for the summary.
const char* mode_text(int mode) {
  const mpaenc_names::value_name* v = mpaenc_names::value_of(mpaenc_names::modes(), mode);
  return v != nullptr ? v->description : "?";
}

const char* emphasis_text(int emphasis) { return mpaenc_names::emphasis_name(emphasis); }

}  // namespace

bool same_settings(const mpeg_a_settings& a, const mpeg_a_settings& b) {
  // Compares the raw bytes of the whole struct. worker::encode relies on this to decide whether
  // its encoder can serve the next job.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

int base_settings(const options& opts, const preset_name& preset, mpeg_a_settings& s) {
  mpegOutAudioDefaults(&s, preset.code);
  // The preset's bit rate is a Layer II code; what it means is its kbit/s.
  const int preset_kbps = mpaenc_names::kbps_of(2, s.bitrate_code);
  // The layer is replaced only after the preset's kbit/s has been read, because the same bit rate
  // code stands for different rates in different layers. The rate is turned back into a code for
  // the final layer further down.
  if (opts.layer) s.layer = *opts.layer;
  if (opts.psy_model) s.psy_model = *opts.psy_model;
  if (opts.crc) s.crc_state = *opts.crc ? 1 : 0;
  if (opts.emphasis) s.emphasis = *opts.emphasis;
  if (opts.private_bit) s.private_bit = 1;
  if (opts.copyright) s.copyright = 1;
  if (opts.original) s.original = 1;
  // A mode chosen by the user is settled here; plan_job changes the mode only when this option is
  // absent.
  if (opts.mode) s.mode = *opts.mode;
  const int kbps = opts.kbps ? *opts.kbps : preset_kbps;
  const int code = mpaenc_names::bitrate_code_of(s.layer, kbps);
  // Code 0 means the layer has no such bit rate. The message quotes the option if the user typed
  // the rate; otherwise the rate came from the preset and clashes with the chosen layer, so it
  // suggests --bitrate. A mode of -1 stands for "not chosen" when the valid rates are listed.
  if (code == 0) {
    const int mode = opts.mode ? *opts.mode : -1;
    const mpaenc_names::value_name* m = mpaenc_names::value_of(mpaenc_names::modes(), mode);
    console_error(
        opts.typed.count("bitrate") != 0
            ? opts.typed.at("bitrate") + ": " + std::to_string(kbps) + " kbit/s is not a Layer " +
                  mpaenc_names::layer_numeral(s.layer) + " bit rate; valid" +
                  (m != nullptr ? " in " + std::string(m->description) : "") + ": " +
                  layer_kbps_list(s.layer, mode)
            : "Layer " + std::string(mpaenc_names::layer_numeral(s.layer)) + " has no " +
                  std::to_string(kbps) +
                  " kbit/s; choose one with --bitrate: " + layer_kbps_list(s.layer, mode));
    return exit_settings;
  }
  s.bitrate_code = code;
  return -1;
}

void apply_mono_default(const options& opts, const preset_name& preset, int rate,
                        mpeg_a_settings& s) {
  // An explicit bit rate is never halved, and mode 3 is the single-channel mode, so everything
  // else keeps its rate.
  if (opts.kbps || s.mode != 3) return;
  // Mono streams carry half the preset's stereo bit rate (224 kbit/s gives
  // 112, or the layer's next higher rate), unless the preset's rules fix
  // the rate (VCD, MicroMV, HDV), where the preset's own rate stays.
  const int half = mpaenc_names::kbps_of(s.layer, s.bitrate_code) / 2;
  // Finds the lowest code whose rate is at least half. With 224 kbit/s in Layer I, half is 112; 96
  // is too low, so the search stops at 128. It also stops at the last code, which keeps it inside
  // the table.
  int code = mpaenc_names::first_bitrate_code;
  while (code < mpaenc_names::last_bitrate_code && mpaenc_names::kbps_of(s.layer, code) < half)
    ++code;
  mpeg_a_settings halved = s;
  halved.bitrate_code = code;
  const bool halved_ok = mpegOutAudioCheckSettings(&halved, preset.code, rate) == 0;
  const bool full_ok = mpegOutAudioCheckSettings(&s, preset.code, rate) == 0;
  // The full rate is kept only if it passes the preset's check and the halved one does not. If
  // both fail, the halved rate is taken and the reporting check in plan_job prints the reasons.
  if (halved_ok || !full_ok) s.bitrate_code = code;
}

// Gives for example "Layer II, joint stereo, 224 kbit/s, 44100 Hz, model 2, CRC"; CRC and emphasis
// appear only when their values are not zero.
std::string describe_settings(const mpeg_a_settings& s, int rate) {
  std::string d = std::string("Layer ") + mpaenc_names::layer_numeral(s.layer) + ", " +
                  mode_text(s.mode) + ", " +
                  std::to_string(mpaenc_names::kbps_of(s.layer, s.bitrate_code)) + " kbit/s, " +
                  std::to_string(rate) + " Hz, model " + std::to_string(s.psy_model);
  if (s.crc_state) d += ", CRC";
  if (s.emphasis) d += std::string(", emphasis ") + emphasis_text(s.emphasis);
  return d;
}

// Each step builds on the one before: channels decide the mode, mode and rate decide the mono bit
// rate, and the check then sees the final settings. A failure prints its reason, sets j.status and
// returns; success leaves the status untouched for worker::encode to set.
void plan_job(job& j, const options& opts, const mpeg_a_settings& base) {
  std::string error;
  std::unique_ptr<audio_source> src = audio_source::open(j.input, j.raw, error);
  if (!src) {
    console_error(error);
    j.status = exit_input;
    return;
  }
  j.in_rate = src->sample_rate();
  j.in_channels = src->channels();
  j.in_frames = src->frames();
  j.declared_frames = src->declared_frames();
  j.downmix = opts.downmix;
  // An unknown length is -1 and passes here; encode reports an empty input of that kind once
  // reading has ended without a frame.
  if (j.in_frames == 0) {
    console_error(j.label + ": no audio (the file holds no samples)");
    j.status = exit_input;
    return;
  }
  if (j.in_channels > 2 && j.downmix == downmix_kind::none) {
    console_error(j.label + ": " + std::to_string(j.in_channels) +
                  " channels; MPEG-1 audio carries at most two: choose --downmix front (front "
                  "left and right) or --downmix mix");
    j.status = exit_input;
    return;
  }
  if (j.in_channels > 2) {
    // The positions matter only above two channels, and the chosen downmix must suit them;
    // otherwise the job stops before any output is opened.
    j.positions = layout_positions(src->positions(), j.in_channels);
    const std::string problem = downmix_problem(j.positions, j.in_channels, j.downmix);
    if (!problem.empty()) {
      console_error(j.label + ": " + problem);
      j.status = exit_input;
      return;
    }
  }

  j.settings = base;
  // A mono input becomes a mono stream unless the user chose a mode; out_channels then follows the
  // mode and not the input, so a stereo file with mode 3 gives one channel.
  if (!opts.mode && j.in_channels == 1) j.settings.mode = 3;
  j.out_channels = j.settings.mode == 3 ? 1 : 2;

  if (opts.rate) {
    j.out_rate = *opts.rate;
  } else if (j.preset->rate_hz != 0) {
    // The preset's format has one rate: the input is resampled to it.
    j.out_rate = j.preset->rate_hz;
  } else if (is_supported_rate(j.in_rate)) {
    j.out_rate = j.in_rate;
  } else {
    j.out_rate = nearest_supported_rate(j.in_rate);
  }
  // The range applies only when resampling is needed; an input already at the coded rate passes
  // whatever its header says.
  if (j.out_rate != j.in_rate && (j.in_rate < min_input_rate || j.in_rate > max_input_rate)) {
    // libsoxr's range, as for --raw-rate; a header outside it is not audio
    // mpaenc can resample sensibly (and would need huge buffers).
    console_error(j.label + ": the header says " + std::to_string(j.in_rate) +
                  " Hz; mpaenc resamples " + std::to_string(min_input_rate) + " to " +
                  std::to_string(max_input_rate) + " Hz only");
    j.status = exit_input;
    return;
  }
  if (j.out_rate != j.in_rate) {
    const bool for_preset = !opts.rate && j.preset->rate_hz == j.out_rate;
    console_note(
        j.label + ": resampling " + std::to_string(j.in_rate) + " Hz to " +
        std::to_string(j.out_rate) + " Hz" +
        (for_preset ? std::string(" for the ") + j.preset->name + " preset" : std::string()));
  }
  if (opts.verbose) {
    if (j.in_channels != j.out_channels) {
      console_note(j.label + ": " + std::to_string(j.in_channels) + " channel(s) to " +
                   std::to_string(j.out_channels) + " (" + mode_text(j.settings.mode) + ")");
    }
    console_note(j.label + ": " + src->format_name() + ", " + std::to_string(j.in_rate) + " Hz, " +
                 std::to_string(j.in_channels) + " channel(s)");
  }

  // Must follow the choice of mode and rate, which it reads, and precede the check, which has to
  // see the bit rate that will be used.
  apply_mono_default(opts, *j.preset, j.out_rate, j.settings);

  // The label makes the library's messages from this check name the input. It points into the job,
  // so it is cleared right after the call.
  console_set_label(&j.label);
  const std::int32_t result = mpegOutAudioChkSettings(&console_lookup, &j.settings, j.preset->code,
                                                      j.out_rate, MPAENC_CHECK_REPORT_ALL);
  console_set_label(nullptr);
  if (result != 0) {
    // With a fixed preset rate, out_rate can differ only if opts.rate was given, which is why the
    // typed "rate" entry is looked up with at(); that call throws if the key is missing.
    if (j.preset->rate_hz != 0 && j.out_rate != j.preset->rate_hz) {
      console_error(j.label + ": the " + j.preset->name + " preset needs " +
                    std::to_string(j.preset->rate_hz) + " Hz, not the " +
                    std::to_string(j.out_rate) + " Hz of " + opts.typed.at("rate"));
    }
    // The layer, mode and bit rate do not combine: say which rates do.
    mpeg_a_settings general = j.settings;
    // Dropping the emphasis and using the default preset leaves those two out of the second check,
    // so the list of rates is printed for a clash that exists without them.
    general.emphasis = 0;
    if (mpegOutAudioCheckSettings(&general, MPAENC_PRESET_DEFAULT, j.out_rate) == 0x40003) {
      console_error(j.label + ": Layer " + mpaenc_names::layer_numeral(j.settings.layer) + " " +
                    mode_text(j.settings.mode) + " takes " +
                    layer_kbps_list(j.settings.layer, j.settings.mode) + " kbit/s" +
                    (opts.typed.count("bitrate") != 0 ? " (" + opts.typed.at("bitrate") + ")"
                                                      : std::string()));
    }
    j.status = exit_settings;
    return;
  }
  // A pipe, FIFO or device can be read once only: keep it open for the
  // encode. Regular files are opened again there, so that a batch does not
  // hold every input open at once.
  if (!src->reopenable()) j.source = std::move(src);
}

// All three conditions must hold: the source can deliver 16-bit values, the mapping can work on
// them, and the host stores them in the byte order that encode passes on through a plain pointer
// cast.
bool direct_pcm16(const audio_source& src, const channel_mapper& mapper) {
  return src.has_pcm16() && mapper.maps16(src.kind() == audio_source::sample_kind::pcm16) &&
         std::endian::native == std::endian::little;
}

// The worker is the only owner of its encoder and cannot be copied, so the encoder is freed once.
// encoder_ is still null here if no job ever created one.
worker::~worker() { mpegOutAudioFree(encoder_); }

void worker::encode(job& j, bool quiet) {
  const auto start = std::chrono::steady_clock::now();
  console_set_label(&j.label);
  // The destructor clears the label on every return path, so the thread is not left pointing at a
  // job that may be gone.
  struct label_reset {
    ~label_reset() { console_set_label(nullptr); }
  } reset_label;

  std::string error;
  // A source kept by plan_job is taken over and closes when this call ends; an empty pointer means
  // the input can be opened again from its path.
  std::unique_ptr<audio_source> src = std::move(j.source);
  if (!src) src = audio_source::open(j.input, j.raw, error);
  if (!src) {
    console_error(error);
    j.status = exit_input;
    return;
  }

  pending_file file;
  int fd = STDOUT_FILENO;
  if (j.output != "-") {
    if (!file.open(j.output, j.keep_existing, error)) {
      console_error(error);
      j.status = exit_output;
      return;
    }
    fd = file.fd();
  }

  // A new encoder is built only when there is none or when the rate or settings changed. If
  // creation fails, encoder_ stays null, so the next job tries again even with the same settings.
  if (encoder_ == nullptr || rate_ != j.out_rate || !same_settings(settings_, j.settings)) {
    mpegOutAudioFree(encoder_);
    encoder_ = mpegOutAudioNew(&console_lookup, &j.settings, 0, 0, j.out_rate);
    settings_ = j.settings;
    rate_ = j.out_rate;
  }
  if (encoder_ == nullptr) {
    console_error(j.label + ": the encoder could not be created");
    j.status = exit_encode;
    return;
  }
  file_stream stream(fd);
  if (mpegOutAudioInit(encoder_, stream.stream()) != 0) {
    console_error(j.label + ": the encoder could not start the stream");
    j.status = exit_encode;
    return;
  }

  const channel_mapper mapper(j.in_channels, j.out_channels, j.downmix, j.positions);
  std::unique_ptr<resampler> rs;
  if (j.out_rate != j.in_rate) {
    // The resampler runs after the channel mapping, so it is set up for the output channels.
    rs = std::make_unique<resampler>(j.in_rate, j.out_rate, j.out_channels);
    if (!rs->ok()) {
      // The stream has been started by now, so it must be ended before returning; the 1 marks a
      // failed encode, as in the call after the loop.
      mpegOutAudioDone(encoder_, 1);
      console_error(j.label + ": cannot resample " + std::to_string(j.in_rate) + " Hz");
      j.status = exit_input;
      return;
    }
  }

  // Input at the coded rate that the source reads as 16-bit values (16-bit
  // itself, or 24-bit, 32-bit and float converted as read) goes to the
  // library without doubles where the mapping gives the same values.
  const bool direct = !rs && direct_pcm16(*src, mapper);
  std::vector<std::int16_t> direct_in;
  std::vector<std::int16_t> direct_mapped;
  // Only the buffer of the chosen path gets memory. For stereo that is 18432 * 2 = 36864 values on
  // the direct path, or 4608 * 2 = 9216 doubles on the other.
  if (direct) direct_in.resize(static_cast<std::size_t>(direct_chunk_frames * j.in_channels));
  std::vector<double> in(direct ? 0 : static_cast<std::size_t>(chunk_frames * j.in_channels));
  std::vector<double> mapped;
  std::vector<double> resampled;
  std::vector<std::uint8_t> pcm;
  int failure = -1;
  bool at_end = false;
  while (failure < 0 && !at_end) {
    // Checked once per chunk, so an interrupt takes effect between reads and then goes through the
    // same cleanup as other failures.
    if (interrupted()) {
      failure = exit_interrupted;
      break;
    }
    if (direct) {
      const std::int64_t n = src->read_pcm16(direct_in.data(), direct_chunk_frames, error);
      if (n < 0) {
        console_error(j.label + ": " + error);
        failure = exit_input;
        break;
      }
      at_end = n == 0;
      if (at_end) break;
      j.done_frames += n;
      const std::int16_t* values = mapper.map16(direct_in.data(), n, direct_mapped);
      // Frames times channels times two bytes: a full stereo chunk is 18432 * 2 * 2 = 73728 bytes.
      const std::size_t bytes = static_cast<std::size_t>(n * j.out_channels) * 2;
      if (mpegOutAudioPutBytes(encoder_, reinterpret_cast<const std::uint8_t*>(values),
                               static_cast<std::uint32_t>(bytes)) != 0) {
        // A failed call counts as an output error if the stream recorded one, and otherwise as an
        // encoder error. The message for an output error is printed after the loop.
        failure = stream.error() != 0 ? exit_output : exit_encode;
      }
      continue;
    }
    const std::int64_t n = src->read(in.data(), chunk_frames, error);
    if (n < 0) {
      console_error(j.label + ": " + error);
      failure = exit_input;
      break;
    }
    // Reaching the end does not leave the loop at once: a resampler still needs one more pass to
    // hand over what it holds.
    at_end = n == 0;
    const double* values = nullptr;
    std::size_t count = 0;
    if (!at_end) {
      values = mapper.map(in.data(), n, mapped);
      count = static_cast<std::size_t>(n * j.out_channels);
      j.done_frames += n;
    }
    if (rs) {
      resampled.clear();
      // At the end the null pointer, with n equal to 0, tells the resampler that no more input
      // follows; its last samples are then encoded like any others.
      if (!rs->process(at_end ? nullptr : values, n, resampled)) {
        console_error(j.label + ": resampling failed");
        failure = exit_input;
        break;
      }
      values = resampled.data();
      count = resampled.size();
    }
    // Nothing to encode: either the input ended without a resampler, or the resampler returned no
    // samples for this chunk. The loop condition decides whether to go on.
    if (count == 0) continue;
    pcm.clear();
    to_pcm16(values, count, pcm);
    if (mpegOutAudioPutBytes(encoder_, pcm.data(), static_cast<std::uint32_t>(pcm.size())) != 0) {
      failure = stream.error() != 0 ? exit_output : exit_encode;
    }
  }
  if (failure < 0 && j.done_frames == 0) {
    console_error(j.label + ": no audio (the input ended before its first sample)");
    failure = exit_input;
  }
  // The order matters: the encoder finishes the stream, then the buffered output is flushed, and
  // only then is the file committed. A failure at one step skips the later ones, so an incomplete
  // file is not put in place.
  mpegOutAudioDone(encoder_, failure < 0 ? 0 : 1);
  if (failure < 0 && !stream.flush()) failure = exit_output;
  // One message serves write errors from the loop and from the flush. A failed commit comes later
  // and prints its own text, so it is not reported twice. EIO is used when the stream recorded no
  // error number.
  if (failure == exit_output) {
    const std::string where = j.output == "-" ? std::string("standard output") : j.output;
    console_error("cannot write " + where + ": " +
                  std::strerror(stream.error() != 0 ? stream.error() : EIO));
  }
  if (failure < 0 && j.output != "-" && !file.commit(error)) {
    console_error(error);
    failure = exit_output;
  }
  // Reached by read, encode, output and commit failures as well as by an interrupt; the statistics
  // stay unset and no summary is printed.
  if (failure >= 0) {
    file.discard();
    j.status = failure;
    return;
  }

  // The counts, time and status are stored before report_encoded, which reads the first three from
  // the job.
  j.frames = stream.frames();
  j.bytes = stream.bytes();
  j.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  j.status = exit_ok;
  report_encoded(j, quiet);
}

void report_encoded(const job& j, bool quiet) {
  // An unknown declared length is -1 and can never exceed the frames read, so it gives no warning.
  // At 44100 Hz, 441000 declared and 220500 read frames are shown as 10.000 s and 5.000 s.
  if (j.declared_frames > j.done_frames) {
    // Encoded as far as it goes; say what was missing.
    const auto secs = [&j](std::int64_t frames) {
      return fixed(static_cast<double>(frames) / j.in_rate, 3) + " s (" + std::to_string(frames) +
             " frames)";
    };
    console_note("warning: " + j.label + " is shorter than its header says: it promised " +
                 secs(j.declared_frames) + ", " + secs(j.done_frames.load()) +
                 " arrived; encoded what arrived");
  }
  if (!quiet) {
    const double samples_per_frame = mpaenc_names::samples_per_frame(j.settings.layer);
    // The duration comes from the frames written, not from the input. For Layer II at 48000 Hz,
    // 1000 frames of 1152 samples last 24 s; 576000 bytes then average 192.0 kbit/s, and a wall
    // time of 2 s gives 12.0x. The checks against zero avoid dividing by it.
    const double seconds = static_cast<double>(j.frames) * samples_per_frame / j.out_rate;
    const double kbps = seconds > 0.0 ? static_cast<double>(j.bytes) * 8.0 / seconds / 1000.0 : 0.0;
    const double speed = j.wall_seconds > 0.0 ? seconds / j.wall_seconds : 0.0;
    const std::string where = j.output == "-" ? std::string("standard output") : j.output;
    console_line("mpaenc: " + j.label + " -> " + where + ": " +
                 describe_settings(j.settings, j.out_rate) + "; " + std::to_string(j.frames) +
                 " frames, " + fixed(seconds, 2) + " s, avg " + fixed(kbps, 1) + " kbit/s, " +
                 fixed(speed, 1) + "x realtime");
  }
}

}  // namespace mpaenc_cli
