// SPDX-License-Identifier: BSD-2-Clause
// The command line of mpaenc: what the user asked for, before any input is
// opened, and the names and tables the options use.
#pragma once

#include <mpaenc/mpaenc.h>

#include <cstdint>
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

// "32, 64, 96, ..." for the layer.
std::string layer_kbps_list(int layer);

struct options {
  std::vector<std::string> files;  // positional arguments
  std::string output_dir;          // -o; empty for the INPUT [OUTPUT] form
  unsigned jobs = 0;               // 0: one per core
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
};

// Parses argv into `opts`. Returns -1 to go on, or the exit code to end with
// (0 after --help or --version, exit_usage after a usage error, whose message
// has been printed).
int parse_options(int argc, char** argv, options& opts);

}  // namespace mpaenc_cli
