// SPDX-License-Identifier: BSD-2-Clause
// Command-line parsing: CLI11 splits the arguments; the values, the help and
// every message are the program's own, in the user's terms.
#include "cli_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace mpaenc_cli {
namespace {

constexpr std::size_t help_width = 80;

// Appends `text` to `out` as lines of at most help_width columns, the first
// after `first` (already `indent` wide), the others indented by `indent`.
void wrap(std::string& out, const std::string& first, std::size_t indent, const std::string& text) {
  std::string line = first;
  // Pads `first` up to the text column. A `first` that already fills the column gets no space
  // after it, so callers keep it shorter than `indent`.
  line.resize(std::max(line.size(), indent), ' ');
  std::size_t at = 0;
  // True while the current line holds no word of `text`. The first word then goes in without a
  // leading space and without a width test, so a word too long for the column is printed whole on
  // its own line rather than looping forever.
  bool empty = true;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // The 1 is the space in front of the word: a line of 74 columns still takes a word of 5
    // letters (80 in all), while one of 6 starts a new line.
    if (!empty && line.size() + 1 + word.size() > help_width) {
      out += line + "\n";
      line = std::string(indent, ' ');
      empty = true;
    }
    if (!empty) line += ' ';
    line += word;
    empty = false;
    at = end + 1;
  }
  out += line + "\n";
}

struct help_row {
  const char* names;  // "" starts a group whose title is `text`
  const char* text;
};

// The options in help order; --help prints them in two columns.
constexpr help_row help_rows[] = {
    {"", "Settings (explicit values override the preset):"},
    {"-P, --preset NAME", "target format (list below): fills the settings and checks its rules"},
    {"-l, --layer 1|2", "MPEG audio layer (default 2)"},
    {"-m, --mode MODE",
     "stereo, joint, dual or mono (default: mono for one input channel, "
     "else stereo)"},
    {"-b, --bitrate RATE",
     "kbit/s, as 192, 192k or 192000 (default: the preset's, 224 kbit/s "
     "in stereo and half of it, 112, in mono; 128 in Layer I mono)"},
    {"-p, --psy-model 1|2", "psychoacoustic model (default 2)"},
    {"    --crc, --no-crc", "CRC-16 in every frame (default: the preset's)"},
    {"-e, --emphasis NAME", "none, 50/15 or ccitt (default none)"},
    {"    --private", "set the header's private bit"},
    {"    --copyright", "set the header's copyright bit"},
    {"    --original", "set the header's original bit"},
    {"", "Input:"},
    {"-r, --rate HZ",
     "coded sampling rate, 32000, 44100 or 48000; the input is resampled to "
     "it (default: the preset's rate if its format has one, else the input's "
     "rate if it is one of them, else the nearest)"},
    {"    --downmix KIND",
     "more than two channels to two, by the layout the file declares: "
     "front (front left and right) or mix (centre and surrounds at -3 dB, "
     "no LFE)"},
    {"    --raw",
     "headerless signed 16-bit little-endian PCM (a file with a container "
     "header is refused)"},
    {"    --raw-rate HZ", "sampling rate of raw input, 1000 to 768000 (44100)"},
    {"    --raw-channels N", "channels of raw input, 1 to 64 (2)"},
    {"", "Output:"},
    {"-o, --output-dir DIR", "encode every INPUT into DIR"},
    {"-j, --jobs N",
     "parallel encoders: several inputs side by side, a long input in "
     "segments, the same bytes as one (default: one per core)"},
    {"-f, --force", "replace write-protected output files too"},
    {"-n, --no-clobber", "keep every existing output file and skip its input"},
    {"", "Other:"},
    {"    --check", "check the settings (and the preset's rules) and encode nothing"},
    {"-q, --quiet", "errors only: no progress, notes or summary"},
    {"-v, --verbose", "also show the library's information lines"},
    {"-h, --help", "show this help and exit"},
    {"-V, --version", "show the program's and the library's versions and exit"},
};

// Builds the whole text in memory, and parse_options prints it in one go. The option rows come
// from help_rows, which is separate from the options registered in parse_options, so a new option
// has to be added in both places.
std::string help_text() {
  std::string t =
      "Usage: mpaenc [options] INPUT [OUTPUT]\n"
      "       mpaenc [options] -o DIR INPUT...\n"
      "Encodes audio into an MPEG-1 audio Layer I or II stream (.mp1, .mp2).\n";
  t += "\n";
  wrap(t, "", 0,
       "INPUT is any file libsndfile reads (WAV, RF64, W64, AIFF, FLAC, Ogg, ...), a pipe, or - "
       "for standard input. OUTPUT defaults to INPUT with the extension .mp2 (.mp1 for Layer "
       "I); - is standard output; in an existing directory the default name is used.");
  for (const help_row& r : help_rows) {
    if (r.names[0] == '\0') {
      t += std::string("\n") + r.text + "\n";
    } else {
      // Two leading spaces plus the names must stay under 24 columns, or the description would run
      // into them.
      wrap(t, std::string("  ") + r.names, 24, r.text);
    }
  }
  t += "\n";
  wrap(t, "", 0,
       "Existing outputs: a writable file is replaced once the new stream is complete (-n keeps "
       "it); a write-protected one only with -f. A device, FIFO or socket is written in place; "
       "a symbolic link stays a link and its target receives the stream.");
  t += "\nTarget formats (--preset NAME):\n";
  // Read from the table that also backs the list of valid names in the --preset error, so the two
  // agree.
  for (const preset_name& p : mpaenc_names::presets()) {
    wrap(t, std::string("  ") + p.name, 12, p.rules);
  }
  t += "\n";
  wrap(t, "", 0,
       "Exit codes: 0 success, 2 usage error, 3 invalid settings, 4 unreadable input, 5 "
       "unwritable output, 6 encoding failed, 130 interrupted.");
  return t;
}

// Edit distance, for the nearest known option to an unknown one.
std::size_t distance(const std::string& a, const std::string& b) {
  // One row of the edit-distance table is enough: after step i, row[j] is the cost of turning the
  // first i letters of `a` into the first j of `b`. It starts as the cost of inserting j letters
  // into an empty string.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the inner loop has already overwritten by the
    // time it is needed.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t up = row[j];
      // The cheapest of dropping a letter of `a`, inserting one of `b`, or replacing one, which is
      // free when the two letters match. "--bitrat" against "--bitrate" comes out as 1.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

// The known name nearest to `typed`, or "" when none is near.
std::string nearest(const std::string& typed, const std::vector<std::string>& known) {
  std::string best;
  // One more than the largest distance accepted, because the test below is strict. Up to two edits
  // are allowed for short words and a third of the length for longer ones: 8 letters allow 2, 12
  // allow 4. Of equally near names the first in the list wins.
  std::size_t best_distance = std::max<std::size_t>(2, typed.size() / 3) + 1;
  for (const std::string& k : known) {
    const std::size_t d = distance(typed, k);
    if (d < best_distance) {
      best_distance = d;
      best = k;
    }
  }
  return best;
}

// Writes to standard error directly, since run() configures the console only after parsing has
// succeeded. It returns the exit code, so a caller can report and leave in one statement.
int usage_error(const std::string& text) {
  std::fprintf(stderr, "mpaenc: %s\nRun mpaenc --help for the options.\n", text.c_str());
  return exit_usage;
}

// Accepts a decimal number only if it makes up the whole text. strtol by itself would stop quietly
// at the first foreign character, skip a leading space and take a plus sign, so these are tested
// here, and errno catches a number too large for long. A minus sign passes, which leaves the range
// to the caller. `value` may be overwritten even when the result is false.
bool parse_int(const std::string& text, long& value) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  value = std::strtol(text.c_str(), &end, 10);
  return errno == 0 && end == text.c_str() + text.size() && text[0] != '+' && text[0] != ' ';
}

// "stereo, joint, dual or mono".
std::string or_list(std::span<const mpaenc_names::value_name> table) {
  std::string s = mpaenc_names::name_list(table);
  // Only the last separator is replaced, and a list with a single name has none and stays as it
  // is.
  const std::size_t last = s.rfind(", ");
  if (last != std::string::npos) s.replace(last, 2, " or ");
  return s;
}

std::string in_quotes(const std::string& text) { return "'" + text + "'"; }

}  // namespace

// Accepts 192, 192k and 192000 as the same rate and returns it in kbit/s, or nothing if the text
// is malformed. Only the form is judged here, not whether a layer or mode offers that rate. A lone
// "k" leaves no digits and is refused.
std::optional<int> parse_kbps(const std::string& text) {
  std::string digits = text;
  bool kilo = false;
  if (!digits.empty() && (digits.back() == 'k' || digits.back() == 'K')) {
    digits.pop_back();
    kilo = true;
  }
  long v = 0;
  if (!parse_int(digits, v) || v <= 0) return std::nullopt;
  // Bits per second as ffmpeg takes them: 192000 is 192 kbit/s.
  if (!kilo && v >= 1000) {
    // Refused rather than rounded: 192500 has no whole value in kbit/s, and silently choosing a
    // neighbour would hide a typing error.
    if (v % 1000 != 0) return std::nullopt;
    v /= 1000;
  }
  // Bounds the result before the cast to int; it applies to the k form as well, so 200000k is
  // refused.
  if (v > 100000) return std::nullopt;
  return static_cast<int>(v);
}

// Lists the rates of a layer for messages. A negative `mode` lists every code in the range;
// otherwise a rate appears only if the library accepts it together with that mode.
std::string layer_kbps_list(int layer, int mode) {
  std::string s;
  for (int code = mpaenc_names::first_bitrate_code; code <= mpaenc_names::last_bitrate_code;
       ++code) {
    if (mode >= 0) {
      // The library's own rules decide which rates the mode takes.
      mpeg_a_settings probe{};
      // Starts from the library's defaults so that the fields not set below are valid, and a
      // refusal comes from the combination of layer, mode and rate being probed.
      mpegOutAudioDefaults(&probe, MPAENC_PRESET_DEFAULT);
      probe.layer = layer;
      probe.mode = mode;
      probe.bitrate_code = code;
      if (mpegOutAudioCheckSettings(&probe, MPAENC_PRESET_DEFAULT, 44100) != 0) continue;
    }
    if (!s.empty()) s += ", ";
    s += std::to_string(mpaenc_names::kbps_of(layer, code));
  }
  return s;
}

// Fills `opts` and returns -1 to continue, or an exit code of zero or more when the program should
// end now. CLI11 only splits the arguments; the values arrive as text and are checked afterwards
// in a fixed order, so the first error reported does not depend on the order in which the options
// were typed.
int parse_options(int argc, char** argv, options& opts) {
  CLI::App app{"", "mpaenc"};
  // Called without a name, this removes CLI11's built-in help flag, which frees -h and --help for
  // the flag declared below with the program's own text.
  app.set_help_flag();
  // Unknown options are collected in remaining() instead of raising an error, which lets the loop
  // after parsing suggest a near name.
  app.allow_extras();
  bool help = false;
  bool version = false;
  // Kept as text so that a bad value gets this program's message instead of a CLI11 conversion
  // error. For all but --bitrate an empty string stands for "not given".
  std::string preset, layer, mode, kbps, psy, emphasis, rate, downmix, raw_rate, raw_channels, jobs;
  app.add_option("files", opts.files);
  app.add_option("-o,--output-dir", opts.output_dir);
  app.add_option("-j,--jobs", jobs);
  app.add_option("-P,--preset", preset);
  app.add_option("-l,--layer", layer);
  app.add_option("-m,--mode", mode);
  // The option object is kept so that its count can tell an empty --bitrate value from an absent
  // option; the former is reported as an error.
  const CLI::Option* kbps_option = app.add_option("-b,--bitrate", kbps);
  app.add_option("-p,--psy-model", psy);
  // The "!" marks the negative form, so the callback gets a positive number for --crc and a
  // negative one for --no-crc. If neither is typed it is not called, and opts.crc stays unset,
  // leaving the choice to the preset.
  app.add_flag_function("--crc,!--no-crc", [&opts](std::int64_t n) { opts.crc = n > 0; });
  app.add_option("-e,--emphasis", emphasis);
  app.add_flag("--private", opts.private_bit);
  app.add_flag("--copyright", opts.copyright);
  app.add_flag("--original", opts.original);
  app.add_option("-r,--rate", rate);
  app.add_option("--downmix", downmix);
  app.add_flag("--raw", opts.raw);
  app.add_option("--raw-rate", raw_rate);
  app.add_option("--raw-channels", raw_channels);
  app.add_flag("-f,--force", opts.force);
  app.add_flag("-n,--no-clobber", opts.no_clobber);
  app.add_flag("--check", opts.check);
  app.add_flag("-q,--quiet", opts.quiet);
  app.add_flag("-v,--verbose", opts.verbose);
  app.add_flag("-h,--help", help);
  app.add_flag("-V,--version", version);

  // Collected before the hidden options are added, so a suggestion does not reveal them. An option
  // meant to be suggested has to be registered above this point.
  std::vector<std::string> known;
  for (const CLI::Option* o : app.get_options()) {
    for (const std::string& n : o->get_lnames()) known.push_back("--" + n);
    for (const std::string& n : o->get_snames()) known.push_back("-" + n);
  }
  known.emplace_back("--no-crc");
  // Hidden, for the tests: short segments of one input, a chosen warm-up,
  // and a segment taken as not joining (to reach the one-worker fallback).
  std::string segment_frames, warm_up_frames, mismatch_segment;
  app.add_option("--segment-frames", segment_frames);
  app.add_option("--warm-up-frames", warm_up_frames);
  app.add_option("--mismatch-segment", mismatch_segment);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ArgumentMismatch& e) {
    // An option at the end without its value, the only mismatch left.
    const std::string last = argc > 1 ? argv[argc - 1] : "";
    return usage_error("option " + last + " needs a value");
  } catch (const CLI::ParseError& e) {
    return usage_error(e.what());
  }
  // Comes before the values are checked, so "mpaenc --help --rate 5" still prints the help and
  // succeeds.
  if (help) {
    std::fputs(help_text().c_str(), stdout);
    return exit_ok;
  }
  if (version) {
    std::printf("mpaenc %s\nlibmpaenc %s (MPEG-1 audio Layer I/II encoder)\n",
                MPAENC_VERSION_STRING, MPAENC_VERSION_STRING);
    return exit_ok;
  }
  bool only_files = false;  // after "--", every argument is a file
  for (const std::string& extra : app.remaining()) {
    if (!only_files && extra == "--") {
      only_files = true;
      continue;
    }
    // A lone "-" has size 1 and passes as a file name, meaning standard input.
    if (!only_files && extra.size() > 1 && extra[0] == '-') {
      // Cut at "=" so that an attached value does not count as edits: "--bitrat=192" is compared
      // as "--bitrat" and leads to "--bitrate". Without "=" the whole argument is kept.
      const std::string name = extra.substr(0, extra.find('='));
      // A short option is too short to guess from.
      const std::string near = name.size() > 3 ? nearest(name, known) : std::string();
      return usage_error("unknown option " + name +
                         (near.empty() ? std::string() : "; did you mean " + near + "?"));
    }
    opts.files.push_back(extra);
  }

  // Values, each checked with a message that names the option and the
  // valid values.
  if (!preset.empty()) {
    if (mpaenc_names::find_preset(preset) == nullptr) {
      std::string names;
      std::vector<std::string> all;
      for (const preset_name& p : mpaenc_names::presets()) {
        names += (names.empty() ? "" : ", ") + std::string(p.name);
        all.emplace_back(p.name);
      }
      const std::string near = nearest(preset, all);
      return usage_error("--preset: unknown format " + in_quotes(preset) +
                         (near.empty() ? std::string() : " (did you mean " + near + "?)") +
                         "; valid: " + names);
    }
    opts.preset = preset;
    // Besides the parsed value, the option is recorded as it was typed, under a key for its
    // setting. run() hands this map to the console code, so a key must match the one used there.
    opts.typed["preset"] = "--preset " + preset;
  }
  if (!layer.empty()) {
    if (layer != "1" && layer != "2")
      return usage_error("--layer takes 1 or 2, not " + in_quotes(layer));
    // The text is known to be exactly "1" or "2" here, so its first character minus '0' is the
    // number.
    opts.layer = layer[0] - '0';
    opts.typed["layer"] = "--layer " + layer;
  }
  if (!mode.empty()) {
    const mpaenc_names::value_name* v = mpaenc_names::find_value(mpaenc_names::modes(), mode);
    if (v == nullptr)
      return usage_error("--mode takes " + or_list(mpaenc_names::modes()) + ", not " +
                         in_quotes(mode));
    opts.mode = v->value;
    opts.typed["mode"] = "--mode " + mode;
  }
  if (kbps_option->count() > 0) {
    const std::optional<int> v = parse_kbps(kbps);
    if (!v)
      return usage_error("--bitrate takes a bit rate in kbit/s such as 192, 192k or 192000, not " +
                         in_quotes(kbps));
    opts.kbps = *v;
    opts.typed["bitrate"] = "--bitrate " + kbps;
  }
  if (!psy.empty()) {
    if (psy != "1" && psy != "2")
      return usage_error("--psy-model takes 1 or 2, not " + in_quotes(psy));
    opts.psy_model = psy[0] - '0';
    opts.typed["psy"] = "--psy-model " + psy;
  }
  if (opts.crc) opts.typed["crc"] = *opts.crc ? "--crc" : "--no-crc";
  if (!emphasis.empty()) {
    const mpaenc_names::value_name* v =
        mpaenc_names::find_value(mpaenc_names::emphases(), emphasis);
    long number = -1;
    // The name is tried first, then a number looked up in the same table. "50/15" is no number to
    // parse_int, which demands digits to the end, so it can match only as a name. A number not in
    // the table leaves `v` null and ends in the same error as an unknown name.
    if (v == nullptr && parse_int(emphasis, number)) {
      v = mpaenc_names::value_of(mpaenc_names::emphases(), static_cast<int>(number));
    }
    if (v == nullptr)
      return usage_error("--emphasis takes " + or_list(mpaenc_names::emphases()) + ", not " +
                         in_quotes(emphasis));
    opts.emphasis = v->value;
    opts.typed["emphasis"] = "--emphasis " + emphasis;
  }
  if (opts.private_bit) opts.typed["private"] = "--private";
  if (!rate.empty()) {
    long v = 0;
    if (!parse_int(rate, v) || (v != 32000 && v != 44100 && v != 48000))
      return usage_error("--rate takes 32000, 44100 or 48000, not " + in_quotes(rate));
    opts.rate = static_cast<int>(v);
    opts.typed["rate"] = "--rate " + rate;
  }
  if (!downmix.empty()) {
    if (downmix == "front") {
      opts.downmix = downmix_kind::front;
    } else if (downmix == "mix") {
      opts.downmix = downmix_kind::mix;
    } else {
      return usage_error("--downmix takes front or mix, not " + in_quotes(downmix));
    }
  }
  // The whole-number options: value, range, and what the message names.
  struct number_option {
    // A reference to one of the option strings above, so the table must not outlive them; both are
    // local to this function.
    const std::string& text;
    const char* name;
    long low;
    long high;
    const char* range;  // "1 to 64"; null: the range from low and high
    long* out;
  };
  // These start from the values already in `opts`, so an option that was not typed is written back
  // below unchanged.
  long raw_rate_v = opts.raw_rate;
  long raw_channels_v = opts.raw_channels;
  long jobs_v = opts.jobs;
  long warm_up_v = opts.warm_up_frames;
  long segment_v = static_cast<long>(opts.segment_frames);
  long mismatch_v = static_cast<long>(opts.mismatch_segment);
  // A named string, because the table keeps only its c_str() pointer, which must stay valid until
  // the loop is done.
  const std::string rate_range =
      std::to_string(min_input_rate) + " to " + std::to_string(max_input_rate) + " Hz";
  // LONG_MAX stands for no upper limit of its own; a number beyond it has already failed in
  // parse_int. The lower bounds also turn away negative numbers, which parse_int lets through.
  const number_option numbers[] = {
      {raw_rate, "--raw-rate", min_input_rate, max_input_rate, rate_range.c_str(), &raw_rate_v},
      {raw_channels, "--raw-channels", 1, 64, "1 to 64", &raw_channels_v},
      {jobs, "--jobs", 1, 256, "1 to 256", &jobs_v},
      {segment_frames, "--segment-frames", 1, LONG_MAX, "a frame count", &segment_v},
      {warm_up_frames, "--warm-up-frames", 0, 64, "0 to 64", &warm_up_v},
      {mismatch_segment, "--mismatch-segment", 0, LONG_MAX, "a segment number", &mismatch_v},
  };
  for (const number_option& n : numbers) {
    // An option not typed keeps its earlier value and is not held against the range.
    if (n.text.empty()) continue;
    long v = 0;
    if (!parse_int(n.text, v) || v < n.low || v > n.high)
      return usage_error(std::string(n.name) + " takes " + n.range + ", not " + in_quotes(n.text));
    *n.out = v;
  }
  // Giving either property of raw input implies --raw, so the flag need not be repeated.
  if (!raw_rate.empty() || !raw_channels.empty()) opts.raw = true;
  // The ranges in the table are what make these narrowing casts lossless; widening one means
  // checking the type of its field as well.
  opts.raw_rate = static_cast<int>(raw_rate_v);
  opts.raw_channels = static_cast<int>(raw_channels_v);
  opts.jobs = static_cast<unsigned>(jobs_v);
  opts.warm_up_frames = static_cast<int>(warm_up_v);
  opts.segment_frames = segment_v;
  opts.mismatch_segment = mismatch_v;

  // The combinations are tested after all options are read, so the order on the command line makes
  // no difference.
  if (opts.quiet && opts.verbose) return usage_error("--quiet and --verbose exclude each other");
  if (opts.force && opts.no_clobber)
    return usage_error("--force and --no-clobber exclude each other");
  // --check may come without a file: run() then validates the settings alone through
  // check_without_input.
  if (opts.files.empty() && !opts.check) return usage_error("no INPUT given");
  // Two names without -o are INPUT and OUTPUT, so only a third one shows that several inputs were
  // meant.
  if (opts.output_dir.empty() && opts.files.size() > 2) {
    return usage_error("several inputs need -o DIR (mpaenc [options] -o DIR INPUT...)");
  }
  // A typed --jobs is at least 1, so zero here means it was not given. hardware_concurrency may
  // itself return 0 when the number of cores cannot be determined, and one worker is used then.
  if (opts.jobs == 0) {
    opts.jobs = std::thread::hardware_concurrency();
    if (opts.jobs == 0) opts.jobs = 1;
  }
  return -1;
}

}  // namespace mpaenc_cli
