/* SPDX-License-Identifier: BSD-2-Clause */
/* The public header on its own: compiled as C99 and as C++20 with every
 * warning an error, it must need nothing but itself. */
#include "mpaenc/mpaenc.h"

/* Uses the records and types, so that unused-typedef tricks hide nothing. */
int mpaenc_header_alone_probe(void);
int mpaenc_header_alone_probe(void) {
  mpeg_a_settings s;
  frame_header h;
  frame_info i;
  resource_lookup lookup = 0;
  mpaenc_printf sink = 0;
  s.mode = 0;
  h.id = 1;
  i.time_stamp = 0;
  (void)lookup;
  (void)sink;
  return (int)(s.mode + h.id + (int32_t)i.time_stamp + MPAENC_VERSION);
}
