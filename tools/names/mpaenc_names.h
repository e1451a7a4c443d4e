// SPDX-License-Identifier: BSD-2-Clause
// The names the hosts of mpaenc (the command-line encoder, the GStreamer
// element) show their users, kept once: the presets with their descriptions
// and rules, the modes, the emphases, the kbit/s of each bit-rate code of
// Layer I and II (ISO/IEC 11172-3, ID = 1) and the samples in a frame.
// Plain C++20, no GLib and no library calls: usable from any host.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mpaenc_names {

struct preset_name {
  const char* name;         // what the user types: "vcd", "dvd-dual", ...
  std::int32_t code;        // preset code of mpegOutAudioDefaults and the format rules
  int rate_hz;              // sampling rate the format demands, 0 for any
  const char* description;  // one line: "VCD (Layer II, 224 kbit/s, 44100 Hz, CRC)"
  const char* rules;        // the format's rules in a sentence, for help texts
};

// The presets in the order help texts list them; "default" first.
std::span<const preset_name> presets();
// The preset named `name` (exact, lower case), or null.
const preset_name* find_preset(std::string_view name);
// The first preset whose code is `code`, or null.
const preset_name* preset_of_code(std::int32_t code);

// A header field value with its names.
struct value_name {
  int value;                // the settings record's value
  const char* name;         // what the user types: "joint", "50/15"
  const char* alias;        // another accepted spelling ("joint-stereo"), or null
  const char* description;  // "joint stereo", "50/15 microseconds"
};

// Modes 0 stereo, 1 joint, 2 dual, 3 mono.
std::span<const value_name> modes();
// Emphases 0 none, 1 50/15, 3 ccitt (2 is reserved and has no name).
std::span<const value_name> emphases();
// The entry whose name or alias is `name` (any letter case), or null.
const value_name* find_value(std::span<const value_name> table, std::string_view name);
// The entry of `value`, or null.
const value_name* value_of(std::span<const value_name> table, int value);
// The name of `value` ("joint"), or "?" when it has none.
const char* mode_name(int mode);
const char* emphasis_name(int emphasis);
// "stereo, joint, dual, mono": the names of a table, for messages.
std::string name_list(std::span<const value_name> table, std::string_view separator = ", ");

// Bit-rate codes 1 .. 14 name a bit rate; 0 is free format, 15 forbidden.
inline constexpr int first_bitrate_code = 1;
inline constexpr int last_bitrate_code = 14;
// kbit/s of bit-rate code `code` in `layer` (1 or 2); 0 outside the table.
int kbps_of(int layer, int code);
// The bit-rate code of `kbps` in `layer`, or 0 when the layer has no such rate.
int bitrate_code_of(int layer, int kbps);
// PCM samples per channel in one frame: 384 in Layer I, 1152 in Layer II.
int samples_per_frame(int layer);
// "I" or "II".
const char* layer_numeral(int layer);

}  // namespace mpaenc_names
