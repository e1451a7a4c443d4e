// SPDX-License-Identifier: BSD-2-Clause
// AVX2 kernel of model 1: the scalar transform's butterflies, each with its
// own operations on its own values, four at a time.
//
// Stages 0 and 1 pair positions of different quarters of the n values; they
// run on four consecutive positions of each quarter per step. Their results
// are then transposed so that lane s of a vector holds position
// rev2(s) * n/4 + r of the quarters 0, 2, 1, 3 (rev2 reverses two bits), for
// r = 0 .. n/4 - 1. Every later stage pairs positions of one quarter, so it
// pairs vectors lane by lane with one factor for all four lanes (the factor
// of a butterfly depends only on r), and the last stage's energy of r ends in
// lane s at line 4 rev(r) + s: one store of four consecutive lines. The
// transposed values live in an aligned scratch on the stack, the real and
// imaginary vectors of each r in one cache line.
//
// A butterfly whose factor is exactly 1 (j = 0 of every block) skips its
// products, and so do the butterflies of stages 0 and 1 whose values have a
// zero imaginary part: for finite values such a product only changes the
// sign of a zero, which leaves every magnitude, and so every energy, as it
// is. Built for AVX2 by its own target attribute (never FMA: no product is
// fused with a sum) and chosen at set-up only on a processor that has AVX2.
#include "common/vector_target.h"
#include "psycho/model1_kernels.h"
#include "psycho/model1_state.h"

#if defined(__x86_64__)

#include <immintrin.h>

#include <cstdint>

namespace mpaenc {

namespace {

struct complex4 {
  __m256d r;
  __m256d i;
};

// The butterfly of a pair (a, b) with factor w: a <- a + b, b <- (a - b) w.
MPAENC_AVX2 inline void butterfly(complex4& a, complex4& b, __m256d wr, __m256d wi) {
  const __m256d dr = _mm256_sub_pd(a.r, b.r);
  const __m256d di = _mm256_sub_pd(a.i, b.i);
  a.r = _mm256_add_pd(a.r, b.r);
  a.i = _mm256_add_pd(a.i, b.i);
  b.r = _mm256_sub_pd(_mm256_mul_pd(dr, wr), _mm256_mul_pd(di, wi));
  b.i = _mm256_add_pd(_mm256_mul_pd(dr, wi), _mm256_mul_pd(di, wr));
}

// The butterfly with factor 1: a <- a + b, b <- a - b.
MPAENC_AVX2 inline void butterfly_one(complex4& a, complex4& b) {
  const __m256d dr = _mm256_sub_pd(a.r, b.r);
  const __m256d di = _mm256_sub_pd(a.i, b.i);
  a.r = _mm256_add_pd(a.r, b.r);
  a.i = _mm256_add_pd(a.i, b.i);
  b.r = dr;
  b.i = di;
}

// The transposed values: r's real vector at 8r, its imaginary one at 8r + 4.
MPAENC_AVX2 inline complex4 load(const double* z, std::int32_t r) {
  return {_mm256_load_pd(z + 8 * r), _mm256_load_pd(z + 8 * r + 4)};
}

MPAENC_AVX2 inline void store(double* z, std::int32_t r, const complex4& v) {
  _mm256_store_pd(z + 8 * r, v.r);
  _mm256_store_pd(z + 8 * r + 4, v.i);
}

MPAENC_AVX2 inline __m256d broadcast(const double* p) { return _mm256_broadcast_sd(p); }

// Rows a, b, c, d to columns: out[t] = (a[t], b[t], c[t], d[t]).
MPAENC_AVX2 inline void transpose(__m256d a, __m256d b, __m256d c, __m256d d, __m256d out[4]) {
  const __m256d t0 = _mm256_unpacklo_pd(a, b);
  const __m256d t1 = _mm256_unpackhi_pd(a, b);
  const __m256d t2 = _mm256_unpacklo_pd(c, d);
  const __m256d t3 = _mm256_unpackhi_pd(c, d);
  out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Stages 0 and 1 on positions j .. j + 3 of the quarters a, c, e, g, then
// stored transposed at r = j .. j + 3. Stage 0's values have zero imaginary
// parts, and so have stage 1's pair a, c (the sums of stage 0).
MPAENC_AVX2 void first_stages(double* z, const double* x, const double* ur, const double* ui,
                              std::int32_t n) {
  const std::int32_t h = n / 2;
  const std::int32_t q = n / 4;
  const __m256d zero = _mm256_setzero_pd();
  for (std::int32_t j = 0; j < q; j += 4) {
    const __m256d xa = _mm256_loadu_pd(x + j);
    const __m256d xc = _mm256_loadu_pd(x + j + q);
    const __m256d xe = _mm256_loadu_pd(x + j + h);
    const __m256d xg = _mm256_loadu_pd(x + j + h + q);
    const __m256d d0 = _mm256_sub_pd(xa, xe);
    const __m256d d1 = _mm256_sub_pd(xc, xg);
    const __m256d sa = _mm256_add_pd(xa, xe);
    const __m256d sc = _mm256_add_pd(xc, xg);
    complex4 e = {_mm256_mul_pd(d0, _mm256_loadu_pd(ur + j)),
                  _mm256_mul_pd(d0, _mm256_loadu_pd(ui + j))};
    complex4 g = {_mm256_mul_pd(d1, _mm256_loadu_pd(ur + j + q)),
                  _mm256_mul_pd(d1, _mm256_loadu_pd(ui + j + q))};
    const __m256d wr = _mm256_loadu_pd(ur + h + j);
    const __m256d wi = _mm256_loadu_pd(ui + h + j);
    const __m256d dac = _mm256_sub_pd(sa, sc);
    const __m256d ar = _mm256_add_pd(sa, sc);
    const __m256d cr = _mm256_mul_pd(dac, wr);
    const __m256d ci = _mm256_mul_pd(dac, wi);
    butterfly(e, g, wr, wi);
    // Lanes 0 .. 3 of the columns: quarters 0, 2, 1, 3.
    __m256d cr4[4];
    __m256d ci4[4];
    transpose(ar, e.r, cr, g.r, cr4);
    transpose(zero, e.i, ci, g.i, ci4);
    for (std::int32_t t = 0; t < 4; ++t) store(z, j + t, {cr4[t], ci4[t]});
  }
}

// Stages of half-widths h and h / 2 (h >= 4, in r) over the quarters a, c,
// e, g of every block of 2h values of r, one value of j per step; j = 0
// takes the factor 1 in both stages.
MPAENC_AVX2 void two_stages(double* z, const double* ur, const double* ui, std::int32_t n,
                            std::int32_t h) {
  const std::int32_t q = h / 2;
  const std::int32_t end = n / 4;
  const double* u1r = ur + (n - 2 * h);
  const double* u1i = ui + (n - 2 * h);
  const double* u2r = ur + (n - h);
  const double* u2i = ui + (n - h);
  for (std::int32_t b = 0; b < end; b += 2 * h) {
    {
      complex4 a = load(z, b);
      complex4 c = load(z, b + q);
      complex4 e = load(z, b + h);
      complex4 g = load(z, b + h + q);
      butterfly_one(a, e);
      butterfly(c, g, broadcast(u1r + q), broadcast(u1i + q));
      butterfly_one(a, c);
      butterfly_one(e, g);
      store(z, b, a);
      store(z, b + q, c);
      store(z, b + h, e);
      store(z, b + h + q, g);
    }
    for (std::int32_t j = 1; j < q; ++j) {
      complex4 a = load(z, b + j);
      complex4 c = load(z, b + j + q);
      complex4 e = load(z, b + j + h);
      complex4 g = load(z, b + j + h + q);
      butterfly(a, e, broadcast(u1r + j), broadcast(u1i + j));
      butterfly(c, g, broadcast(u1r + j + q), broadcast(u1i + j + q));
      const __m256d wr = broadcast(u2r + j);
      const __m256d wi = broadcast(u2i + j);
      butterfly(a, c, wr, wi);
      butterfly(e, g, wr, wi);
      store(z, b + j, a);
      store(z, b + j + q, c);
      store(z, b + j + h, e);
      store(z, b + j + h + q, g);
    }
  }
}

// The energy of the last stage's pair (a, b), the even position a.
MPAENC_AVX2 inline __m256d pair_energy(const complex4& a, const complex4& b) {
  const __m256d sr = _mm256_add_pd(a.r, b.r);
  const __m256d si = _mm256_add_pd(a.i, b.i);
  return _mm256_add_pd(_mm256_mul_pd(sr, sr), _mm256_mul_pd(si, si));
}

// Line 4 rev(r) + s of r's lane s; rev(r) = bitrev[4r] reverses the bits of
// r below n/4.
MPAENC_AVX2 inline void store_energy(model1_state& st, std::int32_t r, __m256d e) {
  _mm256_storeu_pd(st.m1_energy + 4 * st.m1_bitrev[4 * r], e);
}

}  // namespace

MPAENC_AVX2 void m1_fft_avx2(model1_state& st, std::int32_t n) {
  alignas(64) double z[2 * 1024];
  const double* ur = st.m1_u_re;
  const double* ui = st.m1_u_im;
  const std::int32_t end = n / 4;

  first_stages(z, st.m1_fft_input, ur, ui, n);
  std::int32_t h = n / 8;
  for (; h >= 4; h /= 4) two_stages(z, ur, ui, n, h);

  if (h == 2) {
    // Half-width 2 on each block of four values of r (j = 0 with the factor
    // 1), then the last stage's pairs (0, 1) and (2, 3).
    const __m256d wr = broadcast(ur + n - 3);
    const __m256d wi = broadcast(ui + n - 3);
    for (std::int32_t r = 0; r < end; r += 4) {
      complex4 a = load(z, r);
      complex4 b = load(z, r + 1);
      complex4 c = load(z, r + 2);
      complex4 d = load(z, r + 3);
      butterfly_one(a, c);
      butterfly(b, d, wr, wi);
      store_energy(st, r, pair_energy(a, b));
      store_energy(st, r + 2, pair_energy(c, d));
    }
  } else {
    for (std::int32_t r = 0; r < end; r += 2) {
      store_energy(st, r, pair_energy(load(z, r), load(z, r + 1)));
    }
  }
}

}  // namespace mpaenc

#endif
