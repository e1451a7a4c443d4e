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
