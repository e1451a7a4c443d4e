// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for presets, validation, creation and release: arbitrary
// settings records, preset codes, sampling rates and options go through
// mpegOutAudioDefaults, the five checking functions, mpegOutAudioNew and
// mpegOutAudioFree, with a recording host as error sink and allocator.
//
// Besides the sanitizers' findings it checks: the general rules against an
// independent statement of them; that the three checking entry points agree;
// the number and codes of the messages; that report-all mode keeps the first
// failing code; that mpegOutAudioNew creates an instance exactly when the
// general rules pass and the allocator gives memory, with one allocation, one
// release and the documented lookup order.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "mpaenc/mpaenc.h"
#include "support/recording_host.h"

namespace {

using mpaenc::fuzz::fuzz_input;
using mpaenc::test::recording_host;

// The first failing general rule's result code, or 0: the rules of MPEG-1
// audio as the library accepts them, written out here independently.
std::int32_t general_rules(const mpeg_a_settings& s, std::int32_t rate) {
  const auto outside = [](std::int32_t v, std::uint32_t lo, std::uint32_t hi) {
    const auto u = static_cast<std::uint32_t>(v);
    return u < lo || u > hi;
  };
  if (rate != 32000 && rate != 44100 && rate != 48000) return 0x40009;
  if (outside(s.mode, 0, 3)) return 0x40000;
  if (outside(s.layer, 1, 2)) return 0x40001;
  if (outside(s.psy_model, 1, 2)) return 0x40002;
  if (outside(s.bitrate_code, 1, 14)) return 0x40003;
  if (s.layer == 1) {
    if (s.bitrate_code <= (s.mode == 3 ? 2 : 3)) return 0x40003;
  } else if (s.mode != 3 && (s.bitrate_code <= 3 || s.bitrate_code == 5)) {
    return 0x40003;
  }
  if (s.emphasis != 0 && s.emphasis != 1 && s.emphasis != 3) return 0x40004;
  if (outside(s.private_bit, 0, 1)) return 0x40005;
  if (outside(s.crc_state, 0, 1)) return 0x40006;
  if (outside(s.copyright, 0, 1)) return 0x40007;
  if (outside(s.original, 0, 1)) return 0x40008;
  return 0;
}

// The message code ("Annn") of a general result code.
int general_message(std::int32_t code) {
  static constexpr int by_code[] = {22, 23, 24, 25, 26, 27, 28, 29, 30, 21};
  return by_code[code - 0x40000];
}

// Whether `code` is one of the format rule codes that `preset` selects.
bool is_format_code(std::int32_t preset, std::int32_t code) {
  const auto in = [code](std::int32_t lo, std::int32_t hi) { return code >= lo && code <= hi; };
  switch (preset) {
    case 1:
      return in(0x200, 0x203);
    case 3:
      return in(0x1000, 0x1004);
    case 4:
    case 13:
    case 14:
    case 15:
      return in(0x8000, 0x8006);
    case 8:
      return in(0x12100, 0x12102);
    case 9:
      return in(0x13100, 0x13104);
    case 10:
      return in(0x14100, 0x14103);
    case 18:
    case 19:
      return in(0x16100, 0x16104);
    default:
      return false;
  }
}

// The number n of a message text "Annn:...", or -1 when it does not start so.
int message_code(const std::string& text) {
  if (text.size() < 5 || text[0] != 'A' || text[4] != ':') return -1;
  int n = 0;
  for (int i = 1; i <= 3; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

std::int32_t field(fuzz_input& in) {
  // Mostly small values near the valid ranges, sometimes any 32-bit value.
  const std::uint8_t b = in.byte();
  if (b >= 0xF0) return in.i32();
  return static_cast<std::int32_t>(b % 18) - 2;
}

std::int32_t preset_code(fuzz_input& in) {
  const std::uint8_t b = in.byte();
  if (b < 0xC0) return static_cast<std::int32_t>(b % 24) - 2;
  if (b < 0xF0) return 0x1000 + (b & 0x3F);
  return in.i32();
}

std::int32_t sample_rate(fuzz_input& in) {
  static constexpr std::int32_t rates[] = {32000, 44100, 48000, 22050, 0, 48001, -48000, 96000};
  const std::uint8_t b = in.byte();
  if (b < 0xE0) return rates[b % 8];
  return in.i32();
}

std::vector<std::string> error_texts(const recording_host& host) {
  return host.texts(MPAENC_RESOURCE_ERR_PRINTF);
}

// Checks one call of mpegOutAudioChkSettings against the oracle.
std::int32_t check_once(recording_host& host, const mpeg_a_settings* s, std::int32_t preset,
                        std::int32_t rate, std::int32_t options) {
  host.clear_records();
  const std::int32_t result = mpegOutAudioChkSettings(host.lookup(), s, preset, rate, options);
  const std::vector<std::string> texts = error_texts(host);
  MPAENC_FUZZ_CHECK(host.allocations == 0 && host.deallocations == 0);
  for (const std::string& t : texts) MPAENC_FUZZ_CHECK(message_code(t) >= 3);
  for (const std::string& t : host.lookups) MPAENC_FUZZ_CHECK(t == MPAENC_RESOURCE_ERR_PRINTF);
  if (s == nullptr) {
    MPAENC_FUZZ_CHECK(result == 2);
    MPAENC_FUZZ_CHECK(texts.size() == 1 && message_code(texts[0]) == 31);
    return result;
  }
  const std::int32_t general = general_rules(*s, rate);
  const bool report_all = (options & 2) != 0;
  if (general != 0) {
    MPAENC_FUZZ_CHECK(result == general);
    MPAENC_FUZZ_CHECK(!texts.empty() && message_code(texts[0]) == general_message(general));
    if (!report_all) MPAENC_FUZZ_CHECK(texts.size() == 1);
  } else if ((options & 1) != 0) {
    MPAENC_FUZZ_CHECK(result == 0 && texts.empty());
  } else {
    MPAENC_FUZZ_CHECK(result == 0 || is_format_code(preset, result));
    MPAENC_FUZZ_CHECK((result == 0) == texts.empty());
    if (!report_all) MPAENC_FUZZ_CHECK(texts.size() <= 1);
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  recording_host host;

  // The record: from a preset, or field by field, or both.
  mpeg_a_settings s{};
  const std::uint8_t how = in.byte();
  if ((how & 1) != 0) {
    const std::int32_t fill = preset_code(in);
    mpeg_a_settings fresh;
    std::memset(&fresh, 0x5A, sizeof fresh);
    const char* description = mpegOutAudioDefaults(&fresh, fill);
    mpeg_a_settings defaults;
    MPAENC_FUZZ_CHECK(mpegOutAudioDefaults(&defaults, 0) != nullptr);
    if (description == nullptr) {
      MPAENC_FUZZ_CHECK(std::memcmp(&fresh, &defaults, sizeof fresh) == 0);
    } else {
      MPAENC_FUZZ_CHECK(std::strlen(description) < 4096);
    }
    MPAENC_FUZZ_CHECK(mpegOutAudioDefaults(nullptr, fill) == nullptr);
    s = fresh;
  }
  if ((how & 2) != 0 || (how & 1) == 0) {
    std::int32_t* const fields[] = {&s.mode,         &s.layer,     &s.psy_model,
                                    &s.bitrate_code, &s.emphasis,  &s.private_bit,
                                    &s.crc_state,    &s.copyright, &s.original};
    for (std::int32_t* f : fields) {
      const std::uint8_t keep = in.byte();
      if ((how & 1) == 0 || keep >= 0xC0) *f = field(in);
    }
  }
  const mpeg_a_settings* settings = (how & 0x80) != 0 ? nullptr : &s;
  const std::int32_t preset = preset_code(in);
  const std::int32_t rate = sample_rate(in);
  const std::uint8_t option_byte = in.byte();
  const std::int32_t options = option_byte >= 0xF8 ? in.i32() : (option_byte & 3);

  // The three entry points and the options.
  const std::int32_t first = check_once(host, settings, preset, rate, options);
  const std::int32_t plain = check_once(host, settings, preset, rate, 0);
  const std::vector<std::string> plain_texts = error_texts(host);
  if ((options & 1) == 0) MPAENC_FUZZ_CHECK(first == plain);
  check_once(host, settings, preset, rate, options | 2);
  check_once(host, settings, preset, rate, 1);

  host.clear_records();
  MPAENC_FUZZ_CHECK(mpegOutAudioCheckFirst(host.lookup(), settings, preset, rate) == plain);
  MPAENC_FUZZ_CHECK(error_texts(host) == plain_texts);
  host.clear_records();
  MPAENC_FUZZ_CHECK(mpegOutAudioCheckSettings(settings, preset, rate) == plain);
  MPAENC_FUZZ_CHECK(host.lookups.empty() && host.messages.empty());
  // A null lookup: the same result, silently.
  MPAENC_FUZZ_CHECK(mpegOutAudioChkSettings(nullptr, settings, preset, rate, options) == first);
  MPAENC_FUZZ_CHECK(mpegOutAudioCheckFirst(nullptr, settings, preset, rate) == plain);
  MPAENC_FUZZ_CHECK(mpegOutAudioCheckNext() == 0);
  const char* last = mpegOutAudioGetLastErrString();
  MPAENC_FUZZ_CHECK(last != nullptr && last[0] == '\0');

  // Creation and release.
  const std::uint8_t host_byte = in.byte();
  const bool null_lookup = (host_byte & 1) != 0;
  static constexpr const char* names[] = {MPAENC_RESOURCE_MALLOC,     MPAENC_RESOURCE_FREE,
                                          MPAENC_RESOURCE_ERR_PRINTF, MPAENC_RESOURCE_PRG_PRINTF,
                                          MPAENC_RESOURCE_WRN_PRINTF, MPAENC_RESOURCE_INF_PRINTF};
  for (int i = 0; i < 6; ++i) {
    if ((host_byte & (2 << i)) != 0) host.leave_out(names[i]);
  }
  const bool host_malloc = (host_byte & 2) == 0;
  const bool host_free = (host_byte & 4) == 0;
  host.fail_allocations = host_malloc && (in.byte() & 7) == 0;
  host.clear_records();
  const std::int32_t unused_1 = in.i32();
  const std::int32_t unused_2 = in.i32();
  mpeg_a_encoder* enc =
      mpegOutAudioNew(null_lookup ? nullptr : host.lookup(), settings, unused_1, unused_2, rate);
  const bool valid = settings != nullptr && general_rules(*settings, rate) == 0;
  if (null_lookup) {
    MPAENC_FUZZ_CHECK((enc != nullptr) == valid);
    MPAENC_FUZZ_CHECK(host.lookups.empty() && host.messages.empty());
  } else {
    MPAENC_FUZZ_CHECK((enc != nullptr) == (valid && !host.fail_allocations));
    MPAENC_FUZZ_CHECK(host.allocations == (valid && host_malloc ? 1 : 0));
    std::vector<std::string> expected_lookups{MPAENC_RESOURCE_ERR_PRINTF};
    if (valid) {
      expected_lookups.emplace_back(MPAENC_RESOURCE_MALLOC);
      if (enc != nullptr) {
        for (int i = 1; i < 6; ++i) expected_lookups.emplace_back(names[i]);
      }
    } else {
      // Refused settings: the general check's one message, nothing else.
      MPAENC_FUZZ_CHECK(host.messages.size() ==
                        ((host_byte & 8) == 0 ? std::size_t{1} : std::size_t{0}));
    }
    MPAENC_FUZZ_CHECK(host.lookups == expected_lookups);
    if (valid) MPAENC_FUZZ_CHECK(host.messages.empty());
  }
  host.clear_records();
  mpegOutAudioFree(enc);
  mpegOutAudioFree(nullptr);
  if (!null_lookup) {
    MPAENC_FUZZ_CHECK(host.deallocations == (enc != nullptr && host_free ? 1 : 0));
    MPAENC_FUZZ_CHECK(host.lookups.empty() && host.messages.empty());
    if (host_malloc && host_free) MPAENC_FUZZ_CHECK(host.live_blocks() == 0);
  }
  return 0;
}
