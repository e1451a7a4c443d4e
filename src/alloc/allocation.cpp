// SPDX-License-Identifier: BSD-2-Clause
// Bit allocation of both layers: the joint-stereo decision, the noise-free
// estimate, the step-by-step distribution of a frame's bits, and the
// quantisers that turn normalised samples into codes.
#include "alloc/allocation.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <limits>

#include "alloc/alloc_tables.h"
#include "alloc/quant_kernels.h"

namespace mpaenc {

namespace {

// Start value of the Layer II search for the smallest mask-to-noise ratio.
constexpr double layer2_search_start = 999999.0;

// Highest Layer I allocation index produced.
constexpr std::uint32_t layer1_max_index = 14;

// Highest Layer I index the noise-free estimate picks on its own.
constexpr std::int32_t layer1_estimate_top = 13;

std::int32_t as_int(std::uint32_t v) { return static_cast<std::int32_t>(v); }

// SNR in dB of allocation index i in subband sb.
double layer2_snr(const alloc_constants& ac, const layer2_alloc_table& t, std::int32_t sb,
                  std::uint32_t i) {
  return i == 0 ? ac.snr_table[0] : ac.snr_table[t[sb][i].quant_class + 1];
}

// Sample bits of a granule set (12 codewords of three samples, or 36
// codewords) at allocation index i of subband sb.
std::int32_t layer2_sample_bits(const layer2_alloc_table& t, std::int32_t sb, std::uint32_t i) {
  if (i == 0) return 0;
  const alloc_entry& e = t[sb][i];
  return 12 * as_int(e.group) * as_int(e.bits);
}

// Bits of the allocation fields of one Layer II frame.
std::int32_t layer2_allocation_field_bits(const coding_params& cp) {
  const layer2_alloc_table& t = *cp.alloc_table;
  std::int32_t r = 0;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    r += (sb < cp.bound ? cp.channels : 1) * nbal(t, sb);
  }
  return r;
}

// Bits of the allocation fields of one Layer I frame.
std::int32_t layer1_allocation_field_bits(const coding_params& cp) {
  return 4 * (cp.channels * cp.bound + 32 - cp.bound);
}

bool shared_subband(const coding_params& cp, std::int32_t sb) {
  return cp.channels == 2 && sb >= cp.bound;
}

}  // namespace

// ---------------------------------------------------------------- Layer II

namespace {

// Tournament over the 64 entries of a distribution, numbered in the order
// of its search (Layer II: channel * 32 + subband, Layer I: subband * 2 +
// channel): node n < 64 holds the entry with the smallest key below it and
// that key, the lower entry on a tie, so the root is what a scan in that
// order with a strict less-than finds. Nodes 64 .. 127 are the entries. A
// closed or absent entry has key +inf and never wins against the search start
// or a threshold.
//
// Keys are held as integers in the order of the doubles they stand for (see
// tournament_key), so that a node's choice is one integer comparison and two
// conditional moves rather than a branch the search could not predict.
struct entry_tournament {
  std::int64_t node_key[128];
  std::int32_t winner[128];
};

constexpr double no_entry = std::numeric_limits<double>::infinity();

// The integer of a non-NaN double other than -0, ordered as the doubles: the
// bits of a positive double rise with its value, and those of a negative one
// fall, so the sign bit's companions are flipped for negatives. The map is
// its own inverse.
constexpr std::int64_t ordered_bits(std::int64_t i) {
  return i ^ ((i >> 63) & std::numeric_limits<std::int64_t>::max());
}

// The key of an entry of the given mnr. A NaN key is never less than
// anything, as in a scan, so it counts as +inf; -0 equals +0 in a scan but
// would map below it, so it is made +0 (adding +0 leaves every other value as
// it is).
std::int64_t tournament_key(double key) {
  const double k = key < no_entry ? key + 0.0 : no_entry;
  return ordered_bits(std::bit_cast<std::int64_t>(k));
}

// The double a key stands for.
double key_value(std::int64_t key) { return std::bit_cast<double>(ordered_bits(key)); }

constexpr std::int64_t no_entry_key = ordered_bits(std::bit_cast<std::int64_t>(no_entry));

// The root's key and winner, as a carry leaves them.
struct tournament_root {
  std::int64_t key;
  std::int32_t winner;
};

tournament_root tournament_build(entry_tournament& t) {
  for (std::int32_t l = 0; l < 64; ++l) t.winner[64 + l] = l;
  for (std::int32_t n = 63; n >= 1; --n) {
    const bool right_wins = t.node_key[2 * n + 1] < t.node_key[2 * n];
    t.winner[n] = right_wins ? t.winner[2 * n + 1] : t.winner[2 * n];
    t.node_key[n] = right_wins ? t.node_key[2 * n + 1] : t.node_key[2 * n];
  }
  return {t.node_key[1], t.winner[1]};
}

// Carries the winner w with key k of node n up to the root, n at the given
// height above the root (6 for a leaf). The winner and key travel in
// registers and only the siblings, which the update does not change, are
// read, so the levels do not wait on each other's stores. The sibling wins
// when it is the left one and not greater, or the right one and less: as
// integers, when it minus 1 (n odd) or it (n even) is less than k, which keeps
// the subtraction out of the chain from level to level. No key is near the
// integer range's bottom, so the subtraction does not overflow.
template <std::int32_t Height>
tournament_root tournament_carry(entry_tournament& t, std::uint32_t n, std::int64_t k,
                                 std::int32_t w) {
#pragma GCC unroll 6
  for (std::int32_t level = 0; level < Height; ++level) {
    const std::uint32_t sibling = n ^ 1u;
    const std::int64_t sk = t.node_key[sibling];
    const std::int32_t sw = t.winner[sibling];
    // Either side wins as often, so the selects are to be conditional moves;
    // a branch would mispredict about every other level.
    const bool take_sibling =
        __builtin_expect_with_probability(sk - static_cast<std::int64_t>(n & 1u) < k, 1, 0.5);
    k = take_sibling ? sk : k;
    w = take_sibling ? sw : w;
    n >>= 1;
    t.node_key[n] = k;
    t.winner[n] = w;
  }
  return {k, w};
}

// Gives leaf a key and carries it up.
tournament_root tournament_set_key(entry_tournament& t, std::int32_t leaf, std::int64_t k) {
  t.node_key[64 + leaf] = k;
  return tournament_carry<6>(t, static_cast<std::uint32_t>(64 + leaf), k, leaf);
}

// Sets both leaves of one node (leaf even) and carries the new winner up once.
tournament_root tournament_set_pair(entry_tournament& t, std::int32_t leaf, std::int64_t kl,
                                    std::int64_t kr) {
  t.node_key[64 + leaf] = kl;
  t.node_key[65 + leaf] = kr;
  const bool right_wins = kr < kl;
  const std::uint32_t n = static_cast<std::uint32_t>(64 + leaf) >> 1;
  const std::int64_t k = right_wins ? kr : kl;
  const std::int32_t w = right_wins ? leaf + 1 : leaf;
  t.node_key[n] = k;
  t.winner[n] = w;
  return tournament_carry<5>(t, n, k, w);
}

// The step bits of a closed or absent entry: more than any frame holds.
constexpr std::int32_t never_fits = std::int32_t{1} << 24;

// Whether any of the 64 entries' next steps fits in room bits; a plain loop
// over all of them, without early exit, so that it vectorises.
bool any_step_fits(const std::int32_t (&next_bits)[64], std::int32_t room) {
  std::int32_t fits = 0;
  for (const std::int32_t b : next_bits) fits |= b <= room ? 1 : 0;
  return fits != 0;
}

}  // namespace

void layer2_distribute(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                       allocation_rows& allocation, std::int32_t& bit_budget,
                       const coding_params& cp) {
  const layer2_alloc_table& t = *cp.alloc_table;
  bit_budget -= layer2_allocation_field_bits(cp) + ac.crc_bits + ac.header_bits;
  const std::int32_t available = bit_budget;

  // Entries are numbered channel * 32 + subband, the search order and the
  // tournament's leaves. Each entry holds its index and, for the step to the
  // next index, the key it will then have (no entry once that step reaches
  // the highest index) and the bits it costs: when the entry wins, its new
  // key is ready, and the tournament update does not wait for the table
  // look-ups of the step, which are made for the following one meanwhile.
  // Closed entries are those whose leaf is no entry; they never win again,
  // and their next step is never_fits bits, as is that of absent entries.
  static_assert(subbands == 32);
  constexpr std::int32_t entries = max_channels * subbands;
  double entry_smr[entries];
  std::uint32_t index[entries];
  std::int64_t next_key[entries];
  std::int32_t next_bits[entries];
  // Bits of a first step beyond its samples: the SCFSI code and the scale
  // factors, both channels' in a shared subband.
  std::int32_t first_bits[entries];
  std::uint32_t top[subbands];  // the highest index of each subband
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) top[sb] = (1u << nbal(t, sb)) - 1;
  entry_tournament order;
  for (std::int64_t& k : order.node_key) k = no_entry_key;
  for (std::int32_t& b : next_bits) b = never_fits;
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      const std::int32_t e = ch * subbands + sb;
      entry_smr[e] = smr[ch][sb];
      index[e] = 0;
      first_bits[e] = 2 + 6 * scf_per_scfsi[scfsi[ch][sb]];
      if (shared_subband(cp, sb)) first_bits[e] += 2 + 6 * scf_per_scfsi[scfsi[1 - ch][sb]];
      order.node_key[64 + e] = tournament_key(ac.snr_table[0] - entry_smr[e]);
    }
  }
  // The key and bits of the step from index i of entry e in subband s, i
  // below the subband's highest index.
  const auto prepare = [&](std::int32_t e, std::int32_t s, std::uint32_t i) {
    const std::uint32_t n = i + 1;
    next_key[e] =
        n >= top[s] ? no_entry_key : tournament_key(layer2_snr(ac, t, s, n) - entry_smr[e]);
    const std::int32_t samples = layer2_sample_bits(t, s, n);
    next_bits[e] = i == 0 ? samples + first_bits[e] : samples - layer2_sample_bits(t, s, i);
  };
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) prepare(ch * subbands + sb, sb, 0);
  }
  // Subbands from shared_from on are shared.
  const std::int32_t shared_from = cp.channels == 2 ? cp.bound : subbands;
  // The search start as a key; no key is NaN or -0, so comparing keys
  // compares the doubles.
  const std::int64_t start_key = tournament_key(layer2_search_start);
  tournament_root root = tournament_build(order);
  std::int32_t spent = 0;  // sample, scale-factor and SCFSI bits

  // The open or empty entry of least mnr below the search start takes its
  // next step if it fits, else closes. A shared subband keeps one allocation
  // and state for both channels, after a closing as well as after a step.
  // The bits spent only grow, so once no entry's next step fits in what is
  // left, every further pick would close an entry and change nothing else:
  // the search ends there. That is checked after each closing.
  while (root.key < start_key) {
    const std::int32_t e = root.winner;
    const std::int32_t s = e & 31;
    const bool shared = s >= shared_from;
    const std::int32_t o = e ^ subbands;
    const std::int32_t step = next_bits[e];
    if (spent + step > available) {
      next_bits[e] = never_fits;
      if (shared) {
        next_bits[o] = never_fits;
        tournament_set_key(order, o, no_entry_key);
      }
      if (!any_step_fits(next_bits, available - spent)) break;
      root = tournament_set_key(order, e, no_entry_key);
      continue;
    }
    spent += step;
    const std::uint32_t i = index[e] + 1;
    index[e] = i;
    if (shared) {
      index[o] = i;
      tournament_set_key(order, o, next_key[o]);
    }
    root = tournament_set_key(order, e, next_key[e]);
    if (i < top[s]) {
      prepare(e, s, i);
      if (shared) prepare(o, s, i);
    } else {
      next_bits[e] = never_fits;
      if (shared) next_bits[o] = never_fits;
    }
  }

  bit_budget = available - spent;
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) allocation[ch][sb] = index[ch * subbands + sb];
    for (std::int32_t sb = cp.sblimit; sb < subbands; ++sb) allocation[ch][sb] = 0;
  }
}

namespace {

// The noise-free estimate of a stereo frame for any bound, from one pass
// over the SMR values. The SNR rises with the index in every subband, so
// each channel's search stops at the least index meeting its own mask, and
// the search of a shared subband, continued from channel 0's index with
// channel 1's mask, stops at the larger of the two channels' indices.
struct layer2_estimate {
  std::uint32_t index[max_channels][subbands];

  void search(const alloc_constants& ac, const smr_rows& smr, const coding_params& cp) {
    const layer2_alloc_table& t = *cp.alloc_table;
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      const std::uint32_t top = (1u << nbal(t, sb)) - 2;  // the highest index is never counted
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        std::uint32_t i = 0;
        while (i < top && layer2_snr(ac, t, sb, i) - smr[ch][sb] < 0.0) ++i;
        index[ch][sb] = i;
      }
    }
  }

  // The bits of the frame at cp.bound with every coded channel at its
  // index: header, CRC, allocation fields, samples, SCFSI and scale factors.
  std::int32_t bits(const alloc_constants& ac, const scfsi_rows& scfsi,
                    const coding_params& cp) const {
    const layer2_alloc_table& t = *cp.alloc_table;
    std::int32_t r = ac.header_bits + ac.crc_bits + layer2_allocation_field_bits(cp);
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      if (!shared_subband(cp, sb)) {
        for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
          const std::uint32_t i = index[ch][sb];
          if (i > 0) r += layer2_sample_bits(t, sb, i) + 2 + 6 * scf_per_scfsi[scfsi[ch][sb]];
        }
      } else {
        const std::uint32_t i = index[0][sb] > index[1][sb] ? index[0][sb] : index[1][sb];
        if (i > 0) {
          r += layer2_sample_bits(t, sb, i) + 2 + 6 * scf_per_scfsi[scfsi[0][sb]];
          r += 2 + 6 * scf_per_scfsi[scfsi[1][sb]];
        }
      }
    }
    return r;
  }
};

}  // namespace

void layer2_allocate(const alloc_constants& ac, const smr_rows& smr, const scfsi_rows& scfsi,
                     allocation_rows& allocation, std::int32_t& bit_budget, coding_params& cp) {
  if (cp.coded_mode == 1) {
    cp.header->mode = 0;
    cp.header->mode_extension = 0;
    cp.bound = cp.sblimit;
    layer2_estimate estimate;
    estimate.search(ac, smr, cp);
    if (estimate.bits(ac, scfsi, cp) > bit_budget) {
      cp.header->mode = 1;
      for (std::int32_t m = 3; m >= 0; --m) {
        cp.header->mode_extension = m;
        cp.bound = stereo_bound(2, m);
        if (estimate.bits(ac, scfsi, cp) <= bit_budget) break;
      }
    }
  }
  layer2_distribute(ac, smr, scfsi, allocation, bit_budget, cp);
}

void layer2_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp) {
  const layer2_alloc_table& t = *cp.alloc_table;
  // Every code depends on its own sample alone, so the codes go by column:
  // one subband of one channel and part, where the class and the scale
  // reciprocal are fixed. The columns are listed, then quantised at once.
  layer2_column columns[max_channels * subbands * parts];
  std::int32_t count = 0;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    const bool shared = shared_subband(cp, sb);
    for (std::int32_t ch = 0; ch < coded_channels(cp, sb); ++ch) {
      const std::uint32_t i = allocation[ch][sb];
      if (i == 0) continue;
      const std::uint32_t steps = t[sb][i].steps;
      const double half = half_steps[t[sb][i].quant_class];
      for (std::int32_t part = 0; part < parts; ++part) {
        const double reciprocal =
            ac.scale_reciprocal[shared ? joint_sf[part][sb] : sf[ch][part][sb]];
        columns[count++] = {shared ? &joint[part] : &samples[ch][part],
                            &codes[ch][part],
                            reciprocal,
                            half,
                            sb,
                            steps};
      }
    }
  }
  ac.quant_kernels->layer2_columns(columns, count);
  // The codes from sblimit on are zero, stored as a value taken from sblimit
  // (which lies below 64) rather than as a literal: a loop of literal zeros
  // would become a call of memset per row.
  const std::uint32_t zero = static_cast<std::uint32_t>(cp.sblimit) >> 6;
  for (std::int32_t ch = 0; ch < max_channels; ++ch) {
    for (std::int32_t part = 0; part < parts; ++part) {
      for (std::int32_t blk = 0; blk < blocks; ++blk) {
        std::uint32_t* const row = codes[ch][part][blk];
        for (std::int32_t sb = cp.sblimit; sb < subbands; ++sb) row[sb] = zero;
      }
    }
  }
}

// ----------------------------------------------------------------- Layer I

void layer1_distribute(const alloc_constants& ac, const smr_rows& smr, allocation_rows& allocation,
                       std::int32_t& bit_budget, const coding_params& cp) {
  bit_budget -= ac.crc_bits + layer1_allocation_field_bits(cp) + ac.header_bits;
  const std::int32_t available = bit_budget;

  // The search runs subband-major with the channels inside, so the entries
  // are numbered subband * 2 + channel (the tournament's leaves) and both
  // channels of a subband share a node; channel 1's entries stay +inf in
  // mono. Entries from shared_from on are shared subbands. As in Layer II,
  // each entry holds its index and the key and bits of its next step; closed
  // and absent entries have no entry as their leaf and never_fits bits.
  constexpr std::int32_t entries = max_channels * subbands;
  double entry_smr[entries];
  std::uint32_t index[entries];
  std::int64_t next_key[entries];
  std::int32_t next_bits[entries];
  const std::int32_t shared_from = cp.channels == 2 ? 2 * cp.bound : entries;
  entry_tournament order;
  for (std::int64_t& k : order.node_key) k = no_entry_key;
  for (std::int32_t& b : next_bits) b = never_fits;
  // The key of the step from index i of entry e, i below the highest index;
  // the bits of a step after the first.
  const auto prepare = [&](std::int32_t e, std::uint32_t i) {
    const std::uint32_t n = i + 1;
    next_key[e] =
        n >= layer1_max_index ? no_entry_key : tournament_key(ac.snr_table[n] - entry_smr[e]);
    next_bits[e] = 12;
  };
  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
      const std::int32_t e = 2 * sb + ch;
      entry_smr[e] = smr[ch][sb];
      index[e] = 0;
      order.node_key[64 + e] = tournament_key(ac.snr_table[0] - entry_smr[e]);
      prepare(e, 0);
      // A first step also pays the scale factor, both channels' in a shared
      // subband.
      next_bits[e] = e >= shared_from ? 24 + 12 : 24 + 6;
    }
  }
  tournament_root root = tournament_build(order);
  // Channel 0's subband 0 sets the threshold even once it is closed.
  double mnr0 = ac.snr_table[0] - entry_smr[0];
  std::int32_t spent = 0;  // sample and scale-factor bits

  // The open or empty entry of least mnr, the first in search order on a
  // tie, if it lies below the threshold, takes its next step if it fits,
  // else closes; the search ends once no step fits, as in Layer II.
  while (key_value(root.key) < mnr0 + 1.0) {
    const std::int32_t e = root.winner;
    const bool shared = e >= shared_from;
    const std::int32_t left = e & ~1;
    const std::int32_t step = next_bits[e];
    if (spent + step > available) {
      next_bits[e] = never_fits;
      if (shared) next_bits[e ^ 1] = never_fits;
      if (!any_step_fits(next_bits, available - spent)) break;
      root = shared ? tournament_set_pair(order, left, no_entry_key, no_entry_key)
                    : tournament_set_key(order, e, no_entry_key);
      continue;
    }
    spent += step;
    const std::uint32_t i = index[e] + 1;
    index[e] = i;
    if (e == 0) mnr0 = ac.snr_table[i] - entry_smr[0];
    if (shared) {
      index[e ^ 1] = i;
      root = tournament_set_pair(order, left, next_key[left], next_key[left + 1]);
    } else {
      root = tournament_set_key(order, e, next_key[e]);
    }
    if (i < layer1_max_index) {
      prepare(e, i);
      if (shared) prepare(e ^ 1, i);
    } else {
      next_bits[e] = never_fits;
      if (shared) next_bits[e ^ 1] = never_fits;
    }
  }

  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    for (std::int32_t ch = 0; ch < cp.channels; ++ch) allocation[ch][sb] = index[2 * sb + ch];
  }
  bit_budget = available - spent;
}

namespace {

// The Layer I noise-free estimate for any bound from one pass, as for
// Layer II: a shared subband's index is the larger of the channels' own
// (both searches stop at index 14 at the latest).
struct layer1_estimate {
  std::int32_t index[max_channels][subbands];

  void search(const smr_rows& smr, const coding_params& cp) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        std::int32_t k = 0;
        while (k <= layer1_estimate_top && layer1_snr_table[k] - smr[ch][sb] < 0.0) ++k;
        index[ch][sb] = k;
      }
    }
  }

  // The bits of the frame at cp.bound with every coded channel at its
  // index: header, allocation fields, samples and scale factors (the CRC
  // word is not counted).
  std::int32_t bits(const coding_params& cp) const {
    std::int32_t r = 32 + layer1_allocation_field_bits(cp);
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      if (!shared_subband(cp, sb)) {
        for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
          const std::int32_t k = index[ch][sb];
          if (k > 0) r += 12 * k + 18;
        }
      } else {
        const std::int32_t k = index[0][sb] > index[1][sb] ? index[0][sb] : index[1][sb];
        if (k > 0) r += 12 * k + 12 + 6 * cp.channels;
      }
    }
    return r;
  }
};

}  // namespace

void layer1_allocate(const alloc_constants& ac, const smr_rows& smr, allocation_rows& allocation,
                     std::int32_t& bit_budget, coding_params& cp) {
  if (cp.coded_mode == 1) {
    cp.header->mode = 0;
    cp.header->mode_extension = 0;
    cp.bound = subbands;
    layer1_estimate estimate;
    estimate.search(smr, cp);
    if (estimate.bits(cp) > bit_budget) {
      cp.header->mode = 1;
      for (std::int32_t m = 3; m >= 0; --m) {
        cp.header->mode_extension = m;
        cp.bound = stereo_bound(1, m);
        if (estimate.bits(cp) <= bit_budget) break;
      }
    }
  }
  layer1_distribute(ac, smr, allocation, bit_budget, cp);
}

void layer1_quantise(const alloc_constants& ac, const scalefactor_rows& sf,
                     const subband_rows& samples, const scalefactor_block& joint_sf,
                     const subband_block& joint, const allocation_rows& allocation,
                     sample_code_rows& codes, const coding_params& cp) {
  // Every code depends on its own sample alone, so the codes go by column:
  // one subband of one channel, where the index, its coefficients and the
  // scale reciprocal are fixed. The columns are listed, then quantised at
  // once.
  layer1_column columns[max_channels * subbands];
  std::int32_t count = 0;
  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    const bool shared = shared_subband(cp, sb);
    for (std::int32_t ch = 0; ch < coded_channels(cp, sb); ++ch) {
      const std::uint32_t n = allocation[ch][sb];
      if (n == 0) continue;
      assert(n <= layer1_max_index);
      const double reciprocal = ac.scale_reciprocal[shared ? joint_sf[0][sb] : sf[ch][0][sb]];
      columns[count++] = {shared ? &joint[0] : &samples[ch][0],
                          &codes[ch][0],
                          reciprocal,
                          ac.quant_a[n - 1],
                          ac.quant_b[n - 1],
                          sb,
                          n};
    }
  }
  ac.quant_kernels->layer1_columns(columns, count);
}

}  // namespace mpaenc
