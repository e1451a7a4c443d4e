/* SPDX-License-Identifier: BSD-2-Clause */
/* The signal of the pinned stream digests, in C99 that compiles as C++ as
 * well, so that the GoogleTest digests (tests/stream/digest_test.cpp) and the
 * portable C host (tests/platform/portable_host.c) encode the same samples.
 * Integer and basic double arithmetic only (each operation rounded to an IEEE
 * double), so the samples are the same bit for bit with every compiler, flag
 * set, C library and processor. */
#ifndef MPAENC_TESTS_DIGEST_SIGNAL_H
#define MPAENC_TESTS_DIGEST_SIGNAL_H

#include <stdint.h>

/* xorshift32 (shifts 13, 17, 5), as tests/support/xorshift.h. */
static uint32_t mpaenc_digest_next(uint32_t* state) {
  uint32_t s = *state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  *state = s;
  return s;
}

/* Uniform in [-1, 1]. */
static double mpaenc_digest_uniform(uint32_t* state) {
  return (double)mpaenc_digest_next(state) / 4294967295.0 * 2.0 - 1.0;
}

/* Held to the 16-bit range, then toward zero. */
static int16_t mpaenc_digest_clamp(double x) {
  const double v = x < -32768.0 ? -32768.0 : (x > 32767.0 ? 32767.0 : x);
  return (int16_t)v;
}

/* One second per channel (rate samples, interleaved into out, which holds
 * rate * channels values), in eighths that reach different parts of the
 * encoder: digital silence (the quiet threshold, index 62), a rising chirp
 * from a rotation oscillator over a noise floor (tonal and noise-like lines
 * across the whole band), a full-scale square wave (scale factor index 0 and
 * the largest quantiser steps), noise bursts with a hard attack, and a
 * section where both channels carry the same signal (joint stereo saves bits
 * there). */
static void mpaenc_digest_pcm(int channels, int rate, uint32_t seed, int16_t* out) {
  const int n = rate;
  uint32_t noise[2];
  double cx[2] = {0.0, 0.0}, cy[2] = {0.3, 0.25}; /* oscillator states */
  int i, ch;
  noise[0] = seed * 2654435761u + 11u;
  noise[1] = seed * 2246822519u + 5u;
  for (i = 0; i < n; ++i) {
    const int section = i * 8 / n; /* eight sections of an eighth of a second */
    for (ch = 0; ch < channels; ++ch) {
      const int src = section == 6 ? 0 : ch; /* section 6: both channels alike */
      /* Rotation step (2 sin(w/2), below 2 so the oscillator stays bounded)
       * from near 0 Hz up to about a third of the rate. */
      const double step = 0.005 + 1.7 * (double)i / (double)n * (src == 0 ? 1.0 : 0.8);
      double noise_floor, x = 0.0;
      cx[ch] += step * cy[ch];
      cy[ch] -= step * cx[ch];
      noise_floor = 0.02 * mpaenc_digest_uniform(&noise[src]);
      switch (section) {
        case 0:
          x = 0.0;
          break;
        case 1:
        case 2:
        case 6:
          x = cx[src == 0 ? 0 : ch] + noise_floor;
          break;
        case 3: { /* full-scale square, period 40 or 56 samples */
          const int period = src == 0 ? 40 : 56;
          x = (i % period) < period / 2 ? 1.0 : -1.0;
          break;
        }
        case 4: { /* bursts of loud noise every 1024 samples */
          const int on = (i / 1024) % 2 == 0;
          x = (on ? 0.7 : 0.003) * mpaenc_digest_uniform(&noise[src]) + 0.1 * cx[ch];
          break;
        }
        default:
          x = 0.5 * cx[ch] + 0.2 * mpaenc_digest_uniform(&noise[src]);
          break;
      }
      out[i * channels + ch] = mpaenc_digest_clamp(x * 32767.0);
    }
    if (section == 6 && channels == 2) cx[1] = cx[0], cy[1] = cy[0];
  }
}

#endif /* MPAENC_TESTS_DIGEST_SIGNAL_H */
