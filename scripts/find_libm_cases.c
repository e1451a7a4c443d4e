/* SPDX-License-Identifier: BSD-2-Clause */
/*
 * find_libm_cases: finds inputs of exp, log and log10 on which libm
 * implementations give different doubles, and writes a few of them as C++
 * source (src/common/libm_cases.h and libm_cases.cpp).
 *
 * Two kinds of input are collected per function:
 *  a. this libm's result is not the correctly rounded double (MPFR, round to
 *     nearest);
 *  b. the GNU C library's FMA build (which its ifunc picks on a CPU with AVX2
 *     and FMA) and its SSE2 build give different doubles. The SSE2 results
 *     come from a child process of this program started with
 *     GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX (glibc 2.33 and
 *     later; without -AVX the ifunc picks the AVX build, which has no FMA
 *     either). This process must run on the FMA build.
 *
 * Inputs (fixed seed, counter-based, so any range of them can be redone):
 *  exp:       x uniform in [-50, 35];
 *  log/log10: sub-domain 0: x in [1e-21, 1e16], each binade equally likely,
 *             the fraction uniform; 1: x uniform in [0.93, 1.07] (glibc's log
 *             has a separate path near 1); 2: x = 1e-20 + p, p drawn as in 0.
 * Candidates for |result - exact| near half an ulp are found with the long
 * double function and then decided by MPFR.
 *
 * Build by hand (not part of the CMake build; needs libmpfr-dev):
 *   cc -O2 -std=c11 -ffp-contract=off -Wall -Wextra -pthread \
 *      -o /tmp/find_libm_cases scripts/find_libm_cases.c -lmpfr -lgmp -lm
 * Run from the repository root (about a minute on 4 cores), then format:
 *   nice -n 10 /tmp/find_libm_cases --threads 4 --out src/common
 *   clang-format -i src/common/libm_cases.h src/common/libm_cases.cpp
 * Options: --chunks N (2^20 inputs each in the main sub-domain, N/4 in the
 * two others; default 192), --tunables S (GLIBC_TUNABLES of the child, e.g.
 * glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4 to compare against the AVX build).
 */
#define _GNU_SOURCE
#include <math.h>
#include <mpfr.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { F_EXP, F_LOG, F_LOG10, NF };
enum { NSUB = 3, CHUNK = 1 << 20, PICK = 96, PICK_B = 64, NBIN = 18 };

static const char* const fname[NF] = {"exp", "log", "log10"};
static double (*const fn[NF])(double) = {exp, log, log10};
static long double (*const lfn[NF])(long double) = {expl, logl, log10l};
static int (*const mfn[NF])(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t) = {mpfr_exp, mpfr_log, mpfr_log10};

static const char* tunables = "glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX";
static char self[4096];
static int nchunks[NF][NSUB];

static uint64_t mix(uint64_t z) {
  z += 0x9e3779b97f4a7c15u;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  return z ^ (z >> 31);
}

static uint64_t draw(int f, int sub, uint64_t i, uint64_t salt) {
  return mix(mix(0x6d7061656e63u + (uint64_t)(f * NSUB + sub) * 0x10000 + salt) ^ i);
}

static double unit(uint64_t h) { return (double)(h >> 11) * 0x1p-53; }

static double from_bits(uint64_t b) {
  double d;
  memcpy(&d, &b, sizeof d);
  return d;
}

static uint64_t bits(double d) {
  uint64_t b;
  memcpy(&b, &d, sizeof b);
  return b;
}

/* x in [1e-21, 1e16]: binade 2^-70 .. 2^53 uniform, fraction uniform. */
static double binade_uniform(int f, int sub, uint64_t i) {
  for (uint64_t salt = 1;; salt += 2) {
    uint64_t e = (uint64_t)(unit(draw(f, sub, i, salt)) * 124.0);
    double x = from_bits(((e + 1023 - 70) << 52) | (draw(f, sub, i, salt + 1) >> 12));
    if (x >= 1e-21 && x <= 1e16) return x;
  }
}

/* No libm call here: the child process, on another libm build, must draw the
   same inputs. */
static double input(int f, int sub, uint64_t i) {
  if (f == F_EXP) return -50.0 + 85.0 * unit(draw(f, sub, i, 0));
  if (sub == 1) return 0.93 + 0.14 * unit(draw(f, sub, i, 0));
  if (sub == 2) return 1e-20 + binade_uniform(f, sub, i);
  return binade_uniform(f, sub, i);
}

static int bin_of(int f, int sub, double x) {
  if (f == F_EXP) {
    int b = (int)((x + 50.0) / 85.0 * 16.0);
    return b < 0 ? 0 : b > 15 ? 15 : b;
  }
  int e = (int)((bits(x) >> 52) & 0x7ff) - 1023 + 70; /* 0 .. 123 */
  if (sub == 1) return 12 + (x >= 1.0);
  if (sub == 2) return 14 + e * 4 / 124;
  return e * 12 / 124;
}

/* Child modes: the same inputs on this process's libm build. */
static int dump(int f, int sub, uint64_t chunk) {
  static double r[CHUNK];
  for (uint64_t i = 0; i < CHUNK; ++i) r[i] = fn[f](input(f, sub, chunk * CHUNK + i));
  return fwrite(r, sizeof r[0], CHUNK, stdout) == CHUNK ? 0 : 1;
}

static int eval(int f, int n, char** xs) {
  for (int i = 0; i < n; ++i) printf("%a\n", fn[f](strtod(xs[i], NULL)));
  return fflush(stdout) != 0;
}

static FILE* child(const char* tun, const char* args) {
  char cmd[8192];
  snprintf(cmd, sizeof cmd, "GLIBC_TUNABLES='%s' exec '%s' %s", tun, self, args);
  FILE* p = popen(cmd, "r");
  if (!p) {
    perror("popen");
    exit(1);
  }
  return p;
}

/* 1 if fn[f](x) = r is not the correctly rounded result. When the long double
   result lies clearly closer than half an ulp to r (its error is far below
   1/64 ulp of a double), r is correctly rounded; otherwise MPFR decides. */
static int misrounded(int f, double x, double r, mpfr_t mx, mpfr_t my, int always) {
  if (!always) {
    long double l = lfn[f](x);
    double nb = l > r ? nextafter(r, INFINITY) : nextafter(r, -INFINITY);
    if (fabsl(l - r) < (0.5L - 1.0L / 64) * fabsl((long double)nb - r)) return 0;
  }
  mpfr_set_d(mx, x, MPFR_RNDN);
  mfn[f](my, mx, MPFR_RNDN);
  return mpfr_get_d(my, MPFR_RNDN) != r;
}

typedef struct {
  double x;
  uint64_t index;
  unsigned char f, sub, a, b;
} finding;

typedef struct {
  finding* v;
  size_t n, cap;
  uint64_t count[NF][NSUB][4]; /* [a + 2b] */
} result;

static void push(result* r, finding fd) {
  if (r->n == r->cap) {
    r->cap = r->cap ? 2 * r->cap : 4096;
    r->v = realloc(r->v, r->cap * sizeof *r->v);
    if (!r->v) exit(1);
  }
  r->v[r->n++] = fd;
}

static int items[NF * NSUB * 4096][3], nitems;
static int next_item;
static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;

static void* worker(void* arg) {
  result* res = arg;
  double* x = malloc(CHUNK * sizeof *x);
  double* s = malloc(CHUNK * sizeof *s);
  mpfr_t mx, my;
  mpfr_inits2(53, mx, my, (mpfr_ptr)0);
  for (;;) {
    pthread_mutex_lock(&lock);
    int it = next_item++;
    pthread_mutex_unlock(&lock);
    if (it >= nitems) break;
    int f = items[it][0], sub = items[it][1], chunk = items[it][2];
    char args[64];
    snprintf(args, sizeof args, "--dump %d %d %d", f, sub, chunk);
    FILE* p = child(tunables, args);
    for (int i = 0; i < CHUNK; ++i) x[i] = input(f, sub, (uint64_t)chunk * CHUNK + i);
    if (fread(s, sizeof *s, CHUNK, p) != CHUNK || pclose(p) != 0) {
      fprintf(stderr, "child %s failed\n", args);
      exit(1);
    }
    for (int i = 0, kept_a = 0; i < CHUNK; ++i) {
      double r = fn[f](x[i]);
      int a = misrounded(f, x[i], r, mx, my, 0);
      int b = bits(r) != bits(s[i]);
      res->count[f][sub][a + 2 * b]++;
      /* Only the first inputs of kind a alone are kept: enough to pick from. */
      if (b || (a && kept_a++ < 256))
        push(res, (finding){x[i], (uint64_t)chunk * CHUNK + i, f, sub, a, b});
    }
  }
  mpfr_clears(mx, my, (mpfr_ptr)0);
  free(x);
  free(s);
  return NULL;
}

static int cmp_finding(const void* p, const void* q) {
  const finding *a = p, *b = q;
  if (a->f != b->f) return a->f - b->f;
  if (a->sub != b->sub) return a->sub - b->sub;
  return a->index < b->index ? -1 : a->index > b->index;
}

static int cmp_double(const void* p, const void* q) {
  double a = *(const double*)p, b = *(const double*)q;
  return a < b ? -1 : a > b;
}

/* Takes up to `quota` entries of v (those with want(entry)), one bin after the
   other, in scan order within a bin. */
static int pick(finding* v, size_t n, int f, int (*want)(const finding*), unsigned char* taken,
                int quota, double* out, int nout) {
  size_t pos[NBIN] = {0};
  for (int more = 1; more && nout < quota;) {
    more = 0;
    for (int bin = 0; bin < NBIN && nout < quota; ++bin) {
      for (; pos[bin] < n; ++pos[bin]) {
        finding* e = &v[pos[bin]];
        if (e->f == f && !taken[pos[bin]] && want(e) && bin_of(f, e->sub, e->x) == bin) break;
      }
      if (pos[bin] < n) {
        taken[pos[bin]] = 1;
        out[nout++] = v[pos[bin]].x;
        more = 1;
      }
    }
  }
  return nout;
}

static int want_ab(const finding* e) { return e->a && e->b; }
static int want_b(const finding* e) { return e->b; }
static int want_a(const finding* e) { return e->a; }

/* Results of the child build for the chosen inputs. */
static void eval_child(const char* tun, int f, const double* x, int n, double* out) {
  size_t len = 64 + (size_t)n * 32;
  char* args = malloc(len);
  int k = snprintf(args, len, "--eval %d", f);
  for (int i = 0; i < n; ++i) k += snprintf(args + k, len - k, " %a", x[i]);
  FILE* p = child(tun, args);
  for (int i = 0; i < n; ++i) {
    char line[64];
    if (!fgets(line, sizeof line, p)) exit(1);
    out[i] = strtod(line, NULL);
  }
  if (pclose(p) != 0) exit(1);
  free(args);
}

static void write_out(const char* dir, double chosen[NF][PICK], const int* nchosen,
                      int kinds[NF][4]) {
  char path[4096];
  snprintf(path, sizeof path, "%s/libm_cases.h", dir);
  FILE* h = fopen(path, "w");
  snprintf(path, sizeof path, "%s/libm_cases.cpp", dir);
  FILE* c = fopen(path, "w");
  if (!h || !c) {
    perror(path);
    exit(1);
  }
  fprintf(h,
          "// SPDX-License-Identifier: BSD-2-Clause\n"
          "// Generated by scripts/find_libm_cases.c; do not edit.\n"
          "// Inputs of exp, log and log10 that tell one libm implementation from\n"
          "// another: inputs where the GNU C library's FMA build (glibc 2.36, x86-64)\n"
          "// does not return the correctly rounded double, or where its FMA and\n"
          "// non-FMA (SSE2) builds return different doubles. Drawn from pseudo-random\n"
          "// inputs over the arguments the psychoacoustic models pass (exp: [-50, 35];\n"
          "// log, log10: [1e-21, 1e16], more of them in [0.93, 1.07]); sorted.\n"
          "// Only the inputs are kept: a check compares a kernel against std::exp,\n"
          "// std::log and std::log10 of the running process on them.\n"
          "#pragma once\n\n#include <cstddef>\n\nnamespace mpaenc::libm_cases {\n\n");
  fprintf(c,
          "// SPDX-License-Identifier: BSD-2-Clause\n"
          "// Generated by scripts/find_libm_cases.c; do not edit.\n"
          "#include \"common/libm_cases.h\"\n\nnamespace mpaenc::libm_cases {\n");
  for (int f = 0; f < NF; ++f) {
    fprintf(h,
            "// %d inputs: %d where glibc's FMA and SSE2 builds differ (%d of these also\n"
            "// not correctly rounded), %d only not correctly rounded.\n"
            "inline constexpr std::size_t %s_count = %d;\n"
            "extern const double %s_inputs[%s_count];\n\n",
            nchosen[f], kinds[f][2] + kinds[f][3], kinds[f][3], kinds[f][1], fname[f], nchosen[f],
            fname[f], fname[f]);
    fprintf(c, "\nconstexpr double %s_inputs[%s_count] = {\n", fname[f], fname[f]);
    for (int i = 0; i < nchosen[f]; ++i)
      fprintf(c, "    %.13a%s\n", chosen[f][i], i + 1 < nchosen[f] ? "," : "");
    fprintf(c, "};\n");
  }
  fprintf(h, "}  // namespace mpaenc::libm_cases\n");
  fprintf(c, "\n}  // namespace mpaenc::libm_cases\n");
  fclose(h);
  fclose(c);
}

int main(int argc, char** argv) {
  if (argc >= 5 && !strcmp(argv[1], "--dump"))
    return dump(atoi(argv[2]), atoi(argv[3]), strtoull(argv[4], NULL, 10));
  if (argc >= 3 && !strcmp(argv[1], "--eval")) return eval(atoi(argv[2]), argc - 3, argv + 3);

  int threads = 4, chunks = 192;
  const char* out = NULL;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--threads"))
      threads = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--chunks"))
      chunks = atoi(argv[i + 1]);
    else if (!strcmp(argv[i], "--out"))
      out = argv[i + 1];
    else if (!strcmp(argv[i], "--tunables"))
      tunables = argv[i + 1];
    else {
      fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (threads < 1 || threads > 64 || chunks < 4 || chunks > 4096) return 2;
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return 1;
  self[len] = 0;
  if (!mpfr_buildopt_tls_p()) {
    fprintf(stderr, "MPFR is not thread-safe here: use --threads 1\n");
    if (threads > 1) return 1;
  }

  for (int f = 0; f < NF; ++f) {
    nchunks[f][0] = chunks;
    if (f != F_EXP) nchunks[f][1] = nchunks[f][2] = chunks / 4;
    for (int sub = 0; sub < NSUB; ++sub)
      for (int k = 0; k < nchunks[f][sub]; ++k) {
        items[nitems][0] = f;
        items[nitems][1] = sub;
        items[nitems][2] = k;
        ++nitems;
      }
  }
  pthread_t tid[64];
  result* res = calloc(threads, sizeof *res);
  for (int t = 0; t < threads; ++t) pthread_create(&tid[t], NULL, worker, &res[t]);
  for (int t = 0; t < threads; ++t) pthread_join(tid[t], NULL);
  for (int t = 1; t < threads; ++t) {
    for (size_t i = 0; i < res[t].n; ++i) push(&res[0], res[t].v[i]);
    for (int f = 0; f < NF; ++f)
      for (int sub = 0; sub < NSUB; ++sub)
        for (int k = 0; k < 4; ++k) res[0].count[f][sub][k] += res[t].count[f][sub][k];
  }
  finding* v = res[0].v;
  size_t n = res[0].n;
  qsort(v, n, sizeof *v, cmp_finding);

  static const char* const subname[NF][NSUB] = {{"[-50,35]", "", ""},
                                                {"[1e-21,1e16]", "[0.93,1.07]", "1e-20+p"},
                                                {"[1e-21,1e16]", "[0.93,1.07]", "1e-20+p"}};
  printf("child: GLIBC_TUNABLES=%s\n", tunables);
  printf("%-6s %-13s %11s %9s %9s %9s   per 1e8: %9s %9s %9s\n", "func", "domain", "scanned", "a",
         "b", "a&b", "a", "b", "a&b");
  uint64_t total_b = 0;
  for (int f = 0; f < NF; ++f)
    for (int sub = 0; sub < NSUB; ++sub) {
      uint64_t* k = res[0].count[f][sub];
      uint64_t all = k[0] + k[1] + k[2] + k[3];
      if (!all) continue;
      uint64_t a = k[1] + k[3], b = k[2] + k[3];
      total_b += b;
      printf("%-6s %-13s %11llu %9llu %9llu %9llu   per 1e8: %9.0f %9.0f %9.0f\n", fname[f],
             subname[f][sub], (unsigned long long)all, (unsigned long long)a, (unsigned long long)b,
             (unsigned long long)k[3], a * 1e8 / all, b * 1e8 / all, k[3] * 1e8 / all);
    }
  if (total_b == 0) {
    fprintf(stderr, "no input differs between the builds: was GLIBC_TUNABLES honoured?\n");
    return 1;
  }
  if (!out) return 0;

  /* b first (those also of kind a first), then a, each spread over the bins. */
  double chosen[NF][PICK];
  int nchosen[NF], kinds[NF][4] = {{0}};
  unsigned char* taken = calloc(n ? n : 1, 1);
  for (int f = 0; f < NF; ++f) {
    int k = pick(v, n, f, want_ab, taken, PICK_B / 2, chosen[f], 0);
    k = pick(v, n, f, want_b, taken, PICK_B, chosen[f], k);
    k = pick(v, n, f, want_a, taken, PICK, chosen[f], k);
    k = pick(v, n, f, want_b, taken, PICK, chosen[f], k);
    nchosen[f] = k;
    qsort(chosen[f], k, sizeof(double), cmp_double);
  }

  /* Every chosen input again, in full: this build, MPFR, the SSE2 and the AVX
     builds. */
  mpfr_t mx, my;
  mpfr_inits2(53, mx, my, (mpfr_ptr)0);
  printf("chosen: func n  b(SSE2) b(AVX) a  a&b  a-only\n");
  for (int f = 0; f < NF; ++f) {
    double sse2[PICK], avx[PICK];
    eval_child("glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4,-AVX", f, chosen[f], nchosen[f], sse2);
    eval_child("glibc.cpu.hwcaps=-AVX2,-FMA,-FMA4", f, chosen[f], nchosen[f], avx);
    int nb_avx = 0;
    for (int i = 0; i < nchosen[f]; ++i) {
      double r = fn[f](chosen[f][i]);
      int a = misrounded(f, chosen[f][i], r, mx, my, 1);
      int b = bits(r) != bits(sse2[i]);
      nb_avx += bits(r) != bits(avx[i]);
      kinds[f][a + 2 * b]++;
      if (!a && !b) {
        fprintf(stderr, "%s(%a): chosen but of neither kind\n", fname[f], chosen[f][i]);
        return 1;
      }
    }
    printf("chosen: %-5s %d  %d  %d  %d  %d  %d\n", fname[f], nchosen[f], kinds[f][2] + kinds[f][3],
           nb_avx, kinds[f][1] + kinds[f][3], kinds[f][3], kinds[f][1]);
  }
  mpfr_clears(mx, my, (mpfr_ptr)0);
  write_out(out, chosen, nchosen, kinds);
  return 0;
}
