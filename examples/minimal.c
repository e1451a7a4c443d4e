/* SPDX-License-Identifier: BSD-2-Clause */
/* A minimal host of mpaenc: encodes two seconds of a generated stereo tone
 * into an MPEG-1 Layer II file through a small out_stream that writes every
 * committed area to the file.
 *
 *   minimal [output.mp2]
 *
 * Returns 0 once the whole stream is written. */
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "mpaenc/mpaenc.h"

/* The host's output stream: the out_stream record first, so the pointer the
 * library passes back is this record's address, then the host's own state. */
typedef struct file_stream {
  out_stream base;
  FILE* file;
  uint8_t area[4096];
} file_stream;

static uint8_t* MPAENC_CALL request_area(out_stream* self, uint32_t size) {
  file_stream* fs = (file_stream*)self;
  return size <= sizeof fs->area ? fs->area : NULL;
}

static uint32_t MPAENC_CALL commit_area(out_stream* self, uint32_t count) {
  file_stream* fs = (file_stream*)self;
  return (uint32_t)fwrite(fs->area, 1, count, fs->file);
}

static uint32_t MPAENC_CALL get_area_size(out_stream* self) {
  (void)self;
  return (uint32_t)sizeof((file_stream*)0)->area;
}

/* Frame headers and frame infos (size, 27 MHz time stamp) arrive here; a
 * multiplexer would use them, this host does not. */
static void MPAENC_CALL report_info(out_stream* self, uint32_t offset, uint32_t id,
                                    const void* record, uint32_t record_size) {
  (void)self, (void)offset, (void)id, (void)record, (void)record_size;
}

/* Error and information messages, printed to stderr. */
static int MPAENC_CALL print_message(const char* format, ...) {
  va_list args;
  size_t length = strlen(format);
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  if (length == 0 || format[length - 1] != '\n') fputc('\n', stderr);
  return 0;
}

/* The host's services: message sinks only; the library's defaults stand in
 * for the allocator and deallocator. */
static mpaenc_function MPAENC_CALL lookup(const char* name) {
  if (strcmp(name, MPAENC_RESOURCE_ERR_PRINTF) == 0 ||
      strcmp(name, MPAENC_RESOURCE_INF_PRINTF) == 0) {
    return (mpaenc_function)print_message;
  }
  return NULL;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : "tone.mp2";
  const int32_t rate = 48000;
  enum { chunk = 1000 }; /* samples per channel per call, any size works */
  uint8_t pcm[chunk * 4];
  mpeg_a_settings settings;
  file_stream fs = {{NULL, request_area, commit_area, NULL, get_area_size, report_info}, NULL, {0}};
  mpeg_a_encoder* encoder;
  long n = 0;
  int result = 0;

  mpegOutAudioDefaults(&settings, MPAENC_PRESET_DEFAULT); /* Layer II stereo */
  encoder = mpegOutAudioNew(lookup, &settings, 0, 0, rate);
  if (encoder == NULL) return 1;
  fs.file = fopen(path, "wb");
  if (fs.file == NULL || mpegOutAudioInit(encoder, &fs.base) != 0) {
    mpegOutAudioFree(encoder);
    return 1;
  }
  while (n < 2 * rate && result == 0) {
    int i;
    for (i = 0; i < chunk; ++i, ++n) {
      const double t = (double)n / rate;
      const int16_t left = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 440.0 * t));
      const int16_t right = (int16_t)(8000.0 * sin(2.0 * 3.14159265358979 * 660.0 * t));
      /* Interleaved signed 16-bit little-endian: left, right. */
      pcm[4 * i + 0] = (uint8_t)((uint16_t)left & 0xff);
      pcm[4 * i + 1] = (uint8_t)((uint16_t)left >> 8);
      pcm[4 * i + 2] = (uint8_t)((uint16_t)right & 0xff);
      pcm[4 * i + 3] = (uint8_t)((uint16_t)right >> 8);
    }
    result = mpegOutAudioPutBytes(encoder, pcm, (uint32_t)sizeof pcm);
  }
  mpegOutAudioDone(encoder, result != 0); /* encodes the last partial frame */
  mpegOutAudioFree(encoder);
  if (fclose(fs.file) != 0) result = 2;
  return result == 0 ? 0 : 1;
}
