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

#if defined(_WIN32)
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
} library;

/* The address of the export `name` in *fn, or 0 with a message. */
#if defined(_WIN32)
static int find_export(HMODULE module, const char* name, void* fn, size_t size) {
  FARPROC address = GetProcAddress(module, name);
  if (address == NULL || size != sizeof address) {
    fprintf(stderr, "export %s not found\n", name);
    return 0;
  }
  memcpy(fn, &address, size);
  return 1;
}
#else
static int find_export(void* module, const char* name, void* fn, size_t size) {
  void* address = dlsym(module, name);
  if (address == NULL || size != sizeof address) {
    fprintf(stderr, "export %s not found\n", name);
    return 0;
  }
  memcpy(fn, &address, size);
  return 1;
}
#endif

static int load_library(const char* path, library* lib) {
#if defined(_WIN32)
  HMODULE module = LoadLibraryA(path);
  if (module == NULL) {
    fprintf(stderr, "LoadLibrary(%s) failed: error %lu\n", path, (unsigned long)GetLastError());
    return 0;
  }
#else
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == NULL) {
    fprintf(stderr, "dlopen(%s) failed: %s\n", path, dlerror());
    return 0;
  }
#endif
  return find_export(module, "mpegOutAudioDefaults", &lib->defaults, sizeof lib->defaults) &&
         find_export(module, "mpegOutAudioNew", &lib->create, sizeof lib->create) &&
         find_export(module, "mpegOutAudioFree", &lib->release, sizeof lib->release) &&
         find_export(module, "mpegOutAudioInit", &lib->init, sizeof lib->init) &&
         find_export(module, "mpegOutAudioPutBytes", &lib->put, sizeof lib->put) &&
         find_export(module, "mpegOutAudioDone", &lib->done, sizeof lib->done);
}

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

/* ------------------------------------------------------------------------ */
/* The signal: integer and basic double arithmetic only, so it is the same   */
/* bit for bit on every platform (IEEE doubles, each operation rounded).     */

static uint32_t xorshift(uint32_t* state) {
  uint32_t s = *state;
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  *state = s;
  return s;
}

static double uniform(uint32_t* state) {
  return (double)xorshift(state) / 4294967295.0 * 2.0 - 1.0;
}

static int16_t clamp_pcm(double x) {
  const double v = x < -32768.0 ? -32768.0 : (x > 32767.0 ? 32767.0 : x);
  return (int16_t)v; /* toward zero */
}

/* One second of the digest signal as little-endian bytes in out (rate *
 * channels * 2 bytes): silence, a chirp over noise, a full-scale square,
 * noise bursts, both channels alike, noise over the chirp. */
static void digest_pcm(int channels, int rate, uint32_t seed, uint8_t* out) {
  const int n = rate;
  uint32_t noise[2];
  double cx[2] = {0.0, 0.0}, cy[2] = {0.3, 0.25};
  int i, ch;
  noise[0] = seed * 2654435761u + 11u;
  noise[1] = seed * 2246822519u + 5u;
  for (i = 0; i < n; ++i) {
    const int section = (int)((long long)i * 8 / n);
    for (ch = 0; ch < channels; ++ch) {
      const int src = section == 6 ? 0 : ch;
      const double step = 0.005 + 1.7 * (double)i / (double)n * (src == 0 ? 1.0 : 0.8);
      double floor_noise, x = 0.0;
      int16_t v;
      cx[ch] += step * cy[ch];
      cy[ch] -= step * cx[ch];
      floor_noise = 0.02 * uniform(&noise[src]);
      switch (section) {
        case 0:
          x = 0.0;
          break;
        case 1:
        case 2:
        case 6:
          x = cx[src == 0 ? 0 : ch] + floor_noise;
          break;
        case 3: {
          const int period = src == 0 ? 40 : 56;
          x = (i % period) < period / 2 ? 1.0 : -1.0;
          break;
        }
        case 4: {
          const int on = (i / 1024) % 2 == 0;
          x = (on ? 0.7 : 0.003) * uniform(&noise[src]) + 0.1 * cx[ch];
          break;
        }
        default:
          x = 0.5 * cx[ch] + 0.2 * uniform(&noise[src]);
          break;
      }
      v = clamp_pcm(x * 32767.0);
      out[2 * (i * channels + ch)] = (uint8_t)((uint16_t)v & 0xff);
      out[2 * (i * channels + ch) + 1] = (uint8_t)((uint16_t)v >> 8);
    }
    if (section == 6 && channels == 2) cx[1] = cx[0], cy[1] = cy[0];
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
  if (pcm == NULL) return 2;
  for (i = first; i < count; i += stride) {
    const stream_case* c = &cases[i];
    const int channels = c->mode == 3 ? 1 : 2;
    const size_t size = (size_t)c->rate * (size_t)channels * 2u;
    char name[64], digest[17];
    const char* want;
    case_name(c, name, sizeof name);
    want = stored_digest(table, stored, name);
    digest_pcm(channels, c->rate, (uint32_t)c->code, pcm);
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
  free(pcm);
  printf("%d passed, %d failed\n", passed, failed);
  return failed == 0 && passed > 0 ? 0 : 1;
}
