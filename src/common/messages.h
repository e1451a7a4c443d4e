// SPDX-License-Identifier: BSD-2-Clause
// Every message the library sends, by code: the format that goes to the
// host's sink together with its values. The library builds no text itself.
#pragma once

#include <cstdint>

namespace mpaenc {

struct message_entry {
  std::int32_t code;   // n of "Annn:"
  const char* format;  // begins with its code and a colon
};

// Message codes belong to the interface and are never renumbered.
inline constexpr message_entry message_table[] = {
    {1, "A001:Unknown audio sampling rate"},
    {2, "A002:Could not write to audio file"},
    // Settings validation: VCD rules.
    {3, "A003:Invalid audio layer (%d) for VCD, should be 2"},
    {4, "A004:Invalid audio mode for VCD, should be stereo or mono"},
    {5, "A005:Invalid audio bitrate (%d kbps) for VCD, should be 224 kbps"},
    {6, "A006:Invalid audio sample rate (%d) for VCD, should be 44100"},
    // SVCD rules.
    {7, "A007:Invalid audio layer (%d) for SVCD, should be 2"},
    {8, "A008:Invalid audio CRC state (disabled) for SVCD, should be enabled"},
    {9, "A009:Invalid audio emphasis for SVCD, should be none"},
    {10, "A010:Invalid mono audio bitrate (%d kbps) for SVCD, range is 32 kbps .. 192 kbps"},
    {11, "A011:Invalid audio bitrate (%d kbps) for SVCD, range is 64 kbps .. 384 kbps"},
    {12, "A012:Invalid audio sample rate (%d) for SVCD, should be 44100"},
    // DVD rules.
    {13, "A013:Invalid audio layer (%d) for DVD, should be 2"},
    {14, "A014:Invalid audio CRC state (disabled) for DVD, should be enabled"},
    {15, "A015:Invalid audio emphasis for DVD, should be none"},
    {16, "A016:Invalid private bit setting (%d) for DVD, should be 0"},
    {17, "A017:Invalid mono audio bitrate (%d kbps) for DVD, range is 64 kbps .. 192 kbps"},
    {18, "A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono"},
    {19, "A019:Invalid audio bitrate (%d kbps) for DVD, range is 64 kbps .. 384 kbps"},
    {20, "A020:Invalid audio sample rate (%d) for DVD, should be 48000"},
    // General rules.
    {21, "A021:Invalid audio sample rate (%d), should be 32000, 44100 or 48000"},
    {22, "A022:Invalid audio mode (%d), range is %d .. %d"},
    {23, "A023:Invalid audio layer (%d), range is 1 .. 2"},
    {24, "A024:Invalid audio psychoacoustic model (%d), range is 1 .. 2"},
    {25, "A025:Invalid audio bitrate code (%d), range is %d .. %d"},
    {26, "A026:Invalid audio emphasis (%d), should be 0, 1 or 3"},
    {27, "A027:Invalid audio private bit (%d), range is 0 .. 1"},
    {28, "A028:Invalid audio CRC state (%d), range is 0 .. 1"},
    {29, "A029:Invalid audio copyright setting (%d), range is 0 .. 1"},
    {30, "A030:Invalid audio original setting (%d), range is 0 .. 1"},
    // A null settings pointer.
    {31, "A031:Invalid mpeg_a_settings parameter"},
    // DVB rules.
    {32, "A032:Invalid audio layer (%d) for DVB, should be 1 or 2"},
    {33, "A033:Invalid audio CRC state (disabled) for DVB, should be enabled"},
    {34, "A034:Invalid audio emphasis for DVB, should be none"},
    // MicroMV rules.
    {35, "A035:Invalid audio layer (%d) for MicroMV, should be 2"},
    {36, "A036:Invalid audio CRC state (disabled) for MicroMV, should be enabled"},
    {37, "A037:Invalid audio emphasis for MicroMV, should be none"},
    {38, "A038:Invalid audio sample rate (%d) for MicroMV, should be 48000"},
    {39, "A039:Invalid audio bitrate (%d kbps) for MicroMV, should be 256 kbps"},
    // DVHS rules.
    {40, "A040:Invalid audio layer (%d) for DVHS, should be 1 or 2"},
    {41, "A041:Invalid audio CRC state (disabled) for DVHS, should be enabled"},
    {42, "A042:Invalid audio emphasis for DVHS, should be none"},
    {43, "A043:Invalid audio bitrate (%d kbps) for DVHS, must not be 48, 56, 80 or 112 kbps"},
    // HDV rules.
    {44, "A044:Invalid audio layer (%d) for HDV, should be 2"},
    {45, "A045:Invalid audio CRC state (disabled) for HDV, should be enabled"},
    {46, "A046:Invalid audio emphasis for HDV, should be none"},
    {47, "A047:Invalid audio sample rate (%d) for HDV, should be 48000"},
    {48, "A048:Invalid audio bitrate (%d kbps) for HDV, should be 384 kbps"},
};

// The format of message `code`, or null for a code that has none.
constexpr const char* message_format(std::int32_t code) {
  for (const message_entry& m : message_table) {
    if (m.code == code) return m.format;
  }
  return nullptr;
}

// Information lines (no code), sent to inf_printf.
inline constexpr const char* sent_bits_format = "Sent %ld bits = %ld slots plus %ld\n";
inline constexpr const char* no_frame_format = "Avg slots/frame = no frame encoded";
inline constexpr const char* avg_slots_format =
    "Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.";

}  // namespace mpaenc
