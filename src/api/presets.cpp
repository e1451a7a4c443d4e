// SPDX-License-Identifier: BSD-2-Clause
// mpegOutAudioDefaults: the preset codes and the settings each one fills.
#include <cstdint>

#include "mpaenc/mpaenc.h"

namespace mpaenc {
namespace {

// Maps a preset code to a constant row of values and writes a complete group of settings from it.
// The rows differ only in bit rate code, CRC state and description; mpegOutAudioDefaults sets the
// other fields alike for each code. The rows live as long as the program, so the description
// handed back needs no release.
struct preset_values {
  std::int32_t bitrate_code;
  std::int32_t crc_state;
  const char* description;
};

// The one row with the CRC off. Codes 0 and 2 select it by name and so return its description,
// while an unknown code gets the same values but a null result.
inline constexpr preset_values default_preset = {11, 0, "Default, MPEG-1 Audio"};
inline constexpr preset_values vcd_preset = {11, 1, "VCD, MPEG-1 Audio"};
inline constexpr preset_values svcd_preset = {11, 1, "SVCD, MPEG-1 Audio"};
inline constexpr preset_values dvd_preset = {11, 1, "DVD, MPEG-1 Audio"};
inline constexpr preset_values dvb_preset = {11, 1, "DVB, MPEG-1 Audio"};
inline constexpr preset_values mmv_preset = {12, 1, "MMV, MPEG-1 Audio"};
inline constexpr preset_values dvhs_preset = {11, 1, "DVHS, MPEG-1 Audio"};
inline constexpr preset_values hdv_preset = {14, 1, "HDV, MPEG-1 Audio"};

// The values of a preset code, or null for a code that names no preset.
const preset_values* find_preset(std::int32_t preset) {
  // The codes from 0x1000 up are known only here: rules_of_preset in the checker maps them to no
  // format, so 0x1001 fills the SVCD values but is later checked by the general rules alone.
  switch (preset) {
    case 0:
    case 2:
      return &default_preset;
    case 1:
    case 0x1000:
      return &vcd_preset;
    case 3:
    case 0x1001:
      return &svcd_preset;
    case 4:
    case 13:
    case 14:
    case 15:
    case 0x1010:
    case 0x1011:
    case 0x1012:
    case 0x1013:
      return &dvd_preset;
    case 8:
    case 0x1020:
      return &dvb_preset;
    case 9:
    case 0x1021:
      return &mmv_preset;
    case 10:
    case 0x1022:
      return &dvhs_preset;
    case 18:
    case 19:
    case 0x1030:
    case 0x1031:
      return &hdv_preset;
    default:
      return nullptr;
  }
}

}  // namespace
}  // namespace mpaenc

extern "C" MPAENC_API const char* MPAENC_CALL mpegOutAudioDefaults(mpeg_a_settings* settings,
                                                                   int32_t preset) {
  if (settings == nullptr) return nullptr;
  const mpaenc::preset_values* found = mpaenc::find_preset(preset);
  // A code that names no preset still leaves the default preset's values.
  const mpaenc::preset_values& values = found != nullptr ? *found : mpaenc::default_preset;
  settings->mode = 0;
  settings->layer = 2;
  settings->psy_model = 2;
  settings->bitrate_code = values.bitrate_code;
  settings->emphasis = 0;
  settings->private_bit = 0;
  settings->crc_state = values.crc_state;
  settings->copyright = 0;
  settings->original = 0;
  // Null has two causes: null settings, where nothing was written, or an unknown code, where the
  // default values were.
  return found != nullptr ? found->description : nullptr;
}
