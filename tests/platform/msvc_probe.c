/* SPDX-License-Identifier: BSD-2-Clause */
/* A host linked the MSVC way: compiled for the MSVC ABI (clang
 * --target=*-windows-msvc), linked by lld-link against mpaenc.lib with no C
 * run-time at all, so every call goes through that import library. Its entry
 * point returns 0 when the presets, the check and an instance's creation and
 * release give the right results through mpaenc.dll, else the number of the
 * first wrong step. */
#include "mpaenc/mpaenc.h"

int MPAENC_CALL mpaenc_msvc_probe(void);
int MPAENC_CALL mpaenc_msvc_probe(void) {
  mpeg_a_settings settings;
  const char* description = mpegOutAudioDefaults(&settings, MPAENC_PRESET_VCD);
  mpeg_a_encoder* encoder;
  if (description == 0 || description[0] != 'V') return 1;
  if (settings.layer != 2 || settings.bitrate_code != 11) return 2;
  if (mpegOutAudioCheckSettings(&settings, MPAENC_PRESET_VCD, 44100) != 0) return 3;
  if (mpegOutAudioCheckSettings(&settings, MPAENC_PRESET_VCD, 48000) != 0x203) return 4;
  if (mpegOutAudioCheckNext() != 0 || mpegOutAudioGetLastErrString()[0] != '\0') return 5;
  encoder = mpegOutAudioNew(0, &settings, 0, 0, 44100);
  if (encoder == 0) return 6;
  mpegOutAudioFree(encoder);
  return 0;
}
