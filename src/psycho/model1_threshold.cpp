// SPDX-License-Identifier: BSD-2-Clause
// Model 1's global masking threshold (ISO/IEC 11172-3 Annex D, step 6) and
// the minimum masking threshold of each subband (step 7).
//
// Each entry's threshold is a chain g <- 10 log10(10^(g/10) + 10^(term/10))
// over the maskers that reach it, tonal list first, then non-tonal, and last
// the threshold in quiet; every power is exp(0.230258509299 level). A masker
// takes the entries it reaches as the lanes of one exp and one log10 batch,
// so each entry's chain keeps the list order.
#include "psycho/model1_threshold.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>

#include "common/exact_math.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"

namespace mpaenc {

namespace {

constexpr double empty_level = model1_empty_level;

double power_argument(double level_db) { return model1_power_argument(level_db); }

// The masking function vf at distance dz Bark (-3 <= dz < 8) of a masker of level x.
double masking_function(double dz, double x) {
  if (dz < -1.0) return 17.0 * (dz + 1.0) - (0.4 * x + 6.0);
  if (dz < 0.0) return (0.4 * x + 6.0) * dz;
  if (dz < 1.0) return -17.0 * dz;
  return (1.0 - dz) * (17.0 - 0.15 * x) - 17.0;
}

// out[i] = k x[i] and out[i] = x[i] + out[i] over distinct arrays (so the
// loops run two lanes at a time).
void scaled(double* __restrict out, const double* __restrict x, std::int32_t n, double k) {
  for (std::int32_t i = 0; i < n; ++i) out[i] = k * x[i];
}

void added(double* __restrict out, const double* __restrict x, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) out[i] = x[i] + out[i];
}

// The reach of a masker at z Bark over the ordered entries.
m1_reach reach_of(const model1_state& st, double z) {
  const double* bark = st.m1_entry_bark;
  // Over entries in increasing Bark order dz only grows (a rounded
  // difference is monotonic), so each condition holds from one entry on.
  const auto first_where = [&](auto&& holds) {
    std::int32_t lo = 1;
    std::int32_t hi = st.m1_sorted_end;
    while (lo < hi) {
      const std::int32_t mid = lo + (hi - lo) / 2;
      if (holds(bark[mid] - z)) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  const std::int32_t lo = first_where([](double dz) { return dz >= -3.0; });
  const std::int32_t hi = std::max(lo, first_where([](double dz) { return !(dz < 8.0); }));
  std::int32_t i1 = lo;
  while (i1 < hi && bark[i1] - z < -1.0) ++i1;
  std::int32_t i2 = i1;
  while (i2 < hi && bark[i2] - z < 0.0) ++i2;
  std::int32_t i3 = i2;
  while (i3 < hi && bark[i3] - z < 1.0) ++i3;
  return {static_cast<std::int16_t>(lo), static_cast<std::int16_t>(i1),
          static_cast<std::int16_t>(i2), static_cast<std::int16_t>(i3),
          static_cast<std::int16_t>(hi)};
}

// The ordered entries that the maskers so far reached: lo .. hi - 1 (none
// while lo == hi), all of them when whole.
struct reached_span {
  std::int32_t lo;
  std::int32_t hi;
  bool whole;
};

// One analysis's walk over its maskers, and the lanes of its current one.
struct masker_walk {
  const line_record* lr;
  double* g;
  std::int32_t next;   // line of the next masker; < 0 when none is left
  std::int32_t noise;  // head of the non-tonal list, walked after the tonal one
  bool in_noise;
  reached_span span;
  // The current masker's lanes: the run of ordered entries from lo, then
  // the entries in extra; held lanes a .. b - 1 of the run and the extras.
  std::int32_t lo;
  std::int32_t run;
  std::int32_t extras;
  std::int32_t a;
  std::int32_t b;
  std::int32_t* extra;
  double* term;
  double* held;
};

void start_walk(const model1_state& st, masker_walk& w, const m1_threshold_job& job,
                std::int32_t* extra) {
  w.lr = job.lr;
  w.g = job.g;
  w.next = job.tonal;
  w.noise = job.noise;
  w.in_noise = false;
  if (w.next < 0) {
    w.next = job.noise;
    w.in_noise = true;
  }
  w.span = {0, 0, true};
  w.extra = extra;
  for (std::int32_t e = 1; e < st.table_size; ++e) job.g[e] = empty_level;
}

// The lanes of w's next masker (tonal or non-tonal) at arg: the terms'
// arguments; returns their number. Steps w on to the masker after it.
std::int32_t masker_terms(const model1_state& st, masker_walk& w, double* arg) {
  const std::int32_t t = w.next;
  const double weight = w.in_noise ? 0.175 : 0.275;
  const double offset = w.in_noise ? 2.025 : 6.025;
  w.next = w.lr[t].link;
  if (w.next < 0 && !w.in_noise) {
    w.next = w.noise;
    w.in_noise = true;
  }
  const std::int32_t entry = st.line_records[t].table_index;
  const m1_reach& r = st.m1_reach_of[entry];
  const double* bark = st.m1_entry_bark;
  const double x = w.lr[t].level;
  const double z = bark[entry];
  const double index_level = x - weight * z - offset;
  const std::int32_t run = r.hi - r.lo;
  std::int32_t extras = 0;
  for (std::int32_t e = st.m1_sorted_end; e < st.table_size; ++e) {
    const double dz = bark[e] - z;
    if (dz >= -3.0 && dz < 8.0) w.extra[extras++] = e;
  }
  w.lo = r.lo;
  w.run = run;
  w.extras = extras;
  w.term = arg;
  // Each branch of the masking function covers consecutive lanes of the
  // run: its expression in a loop of its own, the factors formed from x once
  // (the same doubles the function forms at each call).
  double* __restrict term = arg;
  const double* __restrict eb = bark + r.lo;
  const std::int32_t i1 = r.minus1 - r.lo;
  const std::int32_t i2 = r.zero - r.lo;
  const std::int32_t i3 = r.plus1 - r.lo;
  const double rise = 0.4 * x + 6.0;
  const double fall = 17.0 - 0.15 * x;
  for (std::int32_t i = 0; i < i1; ++i) {
    term[i] = power_argument(index_level + (17.0 * ((eb[i] - z) + 1.0) - rise));
  }
  for (std::int32_t i = i1; i < i2; ++i) {
    term[i] = power_argument(index_level + rise * (eb[i] - z));
  }
  for (std::int32_t i = i2; i < i3; ++i) {
    term[i] = power_argument(index_level + -17.0 * (eb[i] - z));
  }
  for (std::int32_t i = i3; i < run; ++i) {
    term[i] = power_argument(index_level + ((1.0 - (eb[i] - z)) * fall - 17.0));
  }
  for (std::int32_t i = 0; i < extras; ++i) {
    term[run + i] = power_argument(index_level + masking_function(bark[w.extra[i]] - z, x));
  }
  return run + extras;
}

// The held thresholds' arguments of w's current lanes at arg, but for the
// lanes of the run still at -200 dB while the entries reached so far are one
// span (outside it no masker reached an entry yet); returns their number.
// Adds the run to the span.
std::int32_t masker_held(masker_walk& w, double* arg) {
  const std::int32_t run = w.run;
  std::int32_t a = 0;
  std::int32_t b = run;
  if (w.span.whole) {
    a = std::clamp(w.span.lo - w.lo, 0, run);
    b = std::clamp(w.span.hi - w.lo, a, run);
  }
  w.a = a;
  w.b = b;
  w.held = arg;
  scaled(arg, w.g + w.lo + a, b - a, power_argument(1.0));
  double* held_extra = arg + (b - a);
  for (std::int32_t i = 0; i < w.extras; ++i) held_extra[i] = power_argument(w.g[w.extra[i]]);
  if (run > 0) {
    reached_span& sp = w.span;
    if (sp.lo == sp.hi) {
      sp = {w.lo, w.lo + run, sp.whole};
    } else {
      sp.whole = sp.whole && w.lo <= sp.hi && w.lo + run >= sp.lo;
      sp.lo = std::min(sp.lo, w.lo);
      sp.hi = std::max(sp.hi, w.lo + run);
    }
  }
  return (b - a) + w.extras;
}

// The terms' powers (in place) plus the held powers: a lane still at -200 dB
// takes the floor's power, the double exp gives there.
void masker_sums(const model1_state& st, const masker_walk& w) {
  double* term = w.term;
  const double* held = w.held;
  const double floor = st.m1_floor_power;
  for (std::int32_t i = 0; i < w.a; ++i) term[i] = floor + term[i];
  added(term + w.a, held, w.b - w.a);
  for (std::int32_t i = w.b; i < w.run; ++i) term[i] = floor + term[i];
  const double* held_extra = held + (w.b - w.a);
  for (std::int32_t i = 0; i < w.extras; ++i) term[w.run + i] = held_extra[i] + term[w.run + i];
}

void masker_store(const masker_walk& w) {
  scaled(w.g + w.lo, w.term, w.run, 10.0);
  for (std::int32_t i = 0; i < w.extras; ++i) w.g[w.extra[i]] = 10.0 * w.term[w.run + i];
}

}  // namespace

void model1_threshold_setup(model1_state& st) {
  for (std::int32_t i = 0; i < st.table_size; ++i) {
    st.m1_reach_of[i] = reach_of(st, st.m1_entry_bark[i]);
  }
  for (std::int32_t l = 0; l < 2; ++l) {
    for (std::int32_t i = 0; i < st.table_size; ++i) {
      st.m1_quiet_floor_db[l][i] = 10.0 * std::log10(st.m1_quiet_power[l][i] + st.m1_floor_power);
    }
  }
  // The entries each subband's minimum runs over; which they are does not
  // depend on the thresholds.
  const std::int32_t last = st.table_size - 1;
  for (std::int32_t w = 0; w < 2; ++w) {
    const std::int32_t width = w == 0 ? 8 : 16;
    std::int32_t j = 1;
    for (std::int32_t s = 0; s < 32; ++s) {
      if (j >= last) {
        st.m1_subband_first[w][s] = -1;
        st.m1_subband_end[w][s] = -1;
        continue;
      }
      st.m1_subband_first[w][s] = static_cast<std::int16_t>(j);
      while (j < st.table_size && st.threshold_table[j].fft_line / width == s) ++j;
      st.m1_subband_end[w][s] = static_cast<std::int16_t>(j);
    }
  }
}

void model1_thresholds(model1_state& st, bool lowered, const m1_threshold_job* jobs,
                       std::int32_t count) {
  assert(count >= 1 && count <= 2);
  const exact_math_kernels& math = *st.m1_math;
  std::int32_t extra_lanes[2][134];
  masker_walk walks[2];
  for (std::int32_t j = 0; j < count; ++j) start_walk(st, walks[j], jobs[j], extra_lanes[j]);
  // Step by step the next masker of every analysis that has one left: the
  // terms of all, then the held thresholds of all through one exp, their
  // sums through one log10. Each entry's chain takes its own analysis's
  // maskers in list order.
  double* arg = st.m1_scratch;
  for (;;) {
    masker_walk* step[2];
    std::int32_t stepping = 0;
    std::int32_t lanes = 0;
    for (std::int32_t j = 0; j < count; ++j) {
      if (walks[j].next < 0) continue;
      step[stepping++] = &walks[j];
      lanes += masker_terms(st, walks[j], arg + lanes);
    }
    if (stepping == 0) break;
    if (lanes == 0) continue;
    std::int32_t held = 0;
    for (std::int32_t j = 0; j < stepping; ++j) held += masker_held(*step[j], arg + lanes + held);
    math.exp_n(arg, arg, lanes + held);
    for (std::int32_t j = 0; j < stepping; ++j) masker_sums(st, *step[j]);
    math.log10_n(arg, arg, lanes);
    for (std::int32_t j = 0; j < stepping; ++j) masker_store(*step[j]);
  }
  // Each entry's threshold in quiet added last: its power is a constant of
  // the set-up, and so is the sum for an entry still at -200 dB.
  const std::int32_t l = lowered ? 1 : 0;
  const double* quiet_power = st.m1_quiet_power[l];
  const double* quiet_floor = st.m1_quiet_floor_db[l];
  // The lanes of each analysis: the ordered entries its maskers reached
  // (all of them when those are not one span: one still at -200 dB takes the
  // floor's power and so the constant), then the entries after them.
  const std::int32_t sorted_end = st.m1_sorted_end;
  const std::int32_t extras = st.table_size - sorted_end;
  std::int32_t lo[2];
  std::int32_t hi[2];
  std::int32_t at[2];
  std::int32_t rest = 0;
  for (std::int32_t j = 0; j < count; ++j) {
    const reached_span& sp = walks[j].span;
    lo[j] = sp.whole ? sp.lo : 1;
    hi[j] = sp.whole ? sp.hi : sorted_end;
    if (lo[j] == hi[j]) lo[j] = hi[j] = 1;
    at[j] = rest;
    const double* g = jobs[j].g;
    scaled(arg + rest, g + lo[j], hi[j] - lo[j], power_argument(1.0));
    rest += hi[j] - lo[j];
    scaled(arg + rest, g + sorted_end, extras, power_argument(1.0));
    rest += extras;
  }
  math.exp_n(arg, arg, rest);
  for (std::int32_t j = 0; j < count; ++j) {
    const std::int32_t n = hi[j] - lo[j];
    added(arg + at[j], quiet_power + lo[j], n);
    added(arg + at[j] + n, quiet_power + sorted_end, extras);
  }
  math.log10_n(arg, arg, rest);
  for (std::int32_t j = 0; j < count; ++j) {
    double* g = jobs[j].g;
    const std::int32_t n = hi[j] - lo[j];
    for (std::int32_t e = 1; e < lo[j]; ++e) g[e] = quiet_floor[e];
    scaled(g + lo[j], arg + at[j], n, 10.0);
    for (std::int32_t e = hi[j]; e < sorted_end; ++e) g[e] = quiet_floor[e];
    scaled(g + sorted_end, arg + at[j] + n, extras, 10.0);
  }
}

void model1_min_thresholds_of(const model1_state& st, const double* g, const model1_layout& lay,
                              std::int32_t count, double* thr) {
  assert(lay.line_width == 8 || lay.line_width == 16);
  assert(count <= 32);
  const std::int32_t w = lay.line_width == 8 ? 0 : 1;
  const double quiet_last = st.threshold_table[st.table_size - 1].abs_threshold;
  for (std::int32_t s = 0; s < count; ++s) {
    const std::int32_t first = st.m1_subband_first[w][s];
    if (first < 0) {
      thr[s] = quiet_last;
      continue;
    }
    double m = g[first];
    for (std::int32_t j = first; j < st.m1_subband_end[w][s]; ++j) m = std::min(m, g[j]);
    thr[s] = m;
  }
}

void model1_min_thresholds(const model1_state& st, const model1_layout& lay, std::int32_t count,
                           double* thr) {
  model1_min_thresholds_of(st, st.global_threshold, lay, count, thr);
}

}  // namespace mpaenc
