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

constexpr double empty_level = -200.0;

double power_argument(double level_db) { return 0.230258509299 * level_db; }

// The masking function vf at distance dz Bark (-3 <= dz < 8) of a masker of level x.
double masking_function(double dz, double x) {
  if (dz < -1.0) return 17.0 * (dz + 1.0) - (0.4 * x + 6.0);
  if (dz < 0.0) return (0.4 * x + 6.0) * dz;
  if (dz < 1.0) return -17.0 * dz;
  return (1.0 - dz) * (17.0 - 0.15 * x) - 17.0;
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

// One masker's term added into the running threshold g[e] of every entry e
// it reaches: g <- db_sum(g, term). A lane still at -200 dB (no masker
// reached it yet) takes the floor's power, the double exp gives there,
// without a call; the others' powers go through the exp of the terms.
void add_masker(model1_state& st, const line_record* lr, double* g, reached_span& span,
                std::int32_t t, double weight, double offset) {
  const exact_math_kernels& math = *st.m1_math;
  const std::int32_t entry = st.line_records[t].table_index;
  const m1_reach& r = st.m1_reach_of[entry];
  const double* bark = st.m1_entry_bark;
  const double x = lr[t].level;
  const double z = bark[entry];
  const double index_level = x - weight * z - offset;
  const std::int32_t run = r.hi - r.lo;
  std::int32_t* extra = st.m1_lane_entry;
  std::int32_t extras = 0;
  for (std::int32_t e = st.m1_sorted_end; e < st.table_size; ++e) {
    const double dz = bark[e] - z;
    if (dz >= -3.0 && dz < 8.0) extra[extras++] = e;
  }
  const std::int32_t n = run + extras;
  if (n == 0) return;
  // The terms' arguments go to arg[0 .. n - 1], the held thresholds' that
  // are not -200 dB after them, both through one exp. Each branch of the
  // masking function covers consecutive lanes of the run: its expression in
  // a loop of its own, the factors formed from x once (the same doubles the
  // function forms at each call).
  double* arg = st.m1_scratch;
  double* term = arg;
  double* held = arg + n;
  const double* eb = bark + r.lo;
  double* ge = g + r.lo;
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
    term[run + i] = power_argument(index_level + masking_function(bark[extra[i]] - z, x));
  }
  // Of the run, lanes a .. b - 1 lie within the entries that earlier
  // maskers reached, when those are one span; the lanes outside it are
  // still at -200 dB. Otherwise every lane's power goes through exp.
  std::int32_t a = 0;
  std::int32_t b = run;
  if (span.whole) {
    a = std::clamp(span.lo - r.lo, 0, run);
    b = std::clamp(span.hi - r.lo, a, run);
  }
  for (std::int32_t i = a; i < b; ++i) held[i - a] = power_argument(ge[i]);
  double* held_extra = held + (b - a);
  for (std::int32_t i = 0; i < extras; ++i) held_extra[i] = power_argument(g[extra[i]]);
  math.exp_n(arg, arg, n + (b - a) + extras);
  const double floor = st.m1_floor_power;
  for (std::int32_t i = 0; i < a; ++i) term[i] = floor + term[i];
  for (std::int32_t i = a; i < b; ++i) term[i] = held[i - a] + term[i];
  for (std::int32_t i = b; i < run; ++i) term[i] = floor + term[i];
  for (std::int32_t i = 0; i < extras; ++i) term[run + i] = held_extra[i] + term[run + i];
  // The span after this masker.
  if (run > 0) {
    if (span.lo == span.hi) {
      span.lo = r.lo;
      span.hi = r.hi;
    } else {
      span.whole = span.whole && r.lo <= span.hi && r.hi >= span.lo;
      span.lo = std::min<std::int32_t>(span.lo, r.lo);
      span.hi = std::max<std::int32_t>(span.hi, r.hi);
    }
  }
  math.log10_n(arg, arg, n);
  for (std::int32_t i = 0; i < run; ++i) ge[i] = 10.0 * term[i];
  for (std::int32_t i = 0; i < extras; ++i) g[extra[i]] = 10.0 * term[run + i];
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

void model1_threshold_of(model1_state& st, bool lowered, const line_record* lr, std::int32_t tonal,
                         std::int32_t noise) {
  double* g = st.global_threshold;
  for (std::int32_t e = 1; e < st.table_size; ++e) g[e] = empty_level;
  reached_span span{0, 0, true};
  for (std::int32_t t = tonal; t >= 0; t = lr[t].link) {
    add_masker(st, lr, g, span, t, 0.275, 6.025);
  }
  for (std::int32_t t = noise; t >= 0; t = lr[t].link) {
    add_masker(st, lr, g, span, t, 0.175, 2.025);
  }
  // Each entry's threshold in quiet added last: its power is a constant of
  // the set-up, and so is the sum for an entry still at -200 dB.
  const std::int32_t l = lowered ? 1 : 0;
  const double* quiet_power = st.m1_quiet_power[l];
  const double* quiet_floor = st.m1_quiet_floor_db[l];
  double* arg = st.m1_scratch;
  std::int32_t* lane = st.m1_lane_entry;
  std::int32_t rest = 0;
  for (std::int32_t e = 1; e < st.table_size; ++e) {
    arg[rest] = power_argument(g[e]);
    lane[rest] = e;
    rest += g[e] != empty_level ? 1 : 0;
  }
  st.m1_math->exp_n(arg, arg, rest);
  for (std::int32_t i = 0; i < rest; ++i) arg[i] = quiet_power[lane[i]] + arg[i];
  st.m1_math->log10_n(arg, arg, rest);
  for (std::int32_t e = 1; e < st.table_size; ++e) {
    if (g[e] == empty_level) g[e] = quiet_floor[e];
  }
  for (std::int32_t i = 0; i < rest; ++i) g[lane[i]] = 10.0 * arg[i];
}

void model1_min_thresholds(const model1_state& st, const model1_layout& lay, std::int32_t count,
                           double* thr) {
  assert(lay.line_width == 8 || lay.line_width == 16);
  assert(count <= 32);
  const std::int32_t w = lay.line_width == 8 ? 0 : 1;
  const double* g = st.global_threshold;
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

}  // namespace mpaenc
