// SPDX-License-Identifier: BSD-2-Clause
// Scalar kernels of model 2 and the model's kernel sets.
#include "psycho/m2_kernels.h"

#include <cmath>
#include <cstdint>

#include "psycho/m2_tables.h"
#include "psycho/model2_state.h"

namespace mpaenc {

void m2_lines_scalar(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                     double (&c)[513]) {
  for (std::int32_t j = 0; j < 513; ++j) {
    m2_line(x, ages, e, c, j);
  }
}

// Works on values x[i0 + j] and their mirrors x[i0 + q - j] in each quarter. Butterfly 0 has no
// such mirror and must already have been done by m2_stages_with.
void m2_twiddle_scalar(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                       const double* cc1, const double* ss1, const double* cc3, const double* ss3) {
  for (std::int32_t j = 1; j < h; ++j) {
    m2_twiddle_one(x, i0, q, j, cc1[j], ss1[j], cc3[j], ss3[j]);
  }
  // At j = h the mirror i0 + q - h is i0 + h itself, since q = 2h, so this butterfly has four
  // values instead of eight. For width 8, h is 1: the loop above is empty and only this one runs.
  m2_root_two_butterfly(x, i0 + h, q);
}

void m2_spread_scalar(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                      double (&ecb)[64], double (&ct)[64]) {
  for (std::int32_t p = 0; p < 63; ++p) {
    double e_sum = 0.0;
    double c_sum = 0.0;
    // An empty run leaves both sums at 0.0, which m2_level accepts without dividing by it.
    for (std::int32_t k = st.m2_spread_first[p]; k < st.m2_spread_end[p]; ++k) {
      e_sum += st.m2_spread[p][k] * eb[k];
      c_sum += st.m2_spread[p][k] * cw[k];
    }
    ecb[p] = e_sum;
    ct[p] = c_sum;
  }
}

void m2_stages_scalar(const model2_state& st, double* x, std::int32_t n) {
  // For n = 16 no width reaches 32, so nothing runs here and the tail does the whole transform.
  hartley_stages(st, x, n, n, 32, &m2_twiddle_scalar);
}

void m2_tail_scalar(const model2_state& st, double* x, double* out, std::int32_t n) {
  // The start is held to n because a width above the transform size would make the twiddle offset
  // n_total / 4 - n / 4 negative.
  hartley_stages(st, x, n, n < 16 ? n : 16, 8, &m2_twiddle_scalar);
  for (std::int32_t is = 4; is <= n; is *= 4) {
    // For n = 16 the blocks start at 0, 8 and 12. Values 4 .. 7 are skipped: they come from the
    // width-8 block's upper half and need only the pairs below.
    for (std::int32_t i0 = is - 4; i0 < n; i0 += 2 * is) {
      const double x0 = x[i0];
      const double x1 = x[i0 + 1];
      const double x2 = x[i0 + 2];
      const double x3 = x[i0 + 3];
      x[i0] = x0 + x2;
      x[i0 + 1] = x1 + x3;
      x[i0 + 2] = x0 - x2;
      x[i0 + 3] = x1 - x3;
    }
  }
  for (std::int32_t i = 0; i <= n - 2; i += 2) {
    const double x0 = x[i];
    const double x1 = x[i + 1];
    x[i] = x0 + x1;
    x[i + 1] = x0 - x1;
  }
  for (std::int32_t i = 0; i < n; ++i) {
    out[i] = x[i];
  }
  // Bit reversal is its own inverse, so one exchange places both values; a pair listed twice would
  // be undone. For n = 8 the pairs are 1 with 4 and 3 with 6. The list fits only the size given to
  // hartley_setup, so n must be that size.
  for (std::int32_t p = 0; p < st.m2_swap_count; ++p) {
    const std::int32_t j = st.m2_swaps[p][0];
    const std::int32_t i = st.m2_swaps[p][1];
    const double keep = out[j];
    out[j] = out[i];
    out[i] = keep;
  }
}

void m2_window_scalar(const double (&w)[1024], const std::int16_t* history, double (&x)[1024]) {
  for (std::int32_t i = 0; i < 1024; ++i) {
    x[i] = w[i] * static_cast<double>(history[i]);
  }
}

void m2_transform_scalar(const model2_state& st, const double (&w)[1024],
                         const std::int16_t* history, double (&out)[1024]) {
  // The stages work in place, so the windowed copy keeps the history untouched and gives the tail
  // an input apart from out.
  double x[1024];
  m2_window_scalar(w, history, x);
  m2_stages_scalar(st, x, 1024);
  m2_tail_scalar(st, x, out, 1024);
}

void m2_part_sums_scalar(const model2_state& st, const double (&e)[513], const double (&c)[513],
                         double (&eb)[63], double (&cw)[63]) {
  for (std::int32_t p = 0; p < 63; ++p) {
    double energy = 0.0;
    double weighted = 0.0;
    // The last partition's end is read from m2_part_start[p + 1], so entries past the count must
    // not be looked up.
    if (p < st.m2_part_count) {
      for (std::int32_t j = st.m2_part_start[p]; j < st.m2_part_start[p + 1]; ++j) {
        energy += e[j];
        // Weighting by energy lets m2_level recover a mean: energies 3 and 1 with c of 0.2 and 0.6
        // give 4 and 1.2, hence 0.3 before spreading.
        weighted += e[j] * c[j];
      }
    }
    eb[p] = energy;
    cw[p] = weighted;
  }
}

namespace {

// On a tie or an unordered comparison both helpers return a, so the argument order is part of the
// result.
double max_of(double a, double b) { return a < b ? b : a; }
double min_of(double a, double b) { return b < a ? b : a; }

}  // namespace

// A ratio of 0.3 is listed as open, while 0.02 is clamped to 0.05 and takes the tonal factor at
// once. Entries of open and open_t from the returned count on are not written.
std::int32_t m2_levels_scalar(const model2_state& st, const double (&ecb)[64],
                              const double (&ct)[64], double (&nb)[63], std::int32_t (&open)[63],
                              double (&open_t)[63]) {
  std::int32_t count = 0;
  for (std::int32_t p = 0; p < 63; ++p) {
    m2_level(st, ecb, ct, p, nb, open, open_t, count);
  }
  return count;
}

void m2_thresholds_scalar(const model2_state& st, const double (&nb)[63], const double* quiet,
                          double* prev_thr, double (&thr)[513], bool layer1) {
  for (std::int32_t j = 0; j < 513; ++j) {
    const double t = max_of(nb[st.m2_partition[j]], quiet[j]);
    // Pre-echo control: no more than the previous threshold allows.
    thr[j] = layer1 ? max_of(min_of(t, prev_thr[j]), 0.00316 * t) : t;
    // Stored from t, not from the limited thr, and only after the old value was used. With t = 10
    // this keeps 320, so a next t of 1000 gives 320 in Layer I.
    prev_thr[j] = 32.0 * t;
  }
}

void m2_subbands_scalar(const double (&e)[513], const double (&thr)[513], double (&quotient)[32]) {
  for (std::int32_t s = 0; s < 32; ++s) {
    const std::int32_t first = 16 * s;
    double energy = 0.0;
    for (std::int32_t j = first; j <= first + 16; ++j) {
      energy += e[j];
    }
    if (energy < 0.5) {
      energy = 0.5;
    }
    // The smallest threshold stands for all 17 lines here, which is stricter than the sum: sixteen
    // thresholds of 2 and one of 1 give 17 instead of 33.
    if (s <= 12) {
      double smallest = thr[first];
      for (std::int32_t j = first + 1; j <= first + 16; ++j) {
        smallest = min_of(smallest, thr[j]);
      }
      smallest = min_of(smallest, m2_thr_ceiling);
      quotient[s] = energy / (17.0 * smallest);
    } else {
      double sum = 0.0;
      for (std::int32_t j = first; j <= first + 16; ++j) {
        sum += thr[j];
      }
      quotient[s] = energy / sum;
    }
  }
}

const m2_kernel_set m2_scalar_set = {.name = "scalar",
                                     .lines = &m2_lines_scalar,
                                     .twiddle = &m2_twiddle_scalar,
                                     .spread = &m2_spread_scalar,
                                     .stages = &m2_stages_scalar,
                                     .tail = &m2_tail_scalar,
                                     .window = &m2_window_scalar,
                                     .transform = &m2_transform_scalar,
                                     .part_sums = &m2_part_sums_scalar,
                                     .levels = &m2_levels_scalar,
                                     .thresholds = &m2_thresholds_scalar,
                                     .subbands = &m2_subbands_scalar};
#if defined(__x86_64__)
// The last three entries are the scalar kernels; mixing them in is possible because the kernels
// agree bit for bit.
const m2_kernel_set m2_sse2_set = {.name = "sse2",
                                   .lines = &m2_lines_sse2,
                                   .twiddle = &m2_twiddle_sse2,
                                   .spread = &m2_spread_sse2,
                                   .stages = &m2_stages_sse2,
                                   .tail = &m2_tail_sse2,
                                   .window = &m2_window_sse2,
                                   .transform = &m2_transform_sse2,
                                   .part_sums = &m2_part_sums_sse2,
                                   .levels = &m2_levels_scalar,
                                   .thresholds = &m2_thresholds_scalar,
                                   .subbands = &m2_subbands_scalar};
// Nothing here tests the processor; kernels_of does so through kernel_set_runs before handing out
// a record with this set.
const m2_kernel_set m2_avx2_set = {.name = "avx2",
                                   .lines = &m2_lines_avx2,
                                   .twiddle = &m2_twiddle_avx2,
                                   .spread = &m2_spread_avx2,
                                   .stages = &m2_stages_avx2,
                                   .tail = &m2_tail_avx2,
                                   .window = &m2_window_avx2,
                                   .transform = &m2_transform_avx2,
                                   .part_sums = &m2_part_sums_avx2,
                                   .levels = &m2_levels_avx2,
                                   .thresholds = &m2_thresholds_avx2,
                                   .subbands = &m2_subbands_avx2};
#endif

}  // namespace mpaenc
