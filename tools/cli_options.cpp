// SPDX-License-Identifier: BSD-2-Clause
// Command-line parsing with CLI11, the preset table and the bit-rate tables.
#include "cli_options.h"

#include <CLI/CLI.hpp>
#include <map>
#include <thread>

namespace mpaenc_cli {
namespace {

std::string preset_help() {
  std::string text = "Target formats (--preset) and their rules:\n";
  for (const preset_name& p : mpaenc_names::presets()) {
    std::string name = p.name;
    name.resize(10, ' ');
    text += "  " + name + p.rules + "\n";
  }
  return text;
}

const char* exit_help =
    "Exit codes: 0 success, 2 usage error, 3 invalid settings, 4 unreadable input,\n"
    "  5 unwritable output, 6 encoding failed, 130 interrupted.";

}  // namespace

std::string layer_kbps_list(int layer) {
  std::string s;
  for (int code = 1; code <= 14; ++code) {
    if (!s.empty()) s += ", ";
    s += std::to_string(mpaenc_names::kbps_of(layer, code));
  }
  return s;
}

int parse_options(int argc, char** argv, options& opts) {
  CLI::App app{
      "mpaenc: MPEG-1 audio Layer I/II encoder\n"
      "  mpaenc [options] INPUT [OUTPUT]\n"
      "  mpaenc [options] -o DIR INPUT...\n"
      "INPUT is any file libsndfile reads (WAV, AIFF, FLAC, ...) or - for standard input.\n"
      "OUTPUT defaults to INPUT with the extension .mp2 (.mp1 for Layer I); - is standard "
      "output.",
      "mpaenc"};
  app.set_version_flag("-V,--version", std::string("mpaenc ") + MPAENC_VERSION_STRING +
                                           " (libmpaenc " + MPAENC_VERSION_STRING + ")");
  app.footer(preset_help() + exit_help);

  std::vector<std::string> preset_names;
  for (const preset_name& p : mpaenc_names::presets()) preset_names.emplace_back(p.name);

  app.add_option("files", opts.files, "INPUT [OUTPUT], or several INPUTs with -o")
      ->type_name("FILE");
  app.add_option("-o,--output-dir", opts.output_dir, "encode every INPUT into DIR")
      ->type_name("DIR");
  app.add_option("-j,--jobs", opts.jobs, "parallel encoders with -o (default: one per core)")
      ->check(CLI::Range(1u, 256u).description(""))
      ->type_name("N");

  std::map<std::string, int> modes;
  for (const mpaenc_names::value_name& v : mpaenc_names::modes()) modes[v.name] = v.value;
  std::map<std::string, int> emphases;
  for (const mpaenc_names::value_name& v : mpaenc_names::emphases()) {
    emphases[v.name] = v.value;
    emphases[std::to_string(v.value)] = v.value;
  }
  const std::map<std::string, downmix_kind> downmixes = {{"front", downmix_kind::front},
                                                         {"mix", downmix_kind::mix}};
  const std::map<std::string, bool> on_off = {{"on", true}, {"off", false}};

  auto* settings = "Settings (explicit values override the preset)";
  app.add_option("-P,--preset", opts.preset,
                 "target format: fills the settings and checks its rules")
      ->check(CLI::IsMember(preset_names).description(""))
      ->type_name("NAME")
      ->group(settings);
  app.add_option("-l,--layer", opts.layer, "1 or 2 (default 2)")
      ->check(CLI::IsMember({1, 2}))
      ->group(settings);
  app.add_option("-m,--mode", opts.mode,
                 "stereo, joint, dual or mono (default: mono for one input channel, else the "
                 "preset's stereo)")
      ->transform(CLI::CheckedTransformer(modes, CLI::ignore_case).description(""))
      ->type_name("MODE")
      ->group(settings);
  app.add_option("-b,--bitrate", opts.kbps, "bit rate in kbit/s (default: the preset's, 224)")
      ->type_name("KBPS")
      ->group(settings);
  app.add_option("-p,--psy-model", opts.psy_model, "psychoacoustic model 1 or 2 (default 2)")
      ->check(CLI::IsMember({1, 2}))
      ->group(settings);
  app.add_flag_function(
         "--crc,!--no-crc", [&opts](std::int64_t n) { opts.crc = n > 0; },
         "CRC-16 in every frame (default: the preset's)")
      ->group(settings);
  app.add_option("-e,--emphasis", opts.emphasis, "none, 50/15 or ccitt (default none)")
      ->transform(CLI::CheckedTransformer(emphases, CLI::ignore_case).description(""))
      ->type_name("EMPHASIS")
      ->group(settings);
  app.add_flag("--private", opts.private_bit, "set the header's private bit")->group(settings);
  app.add_flag("--copyright", opts.copyright, "set the header's copyright bit")->group(settings);
  app.add_flag("--original", opts.original, "set the header's original bit")->group(settings);

  auto* input = "Input";
  app.add_option("-r,--rate", opts.rate,
                 "coded sampling rate; the input is resampled to it (default: the input's rate "
                 "if supported, else the preset's, else the nearest supported)")
      ->check(CLI::IsMember({32000, 44100, 48000}))
      ->type_name("HZ")
      ->group(input);
  app.add_option("--downmix", opts.downmix,
                 "accept more than two channels: front (first two) or mix (centre and "
                 "surrounds at -3 dB, no LFE)")
      ->transform(CLI::CheckedTransformer(downmixes, CLI::ignore_case).description(""))
      ->type_name("KIND")
      ->group(input);
  app.add_flag("--raw", opts.raw, "input is headerless signed 16-bit little-endian PCM")
      ->group(input);
  auto* raw_rate = app.add_option("--raw-rate", opts.raw_rate, "sampling rate of raw input (44100)")
                       ->check(CLI::Range(1000, 768000))
                       ->type_name("HZ")
                       ->group(input);
  auto* raw_channels =
      app.add_option("--raw-channels", opts.raw_channels, "channels of raw input (2)")
          ->check(CLI::Range(1, 64))
          ->group(input);

  app.add_flag("--check", opts.check,
               "check the settings (against the preset's rules too) and encode nothing");
  app.add_flag("-q,--quiet", opts.quiet, "no progress, notes or summary; errors only");
  app.add_flag("-v,--verbose", opts.verbose, "also show the library's information lines");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? exit_ok : exit_usage;
  }
  if (raw_rate->count() > 0 || raw_channels->count() > 0) opts.raw = true;
  if (opts.quiet && opts.verbose) {
    std::fprintf(stderr, "mpaenc: --quiet and --verbose exclude each other\n");
    return exit_usage;
  }
  if (opts.files.empty() && !opts.check) {
    std::fprintf(stderr, "mpaenc: no INPUT given\nRun with --help for more information.\n");
    return exit_usage;
  }
  if (opts.output_dir.empty() && opts.files.size() > 2) {
    std::fprintf(stderr,
                 "mpaenc: several inputs need -o DIR (mpaenc [options] -o DIR INPUT...)\n"
                 "Run with --help for more information.\n");
    return exit_usage;
  }
  if (opts.jobs == 0) {
    opts.jobs = std::thread::hardware_concurrency();
    if (opts.jobs == 0) opts.jobs = 1;
  }
  return -1;
}

}  // namespace mpaenc_cli
