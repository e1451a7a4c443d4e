// SPDX-License-Identifier: BSD-2-Clause
// Settings validation: the general rules of MPEG-1 audio as this library
// supports them, the rules of each target format, and the five exported
// functions around the one checker.
#include "api/validation.h"

#include <cstdint>

#include "common/messages.h"
#include "common/tables.h"
#include "mpaenc/mpaenc.h"

namespace mpaenc {
namespace {

// The format of message `Code`, checked at compile time to exist.
template <std::int32_t Code>
constexpr const char* format_of() {
  // Being constexpr, the pointer can be tested by the static_assert, so a code without a format
  // breaks the build instead of handing a null format to the sink.
  constexpr const char* format = message_format(Code);
  static_assert(format != nullptr, "message code without a format");
  return format;
}

// Range test of a single field: compared without sign, so a negative value
// counts as too large.
constexpr bool outside(std::int32_t value, std::uint32_t low, std::uint32_t high) {
  // The cast turns -1 into 4294967295, which is above each upper limit used here, so one
  // comparison refuses negative and too large values alike.
  const auto v = static_cast<std::uint32_t>(value);
  return v < low || v > high;
}

// The bit rate in kbit/s that a message prints for `layer` and `code`. In
// report-all mode a format rule can meet a layer or code that the general
// rules have already refused; those print 0 rather than reading outside the
// table.
constexpr std::int32_t printed_kbps(std::int32_t layer, std::int32_t code) {
  // Layer 0 and code 0 are let through to the table; layer 5 or code -1 gives 0.
  if (outside(layer, 0, 3) || outside(code, 0, 14)) return 0;
  return bitrate_table[layer][code];
}

enum class rule_set : std::int32_t { none, vcd, svcd, dvd, dvb, micromv, dvhs, hdv };

// Codes not listed, among them 0 and 2, have no format rules, so a check with them ends after the
// general ones.
constexpr rule_set rules_of_preset(std::int32_t preset) {
  switch (preset) {
    case 1:
      return rule_set::vcd;
    case 3:
      return rule_set::svcd;
    case 4:
    case 13:
    case 14:
    case 15:
      return rule_set::dvd;
    case 8:
      return rule_set::dvb;
    case 9:
      return rule_set::micromv;
    case 10:
      return rule_set::dvhs;
    case 18:
    case 19:
      return rule_set::hdv;
    default:
      return rule_set::none;
  }
}

// One run of the checker: where messages go, whether to go on after a
// failure, and the first failing rule's code.
struct check_run {
  // Called without a null test, so whoever starts a run must pass a real function; silent_sink
  // serves when no output is wanted.
  mpaenc_printf sink;
  bool report_all;
  // 0 means no failure so far, which works because no rule has 0 as its result code.
  std::int32_t first_code;

  // Sends message `Code` with its values (each an int for its "%d").
  template <std::int32_t Code, typename... Values>
  void send(Values... values) const {
    // The values must agree in number and order with the placeholders of the format for Code.
    sink(format_of<Code>(), static_cast<int>(values)...);
  }

  // Notes a failure of the rule with result `code`; true when the check
  // stops here.
  bool failed(std::int32_t code) {
    // Later failures print their messages but leave the code alone: in report-all mode a rate of
    // 22050 with mode 7 sends messages 21 and 22 and results in 0x40009.
    if (first_code == 0) first_code = code;
    return !report_all;
  }
};

// General rules 1 .. 11. Returns true when the check stops.
bool apply_general_rules(check_run& run, const mpeg_a_settings& s, std::int32_t rate) {
  // The rate is tested first although its code is the highest of the group; the order of the
  // tests, not the size of the codes, decides which failure becomes the result.
  if (rate != 32000 && rate != 44100 && rate != 48000) {
    run.send<21>(rate);
    if (run.failed(0x40009)) return true;
  }
  if (outside(s.mode, 0, 3)) {
    run.send<22>(s.mode, 0, 3);
    if (run.failed(0x40000)) return true;
  }
  if (outside(s.layer, 1, 2)) {
    run.send<23>(s.layer);
    if (run.failed(0x40001)) return true;
  }
  if (outside(s.psy_model, 1, 2)) {
    run.send<24>(s.psy_model);
    if (run.failed(0x40002)) return true;
  }
  if (outside(s.bitrate_code, 1, 14)) {
    run.send<25>(s.bitrate_code, 1, 14);
    if (run.failed(0x40003)) return true;
  }
  // Layer, mode and bit rate combinations, compared with sign.
  if (s.layer == 1) {
    // Mode 3, the single channel, may go one code lower than the two-channel modes: code 3 passes
    // here and is refused for stereo.
    if (s.mode == 3) {
      if (s.bitrate_code <= 2) {
        run.send<25>(s.bitrate_code, 3, 14);
        if (run.failed(0x40003)) return true;
      }
    } else if (s.bitrate_code <= 3) {
      run.send<25>(s.bitrate_code, 4, 14);
      if (run.failed(0x40003)) return true;
    }
  } else if (s.mode != 3) {
    // Reached for Layer II, and in report-all mode also for a layer already refused. A single
    // channel skips this branch, so it may use each code from 1 to 14.
    if (s.bitrate_code <= 3) {
      run.send<25>(s.bitrate_code, 4, 14);
      if (run.failed(0x40003)) return true;
    }
    // Code 5 is a gap for two channels: 4 passes, and so do 6 .. 14.
    if (s.bitrate_code == 5) {
      run.send<25>(5, 6, 14);
      if (run.failed(0x40003)) return true;
    }
  }
  // The permitted values have a hole at 2, so a plain range test would not do.
  if (s.emphasis != 0 && s.emphasis != 1 && s.emphasis != 3) {
    run.send<26>(s.emphasis);
    if (run.failed(0x40004)) return true;
  }
  if (outside(s.private_bit, 0, 1)) {
    run.send<27>(s.private_bit);
    if (run.failed(0x40005)) return true;
  }
  if (outside(s.crc_state, 0, 1)) {
    run.send<28>(s.crc_state);
    if (run.failed(0x40006)) return true;
  }
  if (outside(s.copyright, 0, 1)) {
    run.send<29>(s.copyright);
    if (run.failed(0x40007)) return true;
  }
  if (outside(s.original, 0, 1)) {
    run.send<30>(s.original);
    if (run.failed(0x40008)) return true;
  }
  // False means only that the check goes on. In report-all mode it is returned after failures too,
  // and first_code then holds the first of them.
  return false;
}

// The format rules return nothing, as no further rules follow them; an early return merely ends
// the run, and the outcome is read from first_code.
void apply_vcd_rules(check_run& run, const mpeg_a_settings& s, std::int32_t rate) {
  if (s.layer != 2) {
    run.send<3>(s.layer);
    if (run.failed(0x200)) return;
  }
  if (s.mode != 0 && s.mode != 3) {
    run.send<4>();
    if (run.failed(0x201)) return;
  }
  if (s.bitrate_code != 11) {
    run.send<5>(printed_kbps(s.layer, s.bitrate_code));
    if (run.failed(0x202)) return;
  }
  if (rate != 44100) {
    run.send<6>(rate);
    if (run.failed(0x203)) return;
  }
}

void apply_svcd_rules(check_run& run, const mpeg_a_settings& s, std::int32_t rate) {
  if (s.layer != 2) {
    run.send<7>(s.layer);
    if (run.failed(0x1000)) return;
  }
  if (s.crc_state != 1) {
    run.send<8>();
    if (run.failed(0x1001)) return;
  }
  if (s.emphasis != 0) {
    run.send<9>();
    if (run.failed(0x1002)) return;
  }
  // A single channel has an upper limit as well, code 10, while two channels have only a lower
  // one. Both failures give 0x1003 and differ in their message.
  if (s.mode == 3) {
    if (outside(s.bitrate_code, 1, 10)) {
      run.send<10>(printed_kbps(s.layer, s.bitrate_code));
      if (run.failed(0x1003)) return;
    }
  } else if (s.bitrate_code <= 3) {
    // The general rules already refuse these codes for two channels, so this message appears only
    // in report-all mode.
    run.send<11>(printed_kbps(s.layer, s.bitrate_code));
    if (run.failed(0x1003)) return;
  }
  if (rate != 44100) {
    run.send<12>(rate);
    if (run.failed(0x1004)) return;
  }
}

// Takes the preset code as well as the settings, because the four codes that share these rules
// differ in how they treat dual channel.
void apply_dvd_rules(check_run& run, const mpeg_a_settings& s, std::int32_t preset,
                     std::int32_t rate) {
  if (s.layer != 2) {
    run.send<13>(s.layer);
    if (run.failed(0x8000)) return;
  }
  if (s.crc_state != 1) {
    run.send<14>();
    if (run.failed(0x8001)) return;
  }
  if (s.emphasis != 0) {
    run.send<15>();
    if (run.failed(0x8002)) return;
  }
  if (s.private_bit != 0) {
    run.send<16>(s.private_bit);
    if (run.failed(0x8003)) return;
  }
  // Alternatives in this order: dual channel under codes 4 and 13 skips the
  // bit rate test; under 14 and 15 it is tested like stereo.
  if (s.mode == 2 && (preset == 4 || preset == 13)) {
    run.send<18>();
    if (run.failed(0x8005)) return;
  } else if (s.mode == 3) {
    // Codes 1 .. 3 pass the general rules for a single channel and are refused here; 4 .. 10
    // remain.
    if (outside(s.bitrate_code, 4, 10)) {
      run.send<17>(printed_kbps(s.layer, s.bitrate_code));
      if (run.failed(0x8004)) return;
    }
  } else if (s.bitrate_code <= 3) {
    run.send<19>(printed_kbps(s.layer, s.bitrate_code));
    if (run.failed(0x8004)) return;
  }
  if (rate != 48000) {
    run.send<20>(rate);
    if (run.failed(0x8006)) return;
  }
}

void apply_dvb_rules(check_run& run, const mpeg_a_settings& s) {
  // The same range as general rule 3, so it can fail only in report-all mode, where the layer is
  // then reported a second time with this format's message.
  if (outside(s.layer, 1, 2)) {
    run.send<32>(s.layer);
    if (run.failed(0x12100)) return;
  }
  if (s.crc_state != 1) {
    run.send<33>();
    if (run.failed(0x12101)) return;
  }
  if (s.emphasis != 0) {
    run.send<34>();
    if (run.failed(0x12102)) return;
  }
}

void apply_micromv_rules(check_run& run, const mpeg_a_settings& s, std::int32_t rate) {
  if (s.layer != 2) {
    run.send<35>(s.layer);
    if (run.failed(0x13100)) return;
  }
  if (s.crc_state != 1) {
    run.send<36>();
    if (run.failed(0x13101)) return;
  }
  if (s.emphasis != 0) {
    run.send<37>();
    if (run.failed(0x13102)) return;
  }
  // The sampling rate comes before the bit rate here, so settings wrong in both give 0x13103 when
  // the check stops at the first failure.
  if (rate != 48000) {
    run.send<38>(rate);
    if (run.failed(0x13103)) return;
  }
  if (s.bitrate_code != 12) {
    run.send<39>(printed_kbps(s.layer, s.bitrate_code));
    if (run.failed(0x13104)) return;
  }
}

void apply_dvhs_rules(check_run& run, const mpeg_a_settings& s) {
  if (outside(s.layer, 1, 2)) {
    run.send<40>(s.layer);
    if (run.failed(0x14100)) return;
  }
  if (s.crc_state != 1) {
    run.send<41>();
    if (run.failed(0x14101)) return;
  }
  if (s.emphasis != 0) {
    run.send<42>();
    if (run.failed(0x14102)) return;
  }
  const std::int32_t code = s.bitrate_code;
  // With two channels the general rules have already refused 2, 3 and 5, so this adds only code 7;
  // for a single channel it removes all four.
  if (s.layer == 2 && (code == 2 || code == 3 || code == 5 || code == 7)) {
    run.send<43>(printed_kbps(2, code));  // applied to Layer II only
    if (run.failed(0x14103)) return;
  }
}

void apply_hdv_rules(check_run& run, const mpeg_a_settings& s, std::int32_t rate) {
  if (s.layer != 2) {
    run.send<44>(s.layer);
    if (run.failed(0x16100)) return;
  }
  if (s.crc_state != 1) {
    run.send<45>();
    if (run.failed(0x16101)) return;
  }
  if (s.emphasis != 0) {
    run.send<46>();
    if (run.failed(0x16102)) return;
  }
  if (rate != 48000) {
    run.send<47>(rate);
    if (run.failed(0x16103)) return;
  }
  // One exact code is required, the one that the HDV preset of mpegOutAudioDefaults fills in.
  if (s.bitrate_code != 14) {
    run.send<48>(printed_kbps(s.layer, s.bitrate_code));
    if (run.failed(0x16104)) return;
  }
}

}  // namespace

// Has the signature of a host sink, so code that sends messages can call its sink without asking
// whether there is one.
int MPAENC_CALL silent_sink(const char* /*format*/, ...) { return 0; }

// Never returns null. The lookup is asked on each call, before any rule has run, even if the
// settings then pass and nothing is printed.
mpaenc_printf find_error_sink(resource_lookup lookup) noexcept {
  if (lookup == nullptr) return &silent_sink;
  const mpaenc_function found = lookup(MPAENC_RESOURCE_ERR_PRINTF);
  // The lookup returns a generic function pointer; the host must supply a function that really has
  // the mpaenc_printf type, since it is called as such.
  return found != nullptr ? reinterpret_cast<mpaenc_printf>(found) : &silent_sink;
}

// Returns 0 when all applied rules pass, otherwise the code of the first that failed. The caller
// must pass a sink that is not null.
std::int32_t check_settings(const mpeg_a_settings* settings, std::int32_t preset,
                            std::int32_t sample_rate, std::int32_t options,
                            mpaenc_printf sink) noexcept {
  // Comes before the options are looked at, as no rule can run without settings.
  if (settings == nullptr) {
    sink(format_of<31>());
    return MPAENC_FAILED;
  }
  check_run run{sink, (options & MPAENC_CHECK_REPORT_ALL) != 0, 0};
  // In report-all mode this is never taken, so the format rules run even on settings that failed a
  // general rule; they must therefore cope with values outside the valid ranges, as printed_kbps
  // does.
  if (apply_general_rules(run, *settings, sample_rate)) return run.first_code;
  // mpegOutAudioNew takes this way out, so the preset it passes has no effect.
  if ((options & MPAENC_CHECK_GENERAL_ONLY) != 0) return run.first_code;
  switch (rules_of_preset(preset)) {
    case rule_set::vcd:
      apply_vcd_rules(run, *settings, sample_rate);
      break;
    case rule_set::svcd:
      apply_svcd_rules(run, *settings, sample_rate);
      break;
    case rule_set::dvd:
      apply_dvd_rules(run, *settings, preset, sample_rate);
      break;
    case rule_set::dvb:
      apply_dvb_rules(run, *settings);
      break;
    case rule_set::micromv:
      apply_micromv_rules(run, *settings, sample_rate);
      break;
    case rule_set::dvhs:
      apply_dvhs_rules(run, *settings);
      break;
    case rule_set::hdv:
      apply_hdv_rules(run, *settings, sample_rate);
      break;
    case rule_set::none:
      break;
  }
  // A general failure, met first, stays the result in report-all mode.
  return run.first_code;
}

}  // namespace mpaenc

extern "C" {

MPAENC_API int32_t MPAENC_CALL mpegOutAudioChkSettings(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t preset, int32_t sample_rate,
                                                       int32_t options) {
  return mpaenc::check_settings(settings, preset, sample_rate, options,
                                mpaenc::find_error_sink(lookup));
}

// Stops at the first failure and prints nothing, so the returned code is all the caller learns.
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckSettings(const mpeg_a_settings* settings,
                                                         int32_t preset, int32_t sample_rate) {
  return mpaenc::check_settings(settings, preset, sample_rate, 0, &mpaenc::silent_sink);
}

// Options of 0 mean that at most one message is sent, the one for the failure whose code is
// returned.
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckFirst(resource_lookup lookup,
                                                      const mpeg_a_settings* settings,
                                                      int32_t preset, int32_t sample_rate) {
  return mpaenc::check_settings(settings, preset, sample_rate, 0, mpaenc::find_error_sink(lookup));
}

MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckNext(void) { return 0; }

MPAENC_API const char* MPAENC_CALL mpegOutAudioGetLastErrString(void) { return ""; }

}  // extern "C"
