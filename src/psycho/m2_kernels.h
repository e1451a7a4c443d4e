// Inner kernels of model 2: the per-line spectrum and unpredictability step
// and the twiddled butterflies of one Hartley block. The scalar kernels define
// the values; a vector variant computes the same operations in the same order
// on two or more lines at once and gives the same bits.
#pragma once

#include <cmath>
#include <cstdint>

namespace mpaenc {

struct model2_state;

// Spectrum of one analysis: the energy e[j] and unpredictability c[j] of
// lines 0 .. 512 from the transform x (Hartley values), predicted from the
// pairs of ages `old` and `oldest`; then age `oldest` is overwritten with this
// analysis (magnitude, H[1024 - j] in hi, H[j] in lo; lines 0 and 512 keep
// H[j] in hi only and leave lo as it was).
struct m2_line_ages {
  const double* mag_old;
  const double* hi_old;
  const double* lo_old;
  double* mag_oldest;
  double* hi_oldest;
  double* lo_oldest;
};
using m2_lines_kernel = void (*)(const double (&x)[1024], const m2_line_ages& ages,
                                 double (&e)[513], double (&c)[513]);

// The butterflies j = 1 .. h - 1 of the Hartley block at i0 with quarter
// width q = 2h, each with the twiddles cc1[j], ss1[j], cc3[j], ss3[j].
using m2_twiddle_kernel = void (*)(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                                   const double* cc1, const double* ss1, const double* cc3,
                                   const double* ss3);

// Spreading of the partition sums: ecb[p] = sum of m2_spread[p][k] eb[k] and
// ct[p] = sum of m2_spread[p][k] cw[k] over k in the run of row p, in
// increasing k, for p = 0 .. 62 (entry 63 is scratch). eb and cw must be
// finite and not negative: the vector kernels add the zero products outside
// a run, which leave such sums unchanged.
using m2_spread_kernel = void (*)(const model2_state& st, const double (&eb)[63],
                                  const double (&cw)[63], double (&ecb)[64], double (&ct)[64]);

// The last pass of the Hartley transform: each pair x[i], x[i + 1] (i even,
// below n, a multiple of 4) becomes x[i] + x[i + 1], x[i] - x[i + 1].
using m2_pairs_kernel = void (*)(double* x, std::int32_t n);

struct m2_kernel_set {
  const char* name;
  m2_lines_kernel lines;
  m2_twiddle_kernel twiddle;
  m2_spread_kernel spread;
  m2_pairs_kernel pairs;
};

void m2_lines_scalar(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                     double (&c)[513]);
void m2_twiddle_scalar(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                       const double* cc1, const double* ss1, const double* cc3, const double* ss3);
void m2_lines_sse2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]);
void m2_twiddle_sse2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3);
// Butterflies first .. h - 1 of m2_twiddle_scalar, two per step, a last odd
// one alone; the SSE2 kernel is this from butterfly 1, and the AVX2 kernel
// ends with it.
void m2_twiddle_sse2_from(double* x, std::int32_t i0, std::int32_t q, std::int32_t h,
                          std::int32_t first, const double* cc1, const double* ss1,
                          const double* cc3, const double* ss3);

// Run only on a processor with AVX2.
void m2_lines_avx2(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                   double (&c)[513]);
void m2_twiddle_avx2(double* x, std::int32_t i0, std::int32_t q, std::int32_t h, const double* cc1,
                     const double* ss1, const double* cc3, const double* ss3);

void m2_spread_scalar(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                      double (&ecb)[64], double (&ct)[64]);
void m2_spread_sse2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]);
// Runs only on a processor with AVX2.
void m2_spread_avx2(const model2_state& st, const double (&eb)[63], const double (&cw)[63],
                    double (&ecb)[64], double (&ct)[64]);

void m2_pairs_scalar(double* x, std::int32_t n);
void m2_pairs_sse2(double* x, std::int32_t n);
// Runs only on a processor with AVX2.
void m2_pairs_avx2(double* x, std::int32_t n);

// The scalar set, always built; the reference for every other set.
const m2_kernel_set& m2_scalar_kernels();
// Every set this build and processor can run, the scalar one first; `count`
// receives their number.
const m2_kernel_set* const* m2_available_kernels(std::int32_t& count);
// The fastest set this processor runs; chosen once by the set-up.
const m2_kernel_set& m2_best_kernels();

// Line j of m2_lines_scalar; the vector kernels use it for the lines their
// steps do not cover.
inline void m2_line(const double (&x)[1024], const m2_line_ages& ages, double (&e)[513],
                    double (&c)[513], std::int32_t j) {
  // The prediction doubles the phase of age old and turns it back by the
  // phase of age oldest, both held as Hartley pairs, so no angle is ever
  // evaluated. Lines 0 and 512 have a real value: their pair is (H[j], H[j]),
  // stored once in hi.
  const bool real_line = j == 0 || j == 512;
  const double hi = real_line ? x[j] : x[1024 - j];
  const double lo = x[j];
  e[j] = (hi * hi + lo * lo) / 2.0;
  const double r = std::sqrt(e[j]);

  const double ro = ages.mag_old[j];
  const double hi_o = ages.hi_old[j];
  const double lo_o = real_line ? hi_o : ages.lo_old[j];
  const double roo = ages.mag_oldest[j];
  const double hi_oo = ages.hi_oldest[j];
  const double lo_oo = real_line ? hi_oo : ages.lo_oldest[j];
  const double r_pred = 2.0 * ro - roo;

  double cc = 1.0;
  double ss = 0.0;
  double d = 1.0;
  if (ro != 0.0) {
    cc = 2.0 * hi_o * lo_o;
    ss = hi_o * hi_o - lo_o * lo_o;
    d = 2.0 * (ro * ro);
  }
  if (roo != 0.0) {
    const double t = (hi_oo + lo_oo) * (cc + ss) / 2.0;
    const double rotated_c = t - lo_oo * ss;
    const double rotated_s = t - hi_oo * cc;
    cc = rotated_c;
    ss = rotated_s;
    d = d * roo;
  }
  const double k = 2.0 * r_pred / d;
  const double a = cc * k - (hi + lo);
  const double b = ss * k - (hi - lo);
  const double denominator = r + std::fabs(r_pred);
  c[j] = denominator == 0.0 ? 0.0 : std::sqrt(a * a + b * b) / (2.0 * denominator);

  ages.mag_oldest[j] = r;
  ages.hi_oldest[j] = hi;
  if (!real_line) {
    ages.lo_oldest[j] = lo;
  }
}

// Butterfly j of m2_twiddle_scalar, with its four twiddles.
inline void m2_twiddle_one(double* x, std::int32_t i0, std::int32_t q, std::int32_t j, double cc1,
                           double ss1, double cc3, double ss3) {
  const std::int32_t a0 = i0 + j;
  const std::int32_t a1 = a0 + q;
  const std::int32_t a2 = a1 + q;
  const std::int32_t a3 = a2 + q;
  const std::int32_t b1 = i0 - j + q;
  const std::int32_t b2 = b1 + q;
  const std::int32_t b3 = b2 + q;
  const std::int32_t b4 = b3 + q;
  const double t1 = x[a0] - x[a2];
  const double t2 = x[b1] - x[b3];
  const double t3 = x[b2] - x[b4];
  const double t4 = x[a1] - x[a3];
  x[a0] = x[a0] + x[a2];
  x[b1] = x[b1] + x[b3];
  x[b2] = x[b2] + x[b4];
  x[a1] = x[a1] + x[a3];
  const double u = t1 + t2;
  const double v = t1 - t2;
  const double w = t3 + t4;
  const double z = t3 - t4;
  x[a2] = cc1 * u + ss1 * z;
  x[b3] = ss1 * u - cc1 * z;
  x[a3] = ss3 * w + cc3 * v;
  x[b4] = ss3 * v - cc3 * w;
}

}  // namespace mpaenc
