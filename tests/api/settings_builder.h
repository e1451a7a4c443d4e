// SPDX-License-Identifier: BSD-2-Clause
// Settings records for the interface tests: a preset's values with a few
// fields changed, written as preset_settings(1).layer(1).
#pragma once

#include <cstdint>

#include "mpaenc/mpaenc.h"

namespace mpaenc::test {

struct settings_builder {
  mpeg_a_settings s;

  settings_builder& mode(std::int32_t v) { return s.mode = v, *this; }
  settings_builder& layer(std::int32_t v) { return s.layer = v, *this; }
  settings_builder& psy_model(std::int32_t v) { return s.psy_model = v, *this; }
  settings_builder& bitrate_code(std::int32_t v) { return s.bitrate_code = v, *this; }
  settings_builder& emphasis(std::int32_t v) { return s.emphasis = v, *this; }
  settings_builder& private_bit(std::int32_t v) { return s.private_bit = v, *this; }
  settings_builder& crc_state(std::int32_t v) { return s.crc_state = v, *this; }
  settings_builder& copyright(std::int32_t v) { return s.copyright = v, *this; }
  settings_builder& original(std::int32_t v) { return s.original = v, *this; }
  operator mpeg_a_settings() const { return s; }  // NOLINT: reads as a record
};

// The values mpegOutAudioDefaults fills for `preset`.
inline settings_builder preset_settings(std::int32_t preset) {
  settings_builder b{};
  (void)mpegOutAudioDefaults(&b.s, preset);
  return b;
}

}  // namespace mpaenc::test
