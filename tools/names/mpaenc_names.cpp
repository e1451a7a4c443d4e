// SPDX-License-Identifier: BSD-2-Clause
// The hosts' table of names; see mpaenc_names.h.
#include "mpaenc_names.h"

#include <mpaenc/mpaenc.h>

#include <array>

namespace mpaenc_names {
namespace {

// Holds the fixed tables of presets, channel modes, emphases and bit rates, and translates between
// their names, codes and values. Lookups scan a table from the front and return a pointer into it,
// or null when nothing matches; the tables are constant and static, so these pointers and the
// spans stay valid for the whole run. The bit-rate functions work on a two-row array instead and
// use 0 for no match.
constexpr std::array<preset_name, 9> preset_table{{
    {"default", MPAENC_PRESET_DEFAULT, 0, "Default, plain MPEG-1 audio",
     "Layer II stereo 224 kbit/s, model 2, no CRC; general MPEG-1 rules only"},
    {"vcd", MPAENC_PRESET_VCD, 44100, "VCD (Layer II, 224 kbit/s, 44100 Hz, CRC)",
     "Layer II, stereo or mono, 224 kbit/s, 44100 Hz"},
    {"svcd", MPAENC_PRESET_SVCD, 44100, "SVCD (Layer II, 44100 Hz, CRC)",
     "Layer II, CRC, no emphasis, 44100 Hz; 64-384 kbit/s (mono 32-192)"},
    {"dvd", MPAENC_PRESET_DVD, 48000, "DVD (Layer II, 48000 Hz, CRC, no dual channel)",
     "Layer II, CRC, no emphasis, private bit 0, 48000 Hz, no dual channel;"
     " 64-384 kbit/s (mono 64-192)"},
    {"dvd-dual", MPAENC_PRESET_DVD_14, 48000, "DVD (Layer II, 48000 Hz, CRC, dual channel allowed)",
     "as dvd, dual channel allowed"},
    {"dvb", MPAENC_PRESET_DVB, 0, "DVB (CRC, no emphasis)", "Layer I or II, CRC, no emphasis"},
    {"mmv", MPAENC_PRESET_MMV, 48000, "MicroMV (Layer II, 256 kbit/s, 48000 Hz, CRC)",
     "MicroMV: Layer II, CRC, no emphasis, 48000 Hz, 256 kbit/s"},
    {"dvhs", MPAENC_PRESET_DVHS, 0, "DVHS (CRC, no emphasis)",
     "Layer I or II, CRC, no emphasis; Layer II not 48, 56, 80 or 112 kbit/s"},
    {"hdv", MPAENC_PRESET_HDV, 48000, "HDV (Layer II, 384 kbit/s, 48000 Hz, CRC)",
     "Layer II, CRC, no emphasis, 48000 Hz, 384 kbit/s"},
}};

constexpr std::array<value_name, 4> mode_table{{
    {0, "stereo", nullptr, "stereo"},
    {1, "joint", "joint-stereo", "joint stereo"},
    {2, "dual", "dual-channel", "dual channel"},
    {3, "mono", nullptr, "mono"},
}};

// The values skip 2, so an entry must be found by its value and not by its index.
constexpr std::array<value_name, 3> emphasis_table{{
    {0, "none", nullptr, "none"},
    {1, "50/15", "50-15", "50/15 microseconds"},
    {3, "ccitt", "ccitt-j17", "CCITT J.17"},
}};

// kbit/s by layer row (I, II) and bit-rate code 0 .. 14.
constexpr int kbps_rows[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
};

// Folds only ASCII A to Z, whatever the locale; all other bytes must be equal.
bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::span<const preset_name> presets() { return preset_table; }

// Case counts here, unlike in find_value: "vcd" matches and "VCD" does not.
const preset_name* find_preset(std::string_view name) {
  for (const preset_name& p : preset_table) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

const preset_name* preset_of_code(std::int32_t code) {
  for (const preset_name& p : preset_table) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

std::span<const value_name> modes() { return mode_table; }
std::span<const value_name> emphases() { return emphasis_table; }

// Accepts the name or the alias in any case, so "Joint-Stereo" finds the entry with value 1.
const value_name* find_value(std::span<const value_name> table, std::string_view name) {
  for (const value_name& v : table) {
    // The null test must come first, since a string_view cannot be built from a null pointer.
    if (same_letters(name, v.name) || (v.alias != nullptr && same_letters(name, v.alias)))
      return &v;
  }
  return nullptr;
}

const value_name* value_of(std::span<const value_name> table, int value) {
  for (const value_name& v : table) {
    if (v.value == value) return &v;
  }
  return nullptr;
}

// Gives "?" for a value outside the table, so the result can be printed without a null check.
const char* mode_name(int mode) {
  const value_name* v = value_of(mode_table, mode);
  return v != nullptr ? v->name : "?";
}

const char* emphasis_name(int emphasis) {
  const value_name* v = value_of(emphasis_table, emphasis);
  return v != nullptr ? v->name : "?";
}

// Lists main names in table order without aliases: modes with ", " give "stereo, joint, dual,
// mono".
std::string name_list(std::span<const value_name> table, std::string_view separator) {
  std::string s;
  for (const value_name& v : table) {
    if (!s.empty()) s += separator;
    s += v.name;
  }
  return s;
}

int kbps_of(int layer, int code) {
  if (layer < 1 || layer > 2 || code < 0 || code > last_bitrate_code) return 0;
  return kbps_rows[layer - 1][code];
}

int bitrate_code_of(int layer, int kbps) {
  for (int code = first_bitrate_code; code <= last_bitrate_code; ++code) {
    if (kbps_of(layer, code) == kbps) return code;
  }
  return 0;
}

// Does not check the layer: any value but 1 is treated as Layer II, here and in layer_numeral.
int samples_per_frame(int layer) { return layer == 1 ? 384 : 1152; }

const char* layer_numeral(int layer) { return layer == 1 ? "I" : "II"; }

}  // namespace mpaenc_names
