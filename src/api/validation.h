// SPDX-License-Identifier: BSD-2-Clause
// The settings checker behind mpegOutAudioChkSettings and its wrappers, and
// the silent sink that stands in for an absent message sink.
#pragma once

#include <cstdint>

#include "mpaenc/mpaenc.h"

namespace mpaenc {

// A sink that formats nothing and returns 0.
int MPAENC_CALL silent_sink(const char* format, ...);

// The error sink a validating function uses: lookup("err_printf") when
// lookup is non-null and returns non-null, otherwise silent_sink. Calls the
// lookup exactly once when it is non-null.
[[nodiscard]] mpaenc_printf find_error_sink(resource_lookup lookup) noexcept;

// Applies the general rules and, unless options has MPAENC_CHECK_GENERAL_ONLY,
// the format rules that `preset` selects to `settings` and `sample_rate` (Hz).
// Each failing rule sends its message to `sink`; without
// MPAENC_CHECK_REPORT_ALL the first failure ends the check. Returns 0, the
// code of the first failing rule, or 2 (after "A031:") for null settings.
// Reads nothing but its arguments and keeps nothing.
[[nodiscard]] std::int32_t check_settings(const mpeg_a_settings* settings, std::int32_t preset,
                                          std::int32_t sample_rate, std::int32_t options,
                                          mpaenc_printf sink) noexcept;

// Results above this value come from a general rule; mpegOutAudioNew refuses
// only those.
inline constexpr std::int32_t last_format_code = 0x1ffff;

}  // namespace mpaenc
