// SPDX-License-Identifier: BSD-2-Clause
// Whole streams through the public interface, for tests and benchmarks.
#include "support/engine_encode.h"

#include "support/recording_host.h"
#include "support/recording_stream.h"

namespace mpaenc::test {

encoded_stream encode_pcm_pieces(const mpeg_a_settings& settings, std::int32_t sample_rate,
                                 const std::vector<std::uint8_t>& pcm,
                                 const std::vector<std::size_t>& pieces, std::uint32_t area_size,
                                 std::int32_t abort, const encode_hooks& hooks) {
  encoded_stream out;
  // The encoder is handed both recorders, so they are declared first and outlive mpegOutAudioFree.
  recording_host host;
  recording_stream rs(area_size);
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &settings, 0, 0, sample_rate);
  out.created = enc != nullptr;
  // Nothing to free here; the results keep their initial -1 and the lists stay empty.
  if (enc == nullptr) return out;
  if (hooks.before_init) hooks.before_init(*enc);
  // A failing result is only stored: the input is still fed and the stream still finished, so a
  // test can check every later result too.
  out.init_result = mpegOutAudioInit(enc, rs.stream());
  std::size_t pos = 0;
  std::size_t turn = 0;
  while (pos < pcm.size()) {
    // Sizes {1000, 7} cut 2500 bytes into 1000, 7, 1000, 7 and 486.
    std::size_t n = pieces.empty() ? 0 : pieces[turn++ % pieces.size()];
    // Makes n at least 1, so the loop ends, and comparing with the remainder avoids overflow in
    // pos + n.
    if (n == 0 || n > pcm.size() - pos) n = pcm.size() - pos;
    out.put_results.push_back(
        mpegOutAudioPutBytes(enc, pcm.data() + pos, static_cast<std::uint32_t>(n)));
    // A running total; the difference between neighbours is what one call produced.
    out.frames_after_call.push_back(rs.frames().size());
    if (hooks.after_put) hooks.after_put(*enc);
    pos += n;
  }
  out.done_result = mpegOutAudioDone(enc, abort);
  mpegOutAudioFree(enc);

  // Copied only now, so that output written by mpegOutAudioDone is included.
  out.bytes = rs.bytes();
  for (const info_record& r : rs.headers()) out.headers.push_back(r.header);
  for (const info_record& r : rs.frames()) out.frames.push_back(r.frame);
  out.info_texts = host.texts("inf_printf");
  out.error_texts = host.texts("err_printf");
  out.overrun = rs.overrun();
  return out;
}

encoded_stream encode_pcm(const mpeg_a_settings& settings, std::int32_t sample_rate,
                          const std::vector<std::uint8_t>& pcm, std::size_t piece,
                          std::uint32_t area_size, std::int32_t abort) {
  return encode_pcm_pieces(settings, sample_rate, pcm, {piece}, area_size, abort);
}

}  // namespace mpaenc::test
