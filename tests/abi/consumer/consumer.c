/* SPDX-License-Identifier: BSD-2-Clause */
/* A tiny host built against an installed mpaenc: fills a preset, checks it,
 * creates and releases an instance. Exits 0 when every result is right. */
#include <mpaenc/mpaenc.h>
#include <stdio.h>
#include <string.h>

int main(void) {
  mpeg_a_settings settings;
  const char* description = mpegOutAudioDefaults(&settings, MPAENC_PRESET_VCD);
  mpeg_a_encoder* encoder;
  if (description == NULL || strcmp(description, "VCD, MPEG-1 Audio") != 0) return 1;
  if (mpegOutAudioCheckSettings(&settings, MPAENC_PRESET_VCD, 44100) != 0) return 2;
  if (mpegOutAudioCheckSettings(&settings, MPAENC_PRESET_VCD, 48000) != 0x203) return 3;
  encoder = mpegOutAudioNew(NULL, &settings, 0, 0, 44100);
  if (encoder == NULL) return 4;
  mpegOutAudioFree(encoder);
  puts("consumer: ok");
  return 0;
}
