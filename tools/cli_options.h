// SPDX-License-Identifier: BSD-2-Clause
// The command line of mpaenc: what the user asked for, before any input is
// opened, and the names and tables the options use.
#pragma once

#include <mpaenc/mpaenc.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cli_input.h"
#include "mpaenc_names.h"

namespace mpaenc_cli {

// Documented exit codes.
inline constexpr int exit_ok = 0;
inline constexpr int exit_usage = 2;
inline constexpr int exit_settings = 3;
inline constexpr int exit_input = 4;
inline constexpr int exit_output = 5;
inline constexpr int exit_encode = 6;
inline constexpr int exit_interrupted = 130;

using mpaenc_names::preset_name;

// Input sampling rates the resampler takes (and --raw-rate accepts).
inline constexpr int min_input_rate = 1000;
inline constexpr int max_input_rate = 768000;

// "32, 64, 96, ..." for the layer; with mode >= 0 only the rates the library
// accepts in that mode.
std::string layer_kbps_list(int layer, int mode = -1);
// A bit rate as users type it: "192", "192k", "192K" or "192000" is 192
// kbit/s. Empty when the text is none of these.
std::optional<int> parse_kbps(const std::string& text);

struct options {
  std::vector<std::string> files;  // positional arguments
  std::string output_dir;          // -o; empty for the INPUT [OUTPUT] form
  unsigned jobs = 0;               // 0: one per core
  // For tests: frames per segment of one file on several workers (0: chosen
  // by length) and warm-up frames before each (-1: the smallest exact one).
  std::int64_t segment_frames = 0;
  int warm_up_frames = -1;
  // For tests: the segment (from 0) whose frames count as not the planned
  // ones, so that the input is encoded again on one worker (-1: none).
  std::int64_t mismatch_segment = -1;
  std::string preset = "default";
  std::optional<int> layer;
  std::optional<int> mode;
  std::optional<int> kbps;
  std::optional<int> psy_model;
  std::optional<bool> crc;
  std::optional<int> emphasis;
  bool private_bit = false;
  bool copyright = false;
  bool original = false;
  std::optional<int> rate;  // --rate: the coded sampling rate
  downmix_kind downmix = downmix_kind::none;
  bool raw = false;
  int raw_rate = 44100;
  int raw_channels = 2;
  bool check = false;
  bool quiet = false;
  bool verbose = false;
  bool force = false;       // -f: replace write-protected outputs too
  bool no_clobber = false;  // -n: keep every existing output
  // The settings options as typed ("--bitrate 256"), by what they set:
  // preset, layer, mode, bitrate, psy, crc, emphasis, private, rate.
  std::map<std::string, std::string> typed;
};

// Parses argv into `opts`. Returns -1 to go on, or the exit code to end with
// (0 after --help or --version, exit_usage after a usage error, whose message
// has been printed).
int parse_options(int argc, char** argv, options& opts);

}  // namespace mpaenc_cli
