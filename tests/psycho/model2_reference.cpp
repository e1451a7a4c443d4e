// SPDX-License-Identifier: BSD-2-Clause
// Textbook model 2 for the tests; see model2_reference.h.
#include "model2_reference.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "psycho/m2_tables.h"
#include "psycho/model2_state.h"

namespace mpaenc::test {

namespace {
constexpr int n_points = 1024;
constexpr int lines = 513;
constexpr int slots = 63;
}  // namespace

// Keeps a reference to tables, so that state must outlive this object.
model2_reference::model2_reference(const model2_state& tables, std::int32_t layer)
    : tables_(tables), layer1_(layer == 1), cos_(n_points), sin_(n_points) {
  for (int i = 0; i < n_points; ++i) {
    const double angle = 2.0 * std::numbers::pi * i / n_points;
    cos_[static_cast<std::size_t>(i)] = std::cos(angle);
    sin_[static_cast<std::size_t>(i)] = std::sin(angle);
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    mag1_[ch].assign(lines, 0.0);
    phase1_[ch].assign(lines, 0.0);
    mag2_[ch].assign(lines, 0.0);
    phase2_[ch].assign(lines, 0.0);
    // Starting at the ceiling keeps the layer 1 limit from lowering any threshold below it in the
    // first analysis.
    prev_thr_[ch].assign(lines, m2_thr_ceiling);
  }
}

// Each call shifts the channel's history, so the windows of a channel must come in time order.
std::array<double, 32> model2_reference::analyse(std::int32_t ch, const double* samples) {
  const auto c_ch = static_cast<std::size_t>(ch);
  std::vector<double> windowed(n_points);
  for (int n = 0; n < n_points; ++n) {
    const double s = std::sin(std::numbers::pi * (n - 0.5) / n_points);
    windowed[static_cast<std::size_t>(n)] = s * s * samples[n];
  }

  std::vector<double> e(lines), c(lines), mag(lines), phase(lines);
  for (int k = 0; k < lines; ++k) {
    double re = 0.0;
    double im = 0.0;
    for (int n = 0; n < n_points; ++n) {
      const auto idx = static_cast<std::size_t>((k * n) % n_points);
      re += windowed[static_cast<std::size_t>(n)] * cos_[idx];
      im -= windowed[static_cast<std::size_t>(n)] * sin_[idx];
    }
    const auto j = static_cast<std::size_t>(k);
    e[j] = re * re + im * im;
    mag[j] = std::sqrt(e[j]);
    phase[j] = std::atan2(im, re);
    // Extends the last two values in a straight line: 3 then 5 predicts 7. The result can be
    // negative, hence the absolute value in the denominator.
    const double r_pred = 2.0 * mag1_[c_ch][j] - mag2_[c_ch][j];
    const double phi_pred = 2.0 * phase1_[c_ch][j] - phase2_[c_ch][j];
    const double dre = re - r_pred * std::cos(phi_pred);
    const double dim = im - r_pred * std::sin(phi_pred);
    const double denominator = mag[j] + std::abs(r_pred);
    // The triangle inequality keeps c within 0 to 1. With an empty history the prediction is 0, so
    // any line with energy gets 1.
    c[j] = denominator == 0.0 ? 0.0 : std::hypot(dre, dim) / denominator;
    if (force_unpredictable) {
      c[j] = 1.0;
    }
  }
  // The older slot must take the last spectrum before the new one replaces it.
  mag2_[c_ch] = mag1_[c_ch];
  phase2_[c_ch] = phase1_[c_ch];
  mag1_[c_ch] = mag;
  phase1_[c_ch] = phase;

  std::vector<double> eb(slots, 0.0), cw(slots, 0.0), nb(slots, 0.0);
  for (std::size_t j = 0; j < lines; ++j) {
    const auto p = static_cast<std::size_t>(tables_.m2_partition[j]);
    eb[p] += e[j];
    cw[p] += e[j] * c[j];
  }
  for (std::size_t p = 0; p < slots; ++p) {
    double ecb = 0.0;
    double ct = 0.0;
    double row = 0.0;
    for (std::size_t k = 0; k < slots; ++k) {
      ecb += tables_.m2_spread[p][k] * eb[k];
      ct += tables_.m2_spread[p][k] * cw[k];
      row += tables_.m2_spread[p][k];
    }
    const double cbn = ecb == 0.0 ? 0.0 : ct / ecb;
    // Dividing by the row sum and the line count turns the spread energy into a level per line.
    const double norm = tables_.m2_part_lines[p] * row;
    const double en = norm == 0.0 ? 0.0 : ecb / norm;
    const double tonality = std::clamp(cbn, 0.05, 0.5);
    // The clamp keeps tb within 0 to 1: 0.05 gives 1, fully tonal, and 0.5 gives 0.
    const double tb = -std::log10(2.0 * tonality);
    const double bark = tables_.m2_part_bark[p];
    const double tmn = std::max(bark + 15.5, 24.5);
    const double snr = std::max(tb * tmn + (1.0 - tb) * 5.5,
                                m2_min_snr[static_cast<std::size_t>(std::floor(bark + 0.5))]);
    nb[p] = en * std::pow(10.0, -snr / 10.0);
  }

  const double* quiet = m2_quiet[tables_.m2_rate_index];
  std::vector<double> thr(lines);
  for (std::size_t j = 0; j < lines; ++j) {
    const double t = std::max(nb[static_cast<std::size_t>(tables_.m2_partition[j])], quiet[j]);
    // In layer 1 a threshold may rise at most 32-fold per analysis, but not stay below 0.00316 of
    // t. After t = 1, a t of 100 gives 32, and a t of 1e6 gives 3160.
    thr[j] = layer1_ ? std::max(std::min(t, prev_thr_[c_ch][j]), 0.00316 * t) : t;
    prev_thr_[c_ch][j] = 32.0 * t;
  }

  std::array<double, 32> ratio{};
  for (std::size_t s = 0; s < 32; ++s) {
    double energy = 0.0;
    double smallest = m2_thr_ceiling;
    double sum = 0.0;
    // Each subband spans 17 lines and shares its end lines with its neighbours.
    for (std::size_t j = 16 * s; j <= 16 * s + 16; ++j) {
      energy += e[j];
      smallest = std::min(smallest, thr[j]);
      sum += thr[j];
    }
    energy = std::max(energy, 0.5);
    // Up to subband 12 the smallest threshold stands for all 17 lines; above, the actual sum is
    // used.
    ratio[s] =
        s <= 12 ? 10.0 * std::log10(energy / (17.0 * smallest)) : 10.0 * std::log10(energy / sum);
  }
  return ratio;
}

}  // namespace mpaenc::test
