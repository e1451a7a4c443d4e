// SPDX-License-Identifier: BSD-2-Clause
// mpaenc: the command-line encoder. Parses the options, plans every input
// (settings, rates, channels, checks), then encodes them with one worker
// thread and one encoder instance per worker (a long input in segments on
// several), showing progress on a terminal.
#include <mpaenc/mpaenc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "cli_console.h"
#include "cli_encode.h"
#include "cli_options.h"
#include "cli_output.h"
#include "cli_segments.h"

namespace mpaenc_cli {
namespace {

namespace fs = std::filesystem;

// Formats into a stack buffer with snprintf, which cuts an overlong result short instead of
// overrunning. `decimals` is handed to the `*` in the format, so fixed(29.97, 1) gives "30.0".
std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// Rounds to whole seconds before splitting, so that a carry reaches the minutes: 59.6 s becomes 60
// and prints "1:00". From 3600 s on the hours are added and the minutes padded, so 3725 s prints
// "1:02:05".
std::string clock_text(double seconds) {
  const long s = std::lround(seconds);
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
  }
  return buf;
}

// Drops the directory of the input and keeps its stem, for use inside another directory:
// "music/take.wav" in Layer II gives "take.mp2". Inputs from different directories can therefore
// get the same name, which run() refuses. Standard input has no name to derive from and becomes
// "stdin.mp2".
std::string output_name(const std::string& input, int layer) {
  const std::string ext = layer == 1 ? ".mp1" : ".mp2";
  if (input == "-") return "stdin" + ext;
  fs::path p(input);
  return p.stem().string() + ext;
}

// Unlike output_name, this keeps the directory, so the stream lands beside its input:
// "music/take.wav" gives "music/take.mp2". An input already called take.mp2 maps to itself in
// Layer II; the fs::equivalent test in run() stops that case.
std::string default_output(const std::string& input, int layer) {
  if (input == "-") return "-";
  fs::path p(input);
  p.replace_extension(layer == 1 ? ".mp1" : ".mp2");
  return p.string();
}

// Extensions of other audio formats: a stream named so would mislead players.
bool names_another_format(const std::string& output) {
  std::string ext = fs::path(output).extension().string();
  // Only ASCII letters are folded ('W' + 32 is 'w'), which is enough for the list below and does
  // not depend on the locale. The copy is folded, so the warning can still show the extension as
  // typed.
  for (char& c : ext) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
  for (const char* other :
       {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga", ".opus", ".mp3", ".m4a",
        ".aac", ".wma",  ".caf",  ".w64", ".rf64", ".au",   ".snd", ".ac3", ".raw",  ".pcm"}) {
    if (ext == other) return true;
  }
  return false;
}

// The existing-output policy, before the input is read: a writable file is
// replaced (kept with --no-clobber), a write-protected one only with
// --force; devices, FIFOs and sockets are written in place.
void check_output(job& j, const options& opts) {
  j.keep_existing = opts.no_clobber;
  const output_target t = examine_output(j.output);
  // A status of zero or more settles the job: run() plans and encodes just the jobs whose status
  // is still negative. Returning without setting it lets the job go ahead.
  if (t.what == output_target::kind::error) {
    console_error("cannot create " + j.output + ": " + t.error);
    j.status = exit_output;
    return;
  }
  if (t.what == output_target::kind::regular) {
    // Keeping a file is the requested result, so the status is success. `skipped` marks that
    // nothing was encoded, which keeps the job out of the totals in the summary.
    if (opts.no_clobber) {
      console_note(j.output + " exists; kept (--no-clobber), " + j.label + " not encoded");
      j.status = exit_ok;
      j.skipped = true;
      return;
    }
    if (!t.writable && !opts.force) {
      console_error(j.output + " is write-protected; --force (-f) replaces it");
      j.status = exit_output;
      return;
    }
  }
  // A device, FIFO or socket is exempt, since its name does not promise a file format. This is a
  // warning only; the job stays pending.
  if (t.what != output_target::kind::node && names_another_format(j.output)) {
    console_note("warning: " + j.output + " will hold an MPEG audio stream, not the format its " +
                 "extension " + fs::path(j.output).extension().string() + " names");
  }
}

// Draws the progress line of the jobs being encoded until told to stop.
class progress_meter {
 public:
  // Stores a reference to the vector, not a copy, so the caller's list must stay alive and
  // unchanged until stop() has returned.
  explicit progress_meter(const std::vector<job*>& jobs) : jobs_(jobs) {}
  void start() {
    begin_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] { run(); });
  }
  void stop() {
    {
      // The flag changes under the mutex that run() holds while it tests the flag; otherwise the
      // change could fall between that test and the wait, and the wake-up would be lost.
      std::lock_guard<std::mutex> guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    // Joining comes before the line is cleared, because a draw still under way would otherwise
    // paint the progress line again after it was erased.
    if (thread_.joinable()) thread_.join();
    console_progress("");
  }

 private:
  void run() {
    std::unique_lock<std::mutex> guard(lock_);
    // wait_for returns false after 200 ms without a stop, which triggers a draw, and true once
    // `stop_` is set, which ends the loop. The first draw thus comes after 200 ms, and an encode
    // shorter than that shows no line.
    while (!wake_.wait_for(guard, std::chrono::milliseconds(200), [this] { return stop_; })) {
      draw();
    }
  }

  void draw() {
    double done = 0.0;
    double total = 0.0;
    bool known = true;
    std::size_t finished = 0;
    std::size_t count = 0;
    for (const job* j : jobs_) {
      ++count;
      if (j->finished) ++finished;
      // Progress is added up in seconds of input audio, not in frames, so that inputs with
      // different sampling rates weigh by their duration: 480000 frames at 48000 Hz count as 10 s.
      done += static_cast<double>(j->done_frames.load()) / j->in_rate;
      // A negative frame count means the length is unknown. One such job makes the overall total
      // unknown, and the line then falls back to the time encoded so far, without bar or time
      // left.
      if (j->in_frames < 0)
        known = false;
      else
        total += static_cast<double>(j->in_frames) / j->in_rate;
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin_).count();
    const double speed = wall > 0.0 ? done / wall : 0.0;
    std::string text;
    if (known && total > 0.0) {
      // Capped at 1 so that `filled` cannot exceed `width`; a negative difference cast to size_t
      // below would ask for an enormous string. With 120 of 300 s done the fraction is 0.4: 12
      // '#', 18 '.', "40%".
      const double fraction = std::min(1.0, done / total);
      constexpr int width = 30;
      const int filled = static_cast<int>(fraction * width);
      // Appended piece by piece: GCC 12 at -O3 misreads "literal" + string
      // temporaries as overlapping copies (-Wrestrict).
      text.append(1, '[');
      text.append(static_cast<std::size_t>(filled), '#');
      text.append(static_cast<std::size_t>(width - filled), '.');
      text.append("] ").append(fixed(fraction * 100.0, 0)).append("%");
      text.append("  ").append(fixed(speed, 1)).append("x realtime");
      // The audio left divided by the speed gives the wall time left: 180 s at 30x realtime shows
      // "0:06 left". At speed zero there is no estimate to give.
      if (speed > 0.0) text.append("  ").append(clock_text((total - done) / speed)).append(" left");
    } else {
      text.append(clock_text(done))
          .append(" encoded  ")
          .append(fixed(speed, 1))
          .append("x realtime");
    }
    if (count > 1) {
      text.append("  ").append(std::to_string(finished)).append("/");
      text.append(std::to_string(count)).append(" files");
    }
    console_progress(text);
  }

  const std::vector<job*>& jobs_;
  std::chrono::steady_clock::time_point begin_;
  std::thread thread_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
};

// --check without an input: the settings at the given (or the preset's) rate.
int check_without_input(const options& opts, const preset_name& preset,
                        const mpeg_a_settings& base) {
  mpeg_a_settings s = base;
  // Raw input described as one channel is checked as mono, as encoding it would be, unless --mode
  // was given. This is done before apply_mono_default, which receives the same settings.
  if (!opts.mode && opts.raw && opts.raw_channels == 1) s.mode = 3;
  // An explicit --rate wins, then the preset's rate if it has one (zero means none), then 44100,
  // as there is no input to take a rate from.
  const int rate = opts.rate ? *opts.rate : preset.rate_hz != 0 ? preset.rate_hz : 44100;
  apply_mono_default(opts, preset, rate, s);
  const std::int32_t result =
      mpegOutAudioChkSettings(&console_lookup, &s, preset.code, rate, MPAENC_CHECK_REPORT_ALL);
  if (result != 0) return exit_settings;
  if (!opts.quiet) {
    std::printf("%s: valid for the %s preset\n", describe_settings(s, rate).c_str(), preset.name);
  }
  return exit_ok;
}

int run(int argc, char** argv) {
  options opts;
  const int parsed = parse_options(argc, argv, opts);
  // parse_options returns -1 to go on. Zero or more is a final exit code, including 0 after --help
  // or --version.
  if (parsed >= 0) return parsed;

  // The progress line goes to standard error, so a stream on standard output stays intact; it is
  // left out when standard error is not a terminal.
  const bool progress = !opts.quiet && !opts.check && ::isatty(STDERR_FILENO) == 1;
  console_configure(opts.quiet     ? verbosity::quiet
                    : opts.verbose ? verbosity::verbose
                                   : verbosity::normal,
                    progress);
  console_set_typed_options(&opts.typed);

  const preset_name* preset = mpaenc_names::find_preset(opts.preset);
  mpeg_a_settings base{};
  const int base_result = base_settings(opts, *preset, base);
  if (base_result >= 0) return base_result;
  // Reached without files only under --check, because parse_options refuses an empty list
  // otherwise.
  if (opts.files.empty()) return check_without_input(opts, *preset, base);

  // The jobs: INPUT [OUTPUT], or every INPUT into the output directory.
  const raw_layout raw{opts.raw_rate, opts.raw_channels};
  std::vector<std::unique_ptr<job>> jobs;
  std::vector<std::string> inputs = opts.files;
  std::string single_output;
  // Without -o the second name is the output, and parse_options has refused a third, so this path
  // leaves a single job.
  if (opts.output_dir.empty() && inputs.size() == 2) {
    single_output = inputs[1];
    inputs.pop_back();
  }
  // Counted after the output name was taken off the list, so "mpaenc - -" still works as a filter
  // from standard input to standard output.
  if (std::count(inputs.begin(), inputs.end(), std::string("-")) > 1) {
    console_error("standard input (-) can be read only once");
    return exit_usage;
  }
  std::set<std::string> outputs;
  for (const std::string& in : inputs) {
    auto j = std::make_unique<job>();
    j->input = in;
    j->label = in == "-" ? std::string("standard input") : in;
    j->preset = preset;
    // The jobs share one layout by pointer. It is declared before `jobs` and so is destroyed after
    // them.
    j->raw = opts.raw ? &raw : nullptr;
    if (!opts.output_dir.empty()) {
      j->output = (fs::path(opts.output_dir) / output_name(in, base.layer)).string();
    } else if (!single_output.empty()) {
      // An existing directory as OUTPUT takes the default name inside it.
      std::error_code ec;
      j->output = single_output != "-" && fs::is_directory(single_output, ec)
                      ? (fs::path(single_output) / output_name(in, base.layer)).string()
                      : single_output;
    } else {
      j->output = default_output(in, base.layer);
    }
    // With -o, "a/x.wav" and "b/x.flac" would both become "DIR/x.mp2", and two workers could write
    // the same file at once. The comparison is on the text of the path.
    if (!outputs.insert(j->output).second && j->output != "-") {
      console_error("two inputs would both be encoded to " + j->output);
      return exit_usage;
    }
    jobs.push_back(std::move(j));
  }
  if (!opts.check) {
    for (const auto& j : jobs) {
      if (j->output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        console_error("standard output is a terminal; name an OUTPUT file or redirect it");
        return exit_usage;
      }
      std::error_code ec;
      // Compares the files themselves, so another spelling such as "./take.mp2" or a link is
      // recognised too. If the output does not exist yet, the call reports through `ec` and
      // returns false, and the job goes on.
      if (j->output != "-" && j->input != "-" && fs::equivalent(j->input, j->output, ec)) {
        console_error(j->output + " is the input itself");
        return exit_usage;
      }
      if (j->output != "-") check_output(*j, opts);
    }
    // Created after the loop above, so a usage error found there leaves no new directory behind.
    if (!opts.output_dir.empty()) {
      std::error_code ec;
      fs::create_directories(opts.output_dir, ec);
      if (!fs::is_directory(opts.output_dir)) {
        console_error("cannot create the directory " + opts.output_dir +
                      (ec ? ": " + ec.message() : std::string()));
        return exit_output;
      }
    }
  }

  for (auto& j : jobs) {
    if (j->status < 0) plan_job(*j, opts, base);
  }

  int first_failure = exit_ok;
  // Jobs are scanned in command-line order, so the exit code is that of the first one refused. The
  // others are still encoded.
  for (const auto& j : jobs) {
    if (j->status > 0 && first_failure == exit_ok) first_failure = j->status;
  }
  if (opts.check) {
    for (const auto& j : jobs) {
      if (j->status < 0 && !opts.quiet) {
        std::printf("%s: %s: valid for the %s preset\n", j->label.c_str(),
                    describe_settings(j->settings, j->out_rate).c_str(), preset->name);
      }
    }
    return first_failure;
  }

  // Plain pointers into the jobs owned by `jobs`, holding those that passed the output check and
  // the planning.
  std::vector<job*> pending;
  for (auto& j : jobs) {
    if (j->status < 0) pending.push_back(j.get());
  }
  // Started after planning, so the speed in the summary covers encoding alone.
  const auto start = std::chrono::steady_clock::now();
  progress_meter meter(pending);
  if (progress) meter.start();
  const unsigned workers = encode_all(pending, opts);
  if (progress) meter.stop();
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::size_t ok = 0;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  double seconds = 0.0;
  for (const auto& j : jobs) {
    // Looks for encoding failures; a failure from the earlier scan is already stored and takes
    // precedence.
    if (j->status > 0 && first_failure == exit_ok) first_failure = j->status;
    if (j->status != exit_ok || j->skipped) continue;
    ++ok;
    frames += j->frames;
    bytes += j->bytes;
    // Duration from coded frames: 1000 Layer II frames of 1152 samples at 48000 Hz are 24 s. If
    // they take 576000 bytes, the average below is 576000 * 8 / 24 / 1000 = 192.0 kbit/s.
    seconds += static_cast<double>(j->frames) * mpaenc_names::samples_per_frame(j->settings.layer) /
               j->out_rate;
  }
  if (jobs.size() > 1 && !opts.quiet) {
    const double kbps = seconds > 0.0 ? static_cast<double>(bytes) * 8.0 / seconds / 1000.0 : 0.0;
    console_line("mpaenc: " + std::to_string(ok) + " of " + std::to_string(jobs.size()) +
                 " files encoded: " + std::to_string(frames) + " frames, " + fixed(seconds, 2) +
                 " s, avg " + fixed(kbps, 1) + " kbit/s, " +
                 fixed(wall > 0.0 ? seconds / wall : 0.0, 1) + "x realtime with " +
                 std::to_string(workers) + " worker(s)");
  }
  return first_failure;
}

}  // namespace
}  // namespace mpaenc_cli

int main(int argc, char** argv) {
  // Installed before anything else runs, so an interrupt during option parsing or planning is
  // covered as well.
  mpaenc_cli::install_interrupt_handling();
  try {
    // An exception that leaves run(), such as a failed allocation or a filesystem error, ends as a
    // message and the encoding-failed exit code instead of terminating the process.
    return mpaenc_cli::run(argc, argv);
  } catch (const std::exception& e) {
    mpaenc_cli::console_error(std::string("internal error: ") + e.what());
    return mpaenc_cli::exit_encode;
  }
}
