// SPDX-License-Identifier: BSD-2-Clause
// State of the polyphase analysis filterbank, kept in the instance.
#pragma once

#include <cstdint>

namespace mpaenc {

struct fb_kernel_set;

// Values of a channel's history buffer: room for the 512 of a window and 48
// blocks more, so that the newest values move to the front once every 48
// blocks (and runs of four blocks always fit after the window).
inline constexpr std::int32_t fb_history_length = 2048;

struct filterbank_state {
  const fb_kernel_set* fb_kernels;  // installed by filterbank_setup (filterbank_kernels.h)
  std::int32_t fb_tables_ready;     // 1 once the tables below are built
  double fb_window[512];            // C[511 - n] / 32768
  double fb_window_mirror[512];     // fb_window last first: [511 - n] is fb_window[n]
  double fb_cos[32];                // cos(i * pi / 64)
  // Per channel: the 16-bit input values as doubles (exact), converted once
  // as they arrive rather than at every window. The 512 of the current
  // window, oldest first, start at fb_history_start; each block's samples go
  // after them, and the window moves up by 32 until it reaches the end, when
  // its newest 480 values move down to the front.
  double fb_history[2][fb_history_length];
  // The same values mirrored: fb_history_mirror[ch][fb_history_length - 1 - i]
  // is fb_history[ch][i], for kernels that read runs of the history last
  // first.
  double fb_history_mirror[2][fb_history_length];
  std::int32_t fb_history_start[2];
};

}  // namespace mpaenc
