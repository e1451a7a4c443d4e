// SPDX-License-Identifier: BSD-2-Clause
// Psychoacoustic model 1 of ISO/IEC 11172-3 Annex D: set-up and the per-frame
// analysis that turns a channel's samples into signal-to-mask ratios.
#include "psycho/model1.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>

#include "alloc/coding_params.h"
#include "common/exact_math.h"
#include "common/tables.h"
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"
#include "psycho/model1_steps.h"
#include "psycho/model1_tables.h"
#include "psycho/model1_threshold.h"
#include "psycho/model1_tonal.h"

namespace mpaenc {

namespace {

double power_argument(double level_db) { return model1_power_argument(level_db); }
// 10^(x/10) as the model computes it.
double power_of(double level_db) { return std::exp(power_argument(level_db)); }

// power_of(level) for line k: the power stored by model1_line_levels when
// the line still has the level it was stored for, else computed. The stored
// value came from the same call with the same argument, so both are equal.
double stored_power(const double* line_power, const double* power_level, std::int32_t k,
                    double level) {
  const double stored = line_power[k];
  return stored != 0.0 && power_level[k] == level ? stored : power_of(level);
}

// power_of out of line, for the rare lines whose power was not stored.
[[gnu::noinline, gnu::cold]] double cold_power_of(double level_db) { return power_of(level_db); }

constexpr double empty_level = model1_empty_level;
constexpr std::int32_t no_list = -100;

// One analysis's lines: the state's own or those held in m1_held.
struct lines_view {
  line_record* lr;
  double* line_power;
  double* power_level;
  std::int32_t* tonal_list;
  std::int32_t* noise_list;
};

lines_view own_lines(model1_state& st) {
  return {st.line_records, st.m1_line_power, st.m1_power_level, &st.tonal_list, &st.noise_list};
}

lines_view held_lines(model1_state& st) {
  m1_held_lines& h = st.m1_held;
  return {h.line_records, h.line_power, h.power_level, &h.tonal_list, &h.noise_list};
}

struct table_choice {
  const threshold_entry* table;
  std::int32_t size;
  const std::int32_t* edges;
  std::int32_t count;
};

// By layer (0 = Layer I, 1 = Layer II) and sample_rate_index.
constexpr table_choice table_choices[2][3] = {
    {
        {threshold_table_l1_44, std::size(threshold_table_l1_44), band_edges_l1_44,
         std::size(band_edges_l1_44)},
        {threshold_table_l1_48, std::size(threshold_table_l1_48), band_edges_l1_48,
         std::size(band_edges_l1_48)},
        {threshold_table_l1_32, std::size(threshold_table_l1_32), band_edges_l1_32,
         std::size(band_edges_l1_32)},
    },
    {
        {threshold_table_l2_44, std::size(threshold_table_l2_44), band_edges_l2_44,
         std::size(band_edges_l2_44)},
        {threshold_table_l2_48, std::size(threshold_table_l2_48), band_edges_l2_48,
         std::size(band_edges_l2_48)},
        {threshold_table_l2_32, std::size(threshold_table_l2_32), band_edges_l2_32,
         std::size(band_edges_l2_32)},
    },
};

// Line k's entry comes from the state's own records whichever lines are
// analysed: the line map is the set-up's, not an analysis's.
double bark_of(const model1_state& st, std::int32_t k) {
  return st.threshold_table[st.line_records[k].table_index].bark;
}

double quiet_of(const model1_state& st, std::int32_t k) {
  return st.threshold_table[st.line_records[k].table_index].abs_threshold;
}

// Removes every component of a list whose level lies below the threshold in
// quiet at its line. A removed component keeps its own link.
void remove_inaudible(const model1_state& st, line_record* lr, std::int32_t& head) {
  std::int32_t kept = -1;
  for (std::int32_t k = head; k >= 0;) {
    const std::int32_t next = lr[k].link;
    if (lr[k].level < quiet_of(st, k)) {
      lr[k].kind = line_unmarked;
      lr[k].level = empty_level;
      if (kept < 0) {
        head = next;
      } else {
        lr[kept].link = next;
      }
    } else {
      kept = k;
    }
    k = next;
  }
}

}  // namespace

void model1_setup(model1_state& st, std::int32_t layer, std::int32_t sample_rate_index,
                  const m1_kernel_set& kernels, const exact_math_kernels& math) {
  assert(sample_rate_index >= 0 && sample_rate_index < 3);
  const model1_layout& lay = layer == 1 ? model1_layer1_layout : model1_layer2_layout;
  const std::int32_t n = lay.fft_size;
  const std::int32_t m = lay.stages;

  st.m1_kernels = &kernels;
  st.m1_math = &math;

  for (std::int32_t l = 0; l < m; ++l) {
    const double le1 = static_cast<double>((1 << (m - l)) / 2);
    st.m1_twiddle[l][0] = std::cos(model1_pi / le1);
    st.m1_twiddle[l][1] = std::sin(-model1_pi / le1);
  }
  // Each stage's recurrence from u = 1, with the operations the butterflies
  // of the transform would apply between their values of j.
  for (std::int32_t l = 0; l < m - 1; ++l) {
    const std::int32_t le1 = n >> (l + 1);
    const double wr = st.m1_twiddle[l][0];
    const double wi = st.m1_twiddle[l][1];
    double ur = 1.0;
    double ui = 0.0;
    for (std::int32_t j = 0; j < le1; ++j) {
      st.m1_u_re[n - (n >> l) + j] = ur;
      st.m1_u_im[n - (n >> l) + j] = ui;
      const double next_r = ur * wr - ui * wi;
      const double next_i = ui * wr + ur * wi;
      ur = next_r;
      ui = next_i;
    }
  }

  for (std::int32_t i = 0; i < n; ++i) {
    std::int32_t r = 0;
    for (std::int32_t b = 0; b < m; ++b) r |= ((i >> b) & 1) << (m - 1 - b);
    st.m1_bitrev[i] = r;
  }
  for (std::int32_t k = 0; k < n / 2; ++k) st.m1_line_pair[k] = st.m1_bitrev[k] / 2;
  // The transform writes only the energies below N/2.
  std::fill(std::begin(st.m1_energy), std::end(st.m1_energy), 0.0);

  const double d = n == 1024 ? 0.006135923151542559 : 0.012271846303085117;
  const double e = n == 1024 ? 0.00048828125 : 0.0009765625;
  for (std::int32_t i = 0; i < n; ++i) {
    st.m1_hann[i] = (1.0 - std::cos(static_cast<double>(i) * d)) * 1.632993161855452 * e;
  }

  const table_choice& tc = table_choices[layer == 1 ? 0 : 1][sample_rate_index];
  model1_use_table(st, tc.table, tc.size, tc.edges, tc.count);

  // Lines above the table stand for entry 0. They are cleared here too, so a
  // repeated set-up for another table leaves no entry of the old one behind.
  for (line_record& lr : st.line_records) lr.table_index = 0;
  for (std::int32_t i = 1; i < st.table_size; ++i) {
    for (std::int32_t j = st.threshold_table[i - 1].fft_line; j <= st.threshold_table[i].fft_line;
         ++j) {
      st.line_records[j].table_index = i;
    }
  }
  // The held lines carry the same map, so a step on them reads it from the
  // records it walks.
  for (std::int32_t k = 0; k < model1_line_count; ++k) {
    st.m1_held.line_records[k].table_index = st.line_records[k].table_index;
  }

  for (auto& row : st.m1_history) std::fill(std::begin(row), std::end(row), 0.0);
  st.m1_offset[0] = 256;
  st.m1_offset[1] = 256;
  st.tonal_list = -1;
  st.noise_list = -1;
  for (auto& row : st.m1_landed) std::fill(std::begin(row), std::end(row), false);
}

void model1_use_table(model1_state& st, const threshold_entry* table, std::int32_t size,
                      const std::int32_t* edges, std::int32_t count) {
  assert(size >= 2 && size <= 134);
  st.threshold_table = table;
  st.table_size = size;
  st.band_edges = edges;
  st.band_count = count;
  // Entries 1 .. m1_sorted_end - 1 are in increasing Bark order (all but
  // the last, zero entry in the standard's tables).
  st.m1_sorted_end = 2;
  while (st.m1_sorted_end < size &&
         table[st.m1_sorted_end].bark >= table[st.m1_sorted_end - 1].bark) {
    ++st.m1_sorted_end;
  }
  for (std::int32_t i = 0; i < size; ++i) st.m1_entry_bark[i] = table[i].bark;
  // Powers that every analysis would compute from the same arguments.
  st.m1_floor_power = power_of(empty_level);
  for (std::int32_t i = 0; i < st.table_size; ++i) {
    const double quiet = st.threshold_table[i].abs_threshold;
    st.m1_quiet_power[0][i] = power_of(quiet);
    st.m1_quiet_power[1][i] = power_of(quiet - 12.0);
  }
  model1_threshold_setup(st);
}

// The transform's input is the last `kept` samples of the channel's previous
// frame followed by the first fft_size - kept of this one; only the last
// kept samples of a frame are read again, so only they go into the history.
static_assert(model1_layer1_layout.history - model1_layer1_layout.read_distance == 192 &&
              model1_layer1_layout.take >= model1_layer1_layout.fft_size - 192);
static_assert(model1_layer2_layout.history - model1_layer2_layout.read_distance == 192 &&
              model1_layer2_layout.take >= model1_layer2_layout.fft_size - 192);

void model1_take_input(model1_state& st, const model1_layout& lay, std::int32_t ch,
                       const std::int16_t* samples) {
  double* hist = st.m1_history[ch];
  const std::int32_t h = lay.history;
  const std::int32_t off = st.m1_offset[ch];
  const std::int32_t kept = h - lay.read_distance;
  assert(off >= 0 && off < h && lay.take <= h && kept <= lay.take);
  // Each run of positions wraps at most once (every start lies below h and
  // every count is at most h), so it is two pieces of consecutive positions.
  const std::int32_t read_start = (off + lay.read_distance) % h;
  const std::int32_t first_read = std::min(kept, h - read_start);
  for (std::int32_t i = 0; i < first_read; ++i) {
    st.m1_fft_input[i] = hist[read_start + i] * st.m1_hann[i];
  }
  for (std::int32_t i = first_read; i < kept; ++i) {
    st.m1_fft_input[i] = hist[read_start + i - h] * st.m1_hann[i];
  }
  for (std::int32_t i = kept; i < lay.fft_size; ++i) {
    st.m1_fft_input[i] = static_cast<double>(samples[i - kept]) * 3.0517578125e-05 * st.m1_hann[i];
  }
  const std::int32_t write_start = (off + lay.take - kept) % h;
  const std::int32_t first_write = std::min(kept, h - write_start);
  const std::int16_t* last = samples + (lay.take - kept);
  for (std::int32_t i = 0; i < first_write; ++i) {
    hist[write_start + i] = static_cast<double>(last[i]) * 3.0517578125e-05;
  }
  for (std::int32_t i = first_write; i < kept; ++i) {
    hist[write_start + i - h] = static_cast<double>(last[i]) * 3.0517578125e-05;
  }
  st.m1_offset[ch] = (off + lay.take) % h;
}

void model1_fft(model1_state& st, const model1_layout& lay) {
  st.m1_kernels->fft(st, lay.fft_size);
}

namespace {

void line_levels_in(model1_state& st, const model1_layout& lay, std::int32_t ch,
                    const lines_view& v) {
  line_record* lr = v.lr;
  // Each line's level 10 log10(max(energy, 1e-20)) + 90.309 and its power
  // power_of(level), whose factor is power_argument(1).
  const level_params lp = {1e-20, 10.0, 90.309, power_argument(1.0)};
  st.m1_math->levels_n(st.m1_energy, lp, v.power_level, v.line_power, lay.lines);
  // Each record's level, kind and link as the two halves of one 16-byte
  // value, so one store each (table_index is kept).
  static_assert(offsetof(line_record, level) == 0 && offsetof(line_record, kind) == 8 &&
                offsetof(line_record, link) == 12);
  using halves = std::uint64_t __attribute__((vector_size(16)));
  std::int32_t unmarked_words[2] = {line_unmarked, no_list};
  std::uint64_t unmarked = 0;
  std::memcpy(&unmarked, unmarked_words, sizeof unmarked);
  const double* const power_level = v.power_level;
  const std::int32_t lines = lay.lines;
  for (std::int32_t k = 0; k < lines; ++k) {
    const halves head = {std::bit_cast<std::uint64_t>(power_level[k]), unmarked};
    std::memcpy(&lr[k], &head, sizeof head);
  }
  // Layer I analyses 256 lines, but a non-tonal component can be placed
  // above them; those lines start every analysis empty.
  for (std::int32_t k = lay.lines; k < model1_line_count; ++k) {
    lr[k].level = empty_level;
    lr[k].kind = line_unmarked;
    lr[k].link = no_list;
  }
  // The subbands cover the analysed lines exactly.
  const std::int32_t w = lay.line_width;
  static_assert(subbands * 8 == model1_layer1_layout.lines);
  static_assert(subbands * 16 == model1_layer2_layout.lines);
  // Four subbands' sums side by side, each in its own order: the four
  // chains of additions are independent.
  static_assert(subbands % 4 == 0);
  double sums[subbands];
  const double* const line_power = v.line_power;
  for (std::int32_t s = 0; s < subbands; s += 4) {
    const double* const p = line_power + s * w;
    double s0 = 1e-20;
    double s1 = 1e-20;
    double s2 = 1e-20;
    double s3 = 1e-20;
    for (std::int32_t j = 0; j < w; ++j) {
      s0 += p[j];
      s1 += p[w + j];
      s2 += p[2 * w + j];
      s3 += p[3 * w + j];
    }
    sums[s] = s0;
    sums[s + 1] = s1;
    sums[s + 2] = s2;
    sums[s + 3] = s3;
  }
  st.m1_math->log10_n(sums, sums, subbands);
  for (std::int32_t s = 0; s < subbands; ++s) st.subband_level[ch][s] = 10.0 * sums[s];
}

}  // namespace

void model1_line_levels(model1_state& st, const model1_layout& lay, std::int32_t ch) {
  line_levels_in(st, lay, ch, own_lines(st));
}

namespace {

// The lowest line from `from` on whose bit is set, or -1.
std::int32_t next_marked(const std::uint64_t* words, std::int32_t from) {
  if (from >= model1_line_count) return -1;
  std::int32_t w = from / 64;
  std::uint64_t bits = words[w] & (~std::uint64_t{0} << (from % 64));
  while (bits == 0) {
    if (++w == m1_mark_words) return -1;
    bits = words[w];
  }
  return w * 64 + __builtin_ctzll(bits);
}

// `unmarked`: every record has kind line_unmarked and link -100, as line_levels_in
// leaves them.
void tonal_components_in(model1_state& st, const model1_layout& lay, const lines_view& v,
                         bool unmarked) {
  line_record* lr = v.lr;
  // The walk of the list of candidates (local maxima in line order): a
  // candidate that passes the 7 dB test becomes tonal, takes the sum of its
  // neighbours' powers, clears its run and skips the candidates in it; the
  // others leave the list. The lines' levels change only from the latest
  // tonal component's run down, so a candidate whose run lies above it has
  // the mark the kernel set gave it, and the walk goes from one passing
  // candidate to the next; only candidates just above a component are
  // tested on the levels as the walk left them.
  m1_tonal_marks marks;
  st.m1_kernels->tonal_marks(lr, lay, marks);
  // A candidate leaves the list unmarked unless it is found tonal; a
  // component's link is the next component found (or -1), set when that one
  // is found, as the candidates left in between pass their links on to it.
  for (std::int32_t w = 0; w < m1_mark_words && !unmarked; ++w) {
    for (std::uint64_t bits = marks.candidate[w]; bits != 0; bits &= bits - 1) {
      line_record& r = lr[w * 64 + __builtin_ctzll(bits)];
      r.kind = line_unmarked;
      r.link = no_list;
    }
  }

  std::int32_t tonal = -1;
  std::int32_t last = -1;
  std::int32_t before_last = -1;
  // Lines above changed_top keep the levels the marks were formed from;
  // candidates from `from` on are still to be walked.
  std::int32_t changed_top = -1;
  std::int32_t from = 0;
  for (;;) {
    // Candidates whose run can reach changed_top, tested as the walk meets
    // them; past them, the next passing candidate.
    std::int32_t first = -1;
    for (std::int32_t k = next_marked(marks.candidate, from);
         k >= 0 && k <= changed_top + m1_widest_run; k = next_marked(marks.candidate, k + 1)) {
      const std::int32_t run = m1_run_of(lay, k);
      bool passes = (marks.passes[k / 64] >> (k % 64) & 1) != 0;
      if (k - run <= changed_top) {
        passes = true;
        for (std::int32_t j = 2; j <= run; ++j) {
          if (lr[k].level - 7.0 < lr[k - j].level || lr[k].level - 7.0 < lr[k + j].level) {
            passes = false;
            break;
          }
        }
      }
      if (passes) {
        first = k;
        break;
      }
    }
    if (first < 0)
      first = next_marked(marks.passes, std::max(from, changed_top + m1_widest_run + 1));
    if (first < 0) break;
    const std::int32_t run = m1_run_of(lay, first);
    if (tonal == -1) tonal = first;
    if (last != -1) lr[last].link = first;
    lr[first].kind = line_tonal;
    lr[first].link = -1;
    if (first - last <= run && before_last != -1) lr[before_last].link = first;
    if (first >= 2 && first <= lay.add_last) {
      // db_sum(level, db_sum(left, right)), the lines' powers as stored.
      const auto power = [&](std::int32_t k) {
        const double level = lr[k].level;
        return level == empty_level ? st.m1_floor_power
                                    : stored_power(v.line_power, v.power_level, k, level);
      };
      const double sides = 10.0 * std::log10(power(first - 1) + power(first + 1));
      lr[first].level = 10.0 * std::log10(power(first) + power_of(sides));
    }
    // May clear `last` itself when it lies within this run; when `last` is
    // the list head it then ends the list with link -100.
    for (std::int32_t j = 1; j <= run; ++j) {
      for (const std::int32_t k : {first - j, first + j}) {
        lr[k].level = empty_level;
        lr[k].link = no_list;
        lr[k].kind = line_unmarked;
      }
    }
    before_last = last;
    last = first;
    // The candidates within the run are cleared and skipped.
    changed_top = first + run;
    from = changed_top + 1;
  }
  *v.tonal_list = tonal;
}

}  // namespace

void model1_tonal_components(model1_state& st, const model1_layout& lay) {
  tonal_components_in(st, lay, own_lines(st), false);
}

namespace {

constexpr std::int32_t max_bands = 32;

// One analysis's lines during the non-tonal step.
struct noise_work {
  line_record* lr;
  const double* line_power;
  const double* power_level;
  std::int32_t* noise_list;
  double* power;      // the gathered lines' powers, band by band
  std::int32_t used;  // entries of power in use
  std::int32_t start[max_bands];
  std::int32_t count[max_bands];
  double weight[max_bands];
  double sum[max_bands];
  double sum_power[max_bands];
  bool stale[max_bands];     // a component was placed on one of the band's lines
  bool deferred[max_bands];  // left out of the batch: summed when placed
  // In: the bands that components landed in at the last analysis of these
  // lines, left out of the batch as they will likely be gathered again;
  // out: those of this analysis.
  bool* landed;
};

// Gathers the non-tonal lines of bands first .. last - 1 as they stand, after
// the entries in use: the power of each, band by band, and each band's
// weighted Bark sum. Over several bands, deferred ones are left for later.
void gather_bands(const model1_state& st, std::int32_t first, std::int32_t last, noise_work& w) {
  const line_record* lr = w.lr;
  std::int32_t n = w.used;
  for (std::int32_t b = first; b < last; ++b) {
    if (last - first > 1 && w.deferred[b]) {
      // Gathered when placed.
      w.count[b] = 0;
      w.stale[b] = false;
      continue;
    }
    w.start[b] = n;
    // The arrays in locals: the stores below could otherwise alias them, and
    // the rare power computation goes through an out-of-line call.
    const double* const line_power = w.line_power;
    const double* const power_level = w.power_level;
    const threshold_entry* const table = st.threshold_table;
    double* const power = w.power;
    const double band = static_cast<double>(b);
    const std::int32_t e1 = st.band_edges[b + 1];
    double weight = 0.0;
    for (std::int32_t k = st.band_edges[b]; k < e1; ++k) {
      const double level = lr[k].level;
      if (lr[k].kind != line_tonal && level != empty_level) {
        const double stored = line_power[k];
        const double p = stored != 0.0 && power_level[k] == level ? stored : cold_power_of(level);
        weight = weight + p * (table[lr[k].table_index].bark - band);
        power[n] = p;
        ++n;
      }
    }
    w.count[b] = n - w.start[b];
    w.weight[b] = weight;
    w.stale[b] = false;
  }
  // At most every line once and every band once more.
  assert(n <= 2 * model1_line_count);
  w.used = n;
}

// The level sum of bands first .. last - 1 of every analysis: the chain
// sum <- 10 log10(power_of(sum) + p) over the band's lines in order from
// -200 dB (whose power is m1_floor_power), then power_of of every band's sum.
// The bands of every analysis are the lanes of one call of db_chains,
// longest chains first.
void band_sums(const model1_state& st, std::int32_t first, std::int32_t last,
               noise_work* const* works, std::int32_t work_count) {
  constexpr std::int32_t max_lanes = 2 * max_bands;
  assert(work_count <= 2);
  // The lanes in order of count, most first, ties in the order met: each
  // analysis's bands from the top band down (the counts mostly shrink, so an
  // insertion sort makes few moves), then the two lists merged, the first
  // analysis's lane first on a tie. That is the order one insertion sort
  // over both analyses' bands in turn would give.
  struct band_lane {
    std::int32_t count;
    std::int32_t band;
  };
  // Each list ends with a lane of count -1, which every lane outranks.
  band_lane sorted[2][max_bands + 1];
  sorted[1][0] = {-1, 0};
  std::int32_t sorted_count[2] = {0, 0};
  for (std::int32_t w = 0; w < work_count; ++w) {
    noise_work& nw = *works[w];
    band_lane* const list = sorted[w];
    std::int32_t n = 0;
    for (std::int32_t b = last - 1; b >= first; --b) {
      nw.sum[b] = empty_level;
      const std::int32_t c = nw.count[b];
      if (c == 0 || nw.deferred[b]) continue;
      std::int32_t i = n++;
      while (i > 0 && list[i - 1].count < c) {
        list[i] = list[i - 1];
        --i;
      }
      list[i] = {c, b};
    }
    list[n] = {-1, 0};
    sorted_count[w] = n;
  }
  std::int32_t lane_count[max_lanes];
  const double* lane_power[max_lanes];
  double* lane_sum[max_lanes];
  double* lane_sum_power[max_lanes];
  const std::int32_t count = sorted_count[0] + sorted_count[1];
  std::int32_t at[2] = {0, 0};
  for (std::int32_t i = 0; i < count; ++i) {
    const std::int32_t w = sorted[1][at[1]].count > sorted[0][at[0]].count ? 1 : 0;
    const band_lane& l = sorted[w][at[w]++];
    noise_work& nw = *works[w];
    lane_count[i] = l.count;
    lane_power[i] = nw.power + nw.start[l.band];
    lane_sum[i] = &nw.sum[l.band];
    lane_sum_power[i] = &nw.sum_power[l.band];
  }
  if (count == 0) return;
  double sums[max_lanes];
  double powers[max_lanes];
  st.m1_math->db_chains(lane_power, lane_count, count, power_argument(1.0), empty_level, sums,
                        powers);
  for (std::int32_t i = 0; i < count; ++i) {
    *lane_sum[i] = sums[i];
    *lane_sum_power[i] = powers[i];
  }
}

// The level sums of band b of one or two analyses, as band_sums forms
// them, through db_pair: chains formed one after another, band by band.
void band_sums_of(const model1_state& st, std::int32_t b, noise_work* const* works,
                  std::int32_t work_count) {
  static constexpr double none = 0.0;
  const double* p[2] = {&none, &none};
  std::int32_t count[2] = {0, 0};
  for (std::int32_t w = 0; w < work_count; ++w) {
    p[w] = works[w]->power + works[w]->start[b];
    count[w] = works[w]->count[b];
  }
  double sums[2];
  double powers[2];
  st.m1_math->db_pair(p, count, power_argument(1.0), empty_level, sums, powers);
  for (std::int32_t w = 0; w < work_count; ++w) {
    works[w]->sum[b] = sums[w];
    works[w]->sum_power[b] = powers[w];
  }
}

// Band b of one analysis, its sum formed: clears the band's lines and places
// its component after `prev`, the component placed before.
[[gnu::always_inline]] inline void place_band(const model1_state& st, std::int32_t bands,
                                              std::int32_t b, noise_work& w, std::int32_t& prev) {
  line_record* lr = w.lr;
  const std::int32_t e0 = st.band_edges[b];
  const std::int32_t e1 = st.band_edges[b + 1];
  // The band's gathered lines are those not tonal and not empty as it was
  // last gathered, and they are as then: clearing every line of the band
  // but the tonal ones clears the same lines.
  for (std::int32_t k = e0; k < e1; ++k) {
    lr[k].level = lr[k].kind == line_tonal ? lr[k].level : empty_level;
  }
  std::int32_t k0 = 0;
  if (w.sum[b] > empty_level) {
    // The Bark value less the band's index can be negative, so the position
    // may fall below the band; it is kept on a line of line_records.
    double offset = w.weight[b] / w.sum_power[b] * static_cast<double>(e1 - e0);
    offset = std::clamp(offset, -2.0 * model1_line_count, 2.0 * model1_line_count);
    k0 = e0 + static_cast<std::int32_t>(offset);
  } else {
    k0 = (e0 + e1) / 2;
  }
  k0 = std::clamp(k0, std::int32_t{0}, model1_line_count - 1);
  if (lr[k0].kind == line_tonal) {
    // Two tonal lines are never adjacent, and line 0 is never tonal.
    k0 = k0 + 1 < model1_line_count && lr[k0 + 1].kind == line_tonal ? k0 + 1 : k0 - 1;
  }
  assert(k0 >= 0 && k0 < model1_line_count);
  if (prev == -1) {
    *w.noise_list = k0;
  } else if (k0 != prev) {
    lr[k0].link = -1;
    lr[prev].link = k0;
  }
  lr[k0].level = w.sum[b];
  lr[k0].kind = line_non_tonal;
  prev = k0;
  if (k0 >= e1) {
    for (std::int32_t c = b + 1; c < bands && st.band_edges[c] <= k0; ++c) {
      if (k0 < st.band_edges[c + 1]) w.stale[c] = true;
    }
  }
}

// Band by band: clears the band's lines and places its component, as a
// band-by-band walk would. A band that an earlier band's component landed in
// is gathered and summed again first: the landing changed one of its lines.
// The analyses are independent; they go band by band side by side, so that
// chains summed again at the same band take their steps in turn.
void place_bands(const model1_state& st, std::int32_t bands, noise_work* const* works,
                 std::int32_t work_count) {
  if (work_count == 1) {
    noise_work& w = *works[0];
    std::int32_t prev = -1;
    for (std::int32_t b = 0; b < bands; ++b) w.landed[b] = false;
    for (std::int32_t b = 0; b < bands; ++b) {
      if (w.stale[b]) w.landed[b] = true;
      if (w.stale[b] || w.deferred[b]) {
        gather_bands(st, b, b + 1, w);
        noise_work* const one[1] = {&w};
        band_sums_of(st, b, one, 1);
      }
      place_band(st, bands, b, w, prev);
    }
    return;
  }
  std::int32_t prev[2] = {-1, -1};
  for (std::int32_t w = 0; w < work_count; ++w) {
    for (std::int32_t b = 0; b < bands; ++b) works[w]->landed[b] = false;
  }
  for (std::int32_t b = 0; b < bands; ++b) {
    noise_work* again[2];
    std::int32_t count = 0;
    for (std::int32_t w = 0; w < work_count; ++w) {
      noise_work& nw = *works[w];
      if (nw.stale[b]) nw.landed[b] = true;
      if (nw.stale[b] || nw.deferred[b]) {
        gather_bands(st, b, b + 1, nw);
        again[count++] = &nw;
      }
    }
    if (count > 0) band_sums_of(st, b, again, count);
    for (std::int32_t w = 0; w < work_count; ++w) place_band(st, bands, b, *works[w], prev[w]);
  }
}

// The non-tonal step of one or two analyses, their chains in shared batches.
void noise_components(const model1_state& st, noise_work* const* works, std::int32_t work_count) {
  const std::int32_t bands = st.band_count - 1;
  assert(bands <= max_bands);
  for (std::int32_t w = 0; w < work_count; ++w) {
    noise_work& nw = *works[w];
    *nw.noise_list = -1;
    nw.used = 0;
    for (std::int32_t b = 0; b < bands; ++b) nw.deferred[b] = nw.landed[b];
    gather_bands(st, 0, bands, nw);
  }
  band_sums(st, 0, bands, works, work_count);
  place_bands(st, bands, works, work_count);
}

noise_work noise_work_of(const lines_view& v, double* power, bool* landed) {
  noise_work w{};
  w.landed = landed;
  w.lr = v.lr;
  w.line_power = v.line_power;
  w.power_level = v.power_level;
  w.noise_list = v.noise_list;
  w.power = power;
  return w;
}

// The non-tonal components of the lines of a and b, their chains of level
// sums in shared batches.
void noise_components_of_both(model1_state& st, const lines_view& a, const lines_view& b) {
  noise_work wa = noise_work_of(a, st.m1_noise_power[0], st.m1_landed[0]);
  noise_work wb = noise_work_of(b, st.m1_noise_power[1], st.m1_landed[1]);
  noise_work* works[2] = {&wa, &wb};
  noise_components(st, works, 2);
}

}  // namespace

void model1_noise_components(model1_state& st) {
  noise_work w = noise_work_of(own_lines(st), st.m1_noise_power[0], st.m1_landed[0]);
  noise_work* works[1] = {&w};
  noise_components(st, works, 1);
}

void model1_noise_components_both(model1_state& st) {
  noise_components_of_both(st, held_lines(st), own_lines(st));
}

namespace {

void decimate_in(model1_state& st, const lines_view& v) {
  line_record* lr = v.lr;
  remove_inaudible(st, v.lr, *v.tonal_list);
  remove_inaudible(st, v.lr, *v.noise_list);

  std::int32_t prev = -1;
  std::int32_t k = *v.tonal_list;
  while (k >= 0) {
    const std::int32_t n = lr[k].link;
    if (n < 0) break;
    if (bark_of(st, n) - bark_of(st, k) < 0.5) {
      if (lr[k].level < lr[n].level) {
        lr[k].kind = line_unmarked;
        lr[k].level = empty_level;
        if (prev < 0) {
          *v.tonal_list = n;
        } else {
          lr[prev].link = n;
        }
        k = n;
      } else {
        // Ties remove the higher component.
        lr[n].kind = line_unmarked;
        lr[n].level = empty_level;
        lr[k].link = lr[n].link;
        prev = k;
      }
    } else {
      prev = k;
      k = n;
    }
  }
}

}  // namespace

void model1_decimate(model1_state& st) { decimate_in(st, own_lines(st)); }

namespace {

m1_threshold_job threshold_job(const lines_view& v, double* g) {
  return {v.lr, *v.tonal_list, *v.noise_list, g};
}

void global_threshold_in(model1_state& st, bool lowered, const lines_view& v) {
  const m1_threshold_job job = threshold_job(v, st.global_threshold);
  model1_thresholds(st, lowered, &job, 1);
}

}  // namespace

void model1_global_threshold(model1_state& st, bool lowered) {
  global_threshold_in(st, lowered, own_lines(st));
}

namespace {

// The steps of channel ch up to its tonal components.
void analyse_front(model1_state& st, const model1_layout& lay, std::int32_t ch,
                   const std::int16_t* samples, const lines_view& v) {
  model1_take_input(st, lay, ch, samples);
  model1_fft(st, lay);
  line_levels_in(st, lay, ch, v);
  tonal_components_in(st, lay, v, true);
}

// The ratios of channel ch from its subbands' minimum thresholds thr and
// from_scale, the log10 of 32768 times its largest scale factors.
void ratios(const model1_state& st, std::int32_t ch, const double* thr, const double* from_scale,
            double* smr, std::int32_t subband_count) {
  for (std::int32_t s = 0; s < subband_count; ++s) {
    smr[s] = std::max(st.subband_level[ch][s], 20.0 * from_scale[s] - 10.0) - thr[s];
  }
}

// The steps of channel ch from the decimation on, and its ratios.
void analyse_back(model1_state& st, const model1_layout& lay, std::int32_t ch,
                  const double* scale_max, double* smr, std::int32_t subband_count, bool lowered,
                  const lines_view& v) {
  decimate_in(st, v);
  global_threshold_in(st, lowered, v);
  double thr[32];
  model1_min_thresholds(st, lay, subband_count, thr);
  double from_scale[32];
  for (std::int32_t s = 0; s < subband_count; ++s) from_scale[s] = scale_max[s] * 32768.0;
  st.m1_math->log10_n(from_scale, from_scale, subband_count);
  ratios(st, ch, thr, from_scale, smr, subband_count);
}

// Both channels' ratios from their subbands' minimum thresholds thr[ch],
// the scale factors' log10 in one batch.
void ratios_both(const model1_state& st, const scale_max_rows& scale_max, const double* const* thr,
                 smr_rows& smr, std::int32_t subband_count) {
  double from_scale[2 * 32];
  for (std::int32_t ch = 0; ch < 2; ++ch) {
    for (std::int32_t s = 0; s < subband_count; ++s) {
      from_scale[ch * subband_count + s] = scale_max[ch][s] * 32768.0;
    }
  }
  st.m1_math->log10_n(from_scale, from_scale, 2 * subband_count);
  for (std::int32_t ch = 0; ch < 2; ++ch) {
    ratios(st, ch, thr[ch], from_scale + ch * subband_count, smr[ch], subband_count);
  }
}

// analyse_back of channel 0 on the held lines and channel 1 on the state's
// own, their global thresholds' chains and the scale factors' log10 in
// shared batches; channel 0's global threshold goes to m1_held_threshold.
void analyse_back_both(model1_state& st, const model1_layout& lay, const scale_max_rows& scale_max,
                       smr_rows& smr, std::int32_t subband_count, bool lowered,
                       const lines_view& first, const lines_view& second) {
  decimate_in(st, first);
  decimate_in(st, second);
  const m1_threshold_job jobs[2] = {threshold_job(first, st.m1_held_threshold),
                                    threshold_job(second, st.global_threshold)};
  model1_thresholds(st, lowered, jobs, 2);
  double thr[2][32];
  model1_min_thresholds_of(st, st.m1_held_threshold, lay, subband_count, thr[0]);
  model1_min_thresholds_of(st, st.global_threshold, lay, subband_count, thr[1]);
  const double* const rows[2] = {thr[0], thr[1]};
  ratios_both(st, scale_max, rows, smr, subband_count);
}

// True when channel 1's analysis would read what channel 0's reads: the
// same history window and the same new samples. Everything after the
// transform's input is a function of it, so the two analyses would then
// give the same values.
bool same_input(const model1_state& st, const model1_layout& lay, const pcm_rows& pcm) {
  if (std::memcmp(pcm[0], pcm[1], sizeof(std::int16_t) * static_cast<std::size_t>(lay.take)) != 0)
    return false;
  if (st.m1_offset[0] != st.m1_offset[1]) return false;
  // The window take_input reads, in its two pieces.
  const std::int32_t h = lay.history;
  const std::int32_t kept = h - lay.read_distance;
  const std::int32_t read_start = (st.m1_offset[0] + lay.read_distance) % h;
  const std::int32_t first = std::min(kept, h - read_start);
  const auto same = [&](std::int32_t from, std::int32_t count) {
    return std::memcmp(st.m1_history[0] + from, st.m1_history[1] + from,
                       sizeof(double) * static_cast<std::size_t>(count)) == 0;
  };
  return same(read_start, first) && same(0, kept - first);
}

// Two channels with the same input: channel 0 analysed alone, its
// thresholds and levels taken for channel 1, whose ratios use its own scale
// factors; channel 1's history takes its samples as its analysis would.
void analyse_alike(model1_state& st, const model1_layout& lay, const pcm_rows& pcm,
                   const scale_max_rows& scale_max, smr_rows& smr, std::int32_t subband_count,
                   bool lowered) {
  const lines_view v = own_lines(st);
  analyse_front(st, lay, 0, pcm[0], v);
  model1_noise_components(st);
  decimate_in(st, v);
  global_threshold_in(st, lowered, v);
  double thr[32];
  model1_min_thresholds(st, lay, subband_count, thr);
  model1_take_input(st, lay, 1, pcm[1]);
  std::copy(std::begin(st.subband_level[0]), std::end(st.subband_level[0]),
            std::begin(st.subband_level[1]));
  const double* const rows[2] = {thr, thr};
  ratios_both(st, scale_max, rows, smr, subband_count);
}

void analyse(model1_state& st, const model1_layout& lay, const pcm_rows& pcm,
             const scale_max_rows& scale_max, smr_rows& smr, const coding_params& cp,
             std::int32_t subband_count) {
  assert(cp.channels >= 1 && cp.channels <= max_channels);
  assert(cp.header->layer >= 1 && cp.header->layer <= 3);
  assert(cp.header->bitrate_index >= 0 && cp.header->bitrate_index < 15);
  assert(subband_count >= 0 && subband_count <= subbands);
  const std::int32_t per_channel =
      bitrate_table[cp.header->layer][cp.header->bitrate_index] / cp.channels;
  const bool lowered = per_channel >= 96;
  if (cp.channels == 1) {
    analyse_front(st, lay, 0, pcm[0], own_lines(st));
    model1_noise_components(st);
    analyse_back(st, lay, 0, scale_max[0], smr[0], subband_count, lowered, own_lines(st));
    return;
  }
  if (same_input(st, lay, pcm)) {
    analyse_alike(st, lay, pcm, scale_max, smr, subband_count, lowered);
    return;
  }
  // Two channels: the first analysed on the lines held in m1_held, the
  // second on the state's own (so its lists stay in the state), their
  // non-tonal chains sharing the batches.
  const lines_view first = held_lines(st);
  const lines_view second = own_lines(st);
  analyse_front(st, lay, 0, pcm[0], first);
  analyse_front(st, lay, 1, pcm[1], second);
  noise_components_of_both(st, first, second);
  analyse_back_both(st, lay, scale_max, smr, subband_count, lowered, first, second);
}

}  // namespace

void model1_layer1(model1_state& st, const pcm_rows& pcm, const scale_max_rows& scale_max,
                   smr_rows& smr, const coding_params& cp) {
  analyse(st, model1_layer1_layout, pcm, scale_max, smr, cp, subbands);
}

void model1_layer2(model1_state& st, const pcm_rows& pcm, const scale_max_rows& scale_max,
                   smr_rows& smr, const coding_params& cp) {
  analyse(st, model1_layer2_layout, pcm, scale_max, smr, cp, cp.sblimit);
}

}  // namespace mpaenc
