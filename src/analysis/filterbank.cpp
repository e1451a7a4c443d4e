// Polyphase analysis filterbank of Annex C of ISO/IEC 11172-3: windowing of
// the last 512 samples, folding into 32 values, and a fast 32-point cosine
// transform in place of the 32 x 64 matrixing.
#include "analysis/filterbank.h"

#include <cassert>
#include <cmath>
#include <cstring>

#include "alloc/alloc_tables.h"
#include "analysis/filterbank_kernels.h"
#include "analysis/filterbank_state.h"
#include "common/encoder.h"
#include "common/tables.h"

namespace mpaenc {

namespace {

// The 5-bit bit reversal of i (0 .. 31).
std::int32_t reverse5(std::int32_t i) {
  std::int32_t r = 0;
  for (std::int32_t bit = 0; bit < 5; ++bit) {
    r = (r << 1) | ((i >> bit) & 1);
  }
  return r;
}

// The 4-bit bit reversal of i (0 .. 15).
std::int32_t reverse4(std::int32_t i) {
  std::int32_t r = 0;
  for (std::int32_t bit = 0; bit < 4; ++bit) {
    r = (r << 1) | ((i >> bit) & 1);
  }
  return r;
}

void build_tables(filterbank_state& fb, alloc_constants& ac) {
  fb.fb_tables_ready = 1;
  // pi/64 as the double given, not derived from a pi constant, so the table
  // has the same bits whichever header supplies pi.
  const double pi_64 = 0.04908738521234052;
  for (std::int32_t i = 0; i < 32; ++i) {
    fb.fb_cos[i] = std::cos(static_cast<double>(i) * pi_64);
  }
  std::int32_t count = 0;
  for (std::int32_t i = 1; i <= 30; ++i) {
    const std::int32_t j = reverse5(i);
    if (i < j) {
      fb.fb_swaps[count][0] = j;
      fb.fb_swaps[count][1] = i;
      ++count;
    }
  }
  fb.fb_swap_count = count;
  for (std::int32_t m = 0; m < 8; ++m) {
    fb.fb_twiddle_order[m] = reverse4(m);
  }
  fb.fb_twiddle_order[8] = -1;
  for (std::int32_t i = 0; i < 64; ++i) {
    ac.scale_reciprocal[i] = 1.0 / scalefactor_table[i];
  }
  for (std::int32_t n = 0; n < 512; ++n) {
    fb.fb_window[n] = analysis_window[511 - n] * 3.0517578125e-05;
  }
}

// The 4-bit bit reversals of 0 .. 7 (fb_twiddle_order holds the same), as a
// constant so that every index of a stage is known when it is compiled.
constexpr std::int32_t twiddle_order[8] = {0, 8, 4, 12, 2, 10, 6, 14};

// Two doubles side by side, each lane with its own IEEE operations: the
// network below runs on two independent inputs at once (two consecutive
// blocks of one channel), lane by lane the same arithmetic as on one double.
typedef double double_pair __attribute__((vector_size(16)));

// One stage of the butterfly network for group half-width v (16, 8, 4, 2).
// A template on v, so the compiler knows every index; the arithmetic and its
// order are those of the network. T is double or double_pair.
template <typename T, std::int32_t v>
void cosine_stage(const double* c, T (&s)[32]) {
  constexpr std::int32_t w = 2 * v;
  constexpr std::int32_t h = v / 2;
  std::int32_t m = 0;
  for (std::int32_t g = 0; g < 32; g += w, ++m) {
    const std::int32_t t = twiddle_order[m];
    const std::int32_t i2 = g + h;
    const double a = c[h + t];
    const double b = c[32 - h - t];
    const T A = s[g];
    const T B = s[32 - i2];
    const T G = s[i2];
    const T K = s[32 - i2 - h];
    const T H = b * B + a * G;
    const T F = a * B - b * G;
    s[32 - i2] = A - H;
    s[g] = A + H;
    s[i2] = K + F;
    s[32 - i2 - h] = K - F;
  }
  if constexpr (v > 2) {
    m = 0;
    for (std::int32_t g = 0; g < 32; g += w, ++m) {
      const std::int32_t t = twiddle_order[m];
      const double P = c[v + 2 * t];
      const double Q = c[32 - v - 2 * t];
      for (std::int32_t l = 1; l <= h - 1; ++l) {
        const T I = s[32 - v - g + l];
        const T K = s[g + v - l];
        const T G = s[g + l];
        const T O = s[32 - l - g];
        const T L = Q * I + P * K;
        const T J = P * I - Q * K;
        s[32 - v - g + l] = G - L;
        s[g + l] = G + L;
        s[g + v - l] = -O - J;
        s[32 - l - g] = O - J;
      }
    }
  }
}

// The 5-bit bit reversals of 0 .. 31: the order in which the butterfly
// network leaves its outputs (fb_swaps holds the same reorder as pairs).
constexpr std::int32_t output_order[32] = {0,  16, 8,  24, 4,  20, 12, 28, 2,  18, 10,
                                           26, 6,  22, 14, 30, 1,  17, 9,  25, 5,  21,
                                           13, 29, 3,  19, 11, 27, 7,  23, 15, 31};

// A split-radix style butterfly network over the cosine table c, in place;
// it leaves S[k] = sum over n of s[n] cos((2k + 1) n pi / 64) in s at
// output_order[k]. Each butterfly reads all its inputs before it writes.
template <typename T>
void cosine_network(const double* c, T (&s)[32]) {
  const T u = s[16] * 0.7071067811865476;
  s[16] = s[0] - u;
  s[0] = s[0] + u;

  cosine_stage<T, 16>(c, s);
  cosine_stage<T, 8>(c, s);
  cosine_stage<T, 4>(c, s);
  cosine_stage<T, 2>(c, s);
}

// out[k] = sum over n of s[n] cos((2k + 1) n pi / 64): the network in place
// in s, then the bit-reversal reorder as the copy into out.
void fast_cosine_transform(const filterbank_state& fb, double (&s)[32], double (&out)[32]) {
  cosine_network(fb.fb_cos, s);
  for (std::int32_t k = 0; k < 32; ++k) {
    out[k] = s[output_order[k]];
  }
}

}  // namespace

void fb_window_and_fold_scalar(const double* h, const double (&w)[512], double (&s)[32]) {
  double p[512];
  for (std::int32_t n = 0; n < 512; ++n) {
    p[n] = h[n] * w[n];
  }
  double y0 = 0.0;
  for (std::int32_t m = 0; m < 512; m += 64) {
    y0 += p[47 + m];
  }
  s[0] = y0;
  for (std::int32_t j = 0; j <= 15; ++j) {
    double sum = 0.0;
    for (std::int32_t m = 0; m < 512; m += 64) {
      sum += p[63 - j + m] + p[31 + j + m];
    }
    s[16 - j] = sum;
  }
  for (std::int32_t k = 0; k <= 14; ++k) {
    double sum = 0.0;
    for (std::int32_t m = 0; m < 512; m += 64) {
      sum += p[30 - k + m] - p[k + m];
    }
    s[17 + k] = sum;
  }
}

namespace {

// Moves channel ch's window up by 32 samples, the 32 at `in` as doubles its
// newest, and returns the window's first value.
const double* take_samples(filterbank_state& fb, std::int32_t ch, const std::int16_t* in) {
  double* const h = fb.fb_history[ch];
  std::int32_t start = fb.fb_history_start[ch] + 32;
  if (start > 1024 - 512) {
    std::memmove(&h[0], &h[start], 480 * sizeof(double));
    start = 0;
  }
  fb.fb_history_start[ch] = start;
  for (std::int32_t i = 0; i < 32; ++i) {
    h[start + 480 + i] = static_cast<double>(in[i]);
  }
  return h + start;
}

constexpr fb_kernel_set scalar_set = {"scalar", &fb_window_and_fold_scalar};
#if defined(__x86_64__)
constexpr fb_kernel_set avx2_set = {"avx2", &fb_window_and_fold_avx2};
constexpr const fb_kernel_set* built_sets[] = {&scalar_set, &avx2_set};
#else
constexpr const fb_kernel_set* built_sets[] = {&scalar_set};
#endif

// The built sets this processor runs: a prefix of built_sets.
std::int32_t runnable_count() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? 2 : 1;
#else
  return 1;
#endif
}

}  // namespace

const fb_kernel_set& fb_scalar_kernels() { return scalar_set; }

const fb_kernel_set* const* fb_available_kernels(std::int32_t& count) {
  count = runnable_count();
  return built_sets;
}

const fb_kernel_set& fb_best_kernels() { return *built_sets[runnable_count() - 1]; }

void filterbank_setup(mpeg_a_encoder& enc) {
  enc.fb.fb_kernels = &fb_best_kernels();
  if (enc.fb.fb_tables_ready == 0) {
    build_tables(enc.fb, enc.alloc);
  }
  install_alloc_constants(enc.alloc, enc.settings);
  std::memset(enc.fb.fb_history, 0, sizeof enc.fb.fb_history);
  enc.fb.fb_history_start[0] = 0;
  enc.fb.fb_history_start[1] = 0;
}

void filterbank_block(filterbank_state& fb, const std::int16_t*& cursor, std::int32_t ch,
                      double (&out)[32]) {
  assert(ch == 0 || ch == 1);
  const double* const h = take_samples(fb, ch, cursor);
  cursor += 32;

  double s[32];
  fb.fb_kernels->window_and_fold(h, fb.fb_window, s);
  fast_cosine_transform(fb, s, out);
}

void filterbank_block_pair(filterbank_state& fb, const std::int16_t*& cursor, std::int32_t ch,
                           double (&first)[32], double (&second)[32]) {
  assert(ch == 0 || ch == 1);
  double s0[32];
  double s1[32];
  fb.fb_kernels->window_and_fold(take_samples(fb, ch, cursor), fb.fb_window, s0);
  fb.fb_kernels->window_and_fold(take_samples(fb, ch, cursor + 32), fb.fb_window, s1);
  cursor += 64;

  double_pair s[32];
  for (std::int32_t k = 0; k < 32; ++k) {
    s[k] = double_pair{s0[k], s1[k]};
  }
  cosine_network(fb.fb_cos, s);
  for (std::int32_t k = 0; k < 32; ++k) {
    first[k] = s[output_order[k]][0];
    second[k] = s[output_order[k]][1];
  }
}

void filterbank_use_kernels(filterbank_state& fb, const fb_kernel_set& kernels) {
  fb.fb_kernels = &kernels;
}

}  // namespace mpaenc
