// SPDX-License-Identifier: BSD-2-Clause
// libmpg123 driven frame by frame over a stream held in memory.
#include "stream/mpg123_decode.h"

#include <mpg123.h>

#include <cstring>

namespace mpaenc::test {

namespace {

// Hands a whole stream to libmpg123 at once, then takes it frame by frame: parse the next frame,
// record its header data and raw body, decode it, append its samples. The handle owns the decoder,
// so every return after its creation closes and deletes it. The result's ok flag is set only when
// the loop ends normally; an early return leaves it false, with the error text and whatever frames
// were already decoded.
struct handle {
  mpg123_handle* h = nullptr;
  ~handle() {
    if (h != nullptr) {
      mpg123_close(h);
      mpg123_delete(h);
    }
  }
};

}  // namespace

decoded_stream decode_mpeg_audio(const std::vector<std::uint8_t>& bytes) {
  decoded_stream out;
  // mpg123_init is needed only by libmpg123 before 1.27 and harmless after.
  mpg123_init();
  int err = MPG123_OK;
  handle m;
  m.h = mpg123_new(nullptr, &err);
  if (m.h == nullptr) {
    out.error = "mpg123_new failed";
    return out;
  }
  // No resync (a damaged frame is an error, not skipped), no gapless trimming
  // (the decoder delivers every sample of every frame), no messages.
  mpg123_param(m.h, MPG123_FLAGS, MPG123_QUIET | MPG123_NO_RESYNC, 0.0);
  mpg123_param(m.h, MPG123_RESYNC_LIMIT, 0, 0.0);
  // Emptying the format list first leaves signed 16-bit as the only encoding the loop below
  // allows, which the copy into the 16-bit pcm vector relies on.
  mpg123_format_none(m.h);
  for (long rate : {32000L, 44100L, 48000L}) {
    mpg123_format(m.h, rate, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open_feed(m.h) != MPG123_OK ||
      mpg123_feed(m.h, bytes.data(), bytes.size()) != MPG123_OK) {
    out.error = "mpg123 feed failed";
    return out;
  }
  for (;;) {
    const int r = mpg123_framebyframe_next(m.h);
    // All input was fed up front, so a request for more marks the end of the stream.
    if (r == MPG123_NEED_MORE || r == MPG123_DONE) break;
    if (r != MPG123_OK && r != MPG123_NEW_FORMAT) {
      out.error = std::string("frame ") + std::to_string(out.frames.size()) + ": " +
                  mpg123_plain_strerror(r);
      return out;
    }
    decoded_frame f;
    mpg123_frameinfo2 info{};
    mpg123_info2(m.h, &info);
    f.layer = info.layer;
    f.rate = info.rate;
    f.mode = info.mode;
    f.bitrate = info.bitrate;
    f.framesize = info.framesize;
    f.crc = (info.flags & MPG123_CRC) != 0;
    unsigned long header = 0;
    unsigned char* body = nullptr;
    std::size_t body_bytes = 0;
    if (mpg123_framedata(m.h, &header, &body, &body_bytes) == MPG123_OK) {
      f.header = static_cast<std::uint32_t>(header);
      // Copies the body, since the pointer refers to the decoder's own buffer.
      f.body.assign(body, body + body_bytes);
    }
    off_t num = 0;
    unsigned char* audio = nullptr;
    std::size_t audio_bytes = 0;
    const int d = mpg123_framebyframe_decode(m.h, &num, &audio, &audio_bytes);
    if (d != MPG123_OK && d != MPG123_NEW_FORMAT) {
      out.error = std::string("decoding frame ") + std::to_string(out.frames.size()) + ": " +
                  mpg123_plain_strerror(d);
      return out;
    }
    // The channel count is still 0 at the first decoded frame, so the format is read then even if
    // decoding reports plain MPG123_OK.
    if (d == MPG123_NEW_FORMAT || out.channels == 0) {
      long rate = 0;
      int channels = 0;
      int encoding = 0;
      mpg123_getformat(m.h, &rate, &channels, &encoding);
      out.rate = rate;
      out.channels = channels;
    }
    const std::size_t first = out.pcm.size();
    // Two bytes make one value, counted over all channels: 1152 stereo samples arrive as 4608
    // bytes and add 2304 values. With no audio the copy is skipped, as the pointer may be null.
    out.pcm.resize(first + audio_bytes / 2);
    if (audio_bytes != 0) std::memcpy(out.pcm.data() + first, audio, audio_bytes / 2 * 2);
    out.frames.push_back(std::move(f));
  }
  out.ok = true;
  return out;
}

}  // namespace mpaenc::test
