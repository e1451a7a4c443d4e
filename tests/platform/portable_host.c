/* SPDX-License-Identifier: BSD-2-Clause */
/* The portable stream test: a plain C host that loads the shared library the
 * platform's way (LoadLibrary on Windows, dlopen elsewhere), encodes the
 * streams of tests/stream/digest_test.cpp through the eleven exports and
 * compares each stream's digest with the one the x86-64 build pins in
 * tests/data/stream_digests.txt. It needs nothing but the C library, so it
 * runs wherever the library does: natively, under wine and under qemu-user.
 *
 *   portable_host LIBRARY DIGESTS [STRIDE [FIRST]]
 *
 * Built with MPAENC_PORTABLE_FAMILIES (mpaenc_portable_families) it links
 * the internal static library instead and its first argument names the
 * kernel family every stream is forced to (best, scalar, sse2, avx2); a
 * family that this build or processor cannot run exits with 77 (skipped).
 *
 * Encodes every STRIDE-th case (1, the default: all 288) from case FIRST (0)
 * on. Each case is every layer, mode, sampling rate, a low, middle and high
 * bitrate, CRC setting and model; the signal, the pieces the PCM is handed
 * over in and the digest are those of the GoogleTest program, so a stride of
 * 3 still covers every layer, mode, rate, model and CRC setting. Prints one
 * line per differing case and a closing line "N passed, N failed"; returns 0
 * when every case matched. */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "mpaenc/mpaenc.h"
#include "support/digest_signal.h"

#if defined(MPAENC_PORTABLE_FAMILIES)
/* tests/platform/force_family.cpp */
int mpaenc_portable_family(const char* name);
int mpaenc_portable_force(mpeg_a_encoder* encoder, int family);
#elif defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

/* ------------------------------------------------------------------------ */
/* The library's functions, looked up by name.                               */

typedef const char*(MPAENC_CALL* defaults_fn)(mpeg_a_settings*, int32_t);
typedef mpeg_a_encoder*(MPAENC_CALL* new_fn)(resource_lookup, const mpeg_a_settings*, int32_t,
                                             int32_t, int32_t);
typedef void(MPAENC_CALL* free_fn)(mpeg_a_encoder*);
typedef int32_t(MPAENC_CALL* init_fn)(mpeg_a_encoder*, out_stream*);
typedef int32_t(MPAENC_CALL* put_fn)(mpeg_a_encoder*, const uint8_t*, uint32_t);
typedef int32_t(MPAENC_CALL* done_fn)(mpeg_a_encoder*, int32_t);

typedef struct library {
  defaults_fn defaults;
  new_fn create;
  free_fn release;
  init_fn init;
  put_fn put;
  done_fn done;
  int family; /* forced before mpegOutAudioInit; -1: none */
} library;

#if defined(MPAENC_PORTABLE_FAMILIES)
/* The functions themselves, and the family that path names. */
static int load_library(const char* family, library* lib) {
  lib->family = mpaenc_portable_family(family);
  if (lib->family == -1) {
    fprintf(stderr, "no kernel family %s\n", family);
    return 0;
  }
  if (lib->family == -2) {
    printf("the %s kernel family does not run here: skipped\n", family);
    exit(77);
  }
  lib->defaults = mpegOutAudioDefaults;
  lib->create = mpegOutAudioNew;
  lib->release = mpegOutAudioFree;
  lib->init = mpegOutAudioInit;
  lib->put = mpegOutAudioPutBytes;
  lib->done = mpegOutAudioDone;
  return 1;
}
#else
/* Any function's address, converted to its own type where it is stored. */
typedef void (*any_fn)(void);

#if defined(_WIN32)
typedef HMODULE module_handle;
static any_fn symbol(module_handle module, const char* name) {
  return (any_fn)GetProcAddress(module, name);
}
#else
typedef void* module_handle;
static any_fn symbol(module_handle module, const char* name) {
  void* address = dlsym(module, name);
  any_fn fn;
  memcpy(&fn, &address, sizeof fn); /* POSIX: a function's address as a void* */
  return fn;
}
#endif

/* The export `name`, or null with a message. */
static any_fn find_export(module_handle module, const char* name) {
  any_fn fn = symbol(module, name);
  if (fn == NULL) fprintf(stderr, "export %s not found\n", name);
  return fn;
}

static int load_library(const char* path, library* lib) {
#if defined(_WIN32)
  module_handle module = LoadLibraryA(path);
  if (module == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
    return 0;
  }
#else
  module_handle module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "dlopen(%s) failed: %s\n", path, dlerror());
    return 0;
  }
#endif
  lib->defaults = (defaults_fn)find_export(module, "mpegOutAudioDefaults");
  lib->create = (new_fn)find_export(module, "mpegOutAudioNew");
  lib->release = (free_fn)find_export(module, "mpegOutAudioFree");
  lib->init = (init_fn)find_export(module, "mpegOutAudioInit");
  lib->put = (put_fn)find_export(module, "mpegOutAudioPutBytes");
  lib->done = (done_fn)find_export(module, "mpegOutAudioDone");
  lib->family = -1;
  return lib->defaults != NULL && lib->create != NULL && lib->release != NULL &&
         lib->init != NULL && lib->put != NULL && lib->done != NULL;
}
#endif

/* ------------------------------------------------------------------------ */
/* The cases: layer outermost, model innermost, as tests/support.            */

typedef struct stream_case {
  int32_t layer, mode, rate, code, crc, model;
} stream_case;

static int kbps(int32_t layer, int32_t code) {
  static const int table[2][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
  };
  return table[layer - 1][code];
}

/* Fills cases[288]; returns the count. */
static int all_cases(stream_case* cases) {
  /* Lowest valid, middle and highest bitrate code by layer, mono or not. */
  static const int32_t codes[2][2][3] = {{{4, 9, 14}, {3, 8, 14}}, {{4, 10, 14}, {1, 8, 14}}};
  static const int32_t rates[3] = {32000, 44100, 48000};
  int n = 0;
  int32_t layer, mode, r, c, crc, model;
  for (layer = 1; layer <= 2; ++layer)
    for (mode = 0; mode < 4; ++mode)
      for (r = 0; r < 3; ++r)
        for (c = 0; c < 3; ++c)
          for (crc = 0; crc < 2; ++crc)
            for (model = 1; model <= 2; ++model) {
              stream_case* s = &cases[n++];
              s->layer = layer;
              s->mode = mode;
              s->rate = rates[r];
              s->code = codes[layer - 1][mode == 3][c];
              s->crc = crc;
              s->model = model;
            }
  return n;
}

static void case_name(const stream_case* c, char* name, size_t size) {
  static const char* const modes[] = {"Stereo", "Joint", "Dual", "Mono"};
  snprintf(name, size, "L%d%s%dHz%dk%sM%d", (int)c->layer, modes[c->mode], (int)c->rate,
           kbps(c->layer, c->code), c->crc != 0 ? "Crc" : "", (int)c->model);
}

/* One second of the digest signal (support/digest_signal.h) at rate, as
 * interleaved little-endian bytes in out (samples: rate * channels values of
 * room). */
static void digest_bytes(int channels, int rate, uint32_t seed, int16_t* samples, uint8_t* out) {
  const int count = rate * channels;
  int i;
  mpaenc_digest_pcm(channels, rate, seed, samples);
  for (i = 0; i < count; ++i) {
    out[2 * i] = (uint8_t)((uint16_t)samples[i] & 0xffu);
    out[2 * i + 1] = (uint8_t)((uint16_t)samples[i] >> 8);
  }
}

/* ------------------------------------------------------------------------ */
/* The output stream. The digest is FNV-1a 64 over the committed bytes, then  */
/* every header's twelve fields, then every frame's size and time stamp (each */
/* field as eight little-endian bytes), as the GoogleTest program takes it:   */
/* the bytes are hashed as they come, the records kept for the end.           */

#define AREA_SIZE 4096u
#define MAX_FRAMES 256 /* one second of Layer I at 48 kHz is 125 frames */

typedef struct digest_stream {
  out_stream base; /* first, so the library's pointer is this record's */
  uint64_t hash;
  frame_header headers[MAX_FRAMES];
  frame_info frames[MAX_FRAMES];
  int header_count, frame_count;
  int faulty; /* an area too large, a commit past it, too many records */
  uint8_t area[AREA_SIZE];
} digest_stream;

#define FNV_OFFSET 0xcbf29ce484222325ull

static uint64_t fnv(uint64_t h, const uint8_t* p, size_t n) {
  size_t i;
  for (i = 0; i < n; ++i) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

/* Continues h with v as eight little-endian bytes. */
static uint64_t fnv_int(uint64_t h, int64_t v) {
  uint8_t b[8];
  int i;
  for (i = 0; i < 8; ++i) b[i] = (uint8_t)((uint64_t)v >> (8 * i));
  return fnv(h, b, sizeof b);
}

static uint8_t* MPAENC_CALL request_area(out_stream* self, uint32_t size) {
  digest_stream* s = (digest_stream*)self;
  if (size > AREA_SIZE) {
    s->faulty = 1;
    return NULL;
  }
  return s->area;
}

static uint32_t MPAENC_CALL commit_area(out_stream* self, uint32_t count) {
  digest_stream* s = (digest_stream*)self;
  if (count > AREA_SIZE) {
    s->faulty = 1;
    return 0;
  }
  s->hash = fnv(s->hash, s->area, count);
  return count;
}

static uint32_t MPAENC_CALL get_area_size(out_stream* self) {
  (void)self;
  return AREA_SIZE;
}

static void MPAENC_CALL report_info(out_stream* self, uint32_t offset, uint32_t id,
                                    const void* record, uint32_t record_size) {
  digest_stream* s = (digest_stream*)self;
  (void)offset;
  if (id == MPAENC_INFO_ID_HEADER && record_size == sizeof(frame_header)) {
    if (s->header_count == MAX_FRAMES) {
      s->faulty = 1;
      return;
    }
    memcpy(&s->headers[s->header_count++], record, sizeof(frame_header));
  } else if (id == MPAENC_INFO_ID_FRAME && record_size == sizeof(frame_info)) {
    if (s->frame_count == MAX_FRAMES) {
      s->faulty = 1;
      return;
    }
    memcpy(&s->frames[s->frame_count++], record, sizeof(frame_info));
  }
}

static uint64_t stream_digest(const digest_stream* s) {
  uint64_t h = s->hash;
  int i;
  for (i = 0; i < s->header_count; ++i) {
    const frame_header* f = &s->headers[i];
    const int32_t fields[12] = {f->id,
                                f->layer,
                                f->error_protection,
                                f->bitrate_index,
                                f->sampling_frequency,
                                f->padding,
                                f->private_bit,
                                f->mode,
                                f->mode_extension,
                                f->copyright,
                                f->original,
                                f->emphasis};
    int k;
    for (k = 0; k < 12; ++k) h = fnv_int(h, fields[k]);
  }
  for (i = 0; i < s->frame_count; ++i) {
    h = fnv_int(h, s->frames[i].frame_bytes);
    h = fnv_int(h, s->frames[i].time_stamp);
  }
  return h;
}

/* ------------------------------------------------------------------------ */
/* One case.                                                                 */

/* The stored digests: "name digest" lines; '#' starts a comment line. */
typedef struct digest_entry {
  char name[48];
  char digest[17];
} digest_entry;

#define MAX_DIGESTS 1024

static int read_digests(const char* path, digest_entry* table) {
  FILE* f = fopen(path, "r");
  char line[256];
  int n = 0;
  if (f == NULL) {
    fprintf(stderr, "cannot open %s\n", path);
    return -1;
  }
  while (n < MAX_DIGESTS && fgets(line, sizeof line, f) != NULL) {
    if (line[0] == '#' || line[0] == '\n') continue;
    if (sscanf(line, "%47s %16s", table[n].name, table[n].digest) == 2) ++n;
  }
  fclose(f);
  return n;
}

static const char* stored_digest(const digest_entry* table, int n, const char* name) {
  int i;
  for (i = 0; i < n; ++i) {
    if (strcmp(table[i].name, name) == 0) return table[i].digest;
  }
  return NULL;
}

/* The settings of a case: the default preset's, then the case's fields. */
static mpeg_a_settings case_settings(const library* lib, const stream_case* c) {
  mpeg_a_settings s;
  lib->defaults(&s, MPAENC_PRESET_DEFAULT);
  s.mode = c->mode;
  s.layer = c->layer;
  s.psy_model = c->model;
  s.bitrate_code = c->code;
  s.emphasis = 0;
  s.private_bit = 0;
  s.crc_state = c->crc;
  s.copyright = 0;
  s.original = 0;
  return s;
}

/* Encodes case c from pcm (size bytes) handed over in pieces of 1000, 4608
 * and 7 bytes in turn, as the stored digests were; writes the digest as 16
 * hex digits into digest. Returns 0, or 1 after a message. */
static int encode_case(const library* lib, const stream_case* c, const uint8_t* pcm, size_t size,
                       digest_stream* s, char* digest) {
  static const size_t pieces[3] = {1000, 4608, 7};
  const mpeg_a_settings settings = case_settings(lib, c);
  mpeg_a_encoder* enc;
  size_t pos = 0, turn = 0;
  int32_t result = 0;
  memset(s, 0, sizeof *s);
  s->base.request_area = request_area;
  s->base.commit_area = commit_area;
  s->base.get_area_size = get_area_size;
  s->base.report_info = report_info;
  s->hash = FNV_OFFSET;
  enc = lib->create(NULL, &settings, 0, 0, c->rate);
  if (enc == NULL) {
    fprintf(stderr, "mpegOutAudioNew refused the case\n");
    return 1;
  }
#if defined(MPAENC_PORTABLE_FAMILIES)
  if (!mpaenc_portable_force(enc, lib->family)) {
    fprintf(stderr, "the kernel family was refused\n");
    lib->release(enc);
    return 1;
  }
#endif
  if (lib->init(enc, &s->base) != 0) {
    fprintf(stderr, "mpegOutAudioInit failed\n");
    lib->release(enc);
    return 1;
  }
  while (pos < size) {
    size_t n = pieces[turn++ % 3];
    if (n > size - pos) n = size - pos;
    result |= lib->put(enc, pcm + pos, (uint32_t)n);
    pos += n;
  }
  result |= lib->done(enc, 0);
  lib->release(enc);
  if (result != 0 || s->faulty || s->frame_count == 0) {
    fprintf(stderr, "the encode failed (results %d, faulty stream %d, %d frames)\n", (int)result,
            s->faulty, s->frame_count);
    return 1;
  }
  snprintf(digest, 17, "%016llx", (unsigned long long)stream_digest(s));
  return 0;
}

/* ------------------------------------------------------------------------ */

int main(int argc, char** argv) {
  static stream_case cases[288];
  static digest_entry table[MAX_DIGESTS];
  static digest_stream stream;
  library lib;
  int count, stored, stride = 1, first = 0, i, passed = 0, failed = 0;
  uint8_t* pcm;
  int16_t* samples;
  if (argc < 3) {
    fprintf(stderr, "usage: %s LIBRARY DIGESTS [STRIDE [FIRST]]\n", argv[0]);
    return 2;
  }
  if (argc > 3) stride = atoi(argv[3]);
  if (argc > 4) first = atoi(argv[4]);
  if (stride < 1 || first < 0) {
    fprintf(stderr, "STRIDE must be at least 1, FIRST at least 0\n");
    return 2;
  }
  if (!load_library(argv[1], &lib)) return 2;
  stored = read_digests(argv[2], table);
  if (stored <= 0) {
    fprintf(stderr, "no digests in %s\n", argv[2]);
    return 2;
  }
  count = all_cases(cases);
  pcm = (uint8_t*)malloc(48000u * 2u * 2u);
  samples = (int16_t*)malloc(48000u * 2u * sizeof *samples);
  if (pcm == NULL || samples == NULL) return 2;
  for (i = first; i < count; i += stride) {
    const stream_case* c = &cases[i];
    const int channels = c->mode == 3 ? 1 : 2;
    const size_t size = (size_t)c->rate * (size_t)channels * 2u;
    char name[64], digest[17];
    const char* want;
    case_name(c, name, sizeof name);
    want = stored_digest(table, stored, name);
    digest_bytes(channels, c->rate, (uint32_t)c->code, samples, pcm);
    if (want == NULL) {
      printf("%s: no stored digest\n", name);
      ++failed;
    } else if (encode_case(&lib, c, pcm, size, &stream, digest) != 0) {
      printf("%s: encode failed\n", name);
      ++failed;
    } else if (strcmp(digest, want) != 0) {
      printf("%s: digest %s, stored %s\n", name, digest, want);
      ++failed;
    } else {
      ++passed;
    }
  }
  free(samples);
  free(pcm);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
