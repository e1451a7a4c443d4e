// SPDX-License-Identifier: BSD-2-Clause
// Fuzz target for whole streams: settings and sampling rate (valid or not)
// from the first bytes, then the output areas' size, an output failure at a
// chosen request or commit, and a run of calls: PCM pieces of any size
// (zero, odd, many frames), null flushes, and mpegOutAudioDone with or
// without abort. The abort byte's bits 1 to 3 also name the kernel family
// the stream runs (best, scalar, SSE2, AVX2, AVX-512, modulo 5; a family
// this processor cannot run is refused and the best one runs).
//
// Every PCM piece and every output area is its own exactly-sized heap block,
// so the sanitizers see any access outside them. Checked on every run:
// - mpegOutAudioNew creates an instance exactly when the general rules pass;
//   one allocation at creation, one release at mpegOutAudioFree;
// - the stream contract: no call outside Init..Done, no commit beyond the
//   area lent, the sizes of the records;
// - the committed bytes parse into whole frames whose headers carry the
//   settings, whose lengths are the ISO/IEC 11172-3 lengths and the
//   frame_info lengths, with time stamps counting the samples;
// - the frame count follows from the PCM, flushes and abort;
// - without a failure the bytes equal those of the same PCM given in one call
//   per flush with large areas and the processor's own kernel family, written over differently
//   poisoned areas (so a committed byte the library never wrote shows as a difference);
// - with a failure during frame f, the bytes are a prefix of that stream:
//   frames 1 .. f-1 whole and at most the part of frame f committed before the
//   refusal (with areas over 1728 bytes and no partial commit, whole frames
//   only); frame f is still reported and no later frame is encoded; every
//   call that completes a later frame returns 2 after "A002:";
// - the statistics line of mpegOutAudioDone, or none after an abort.
// Every committed byte is read (parsed, hashed, compared), so a memory
// checker sees uninitialised output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/kernels.h"
#include "fuzz_input.h"
#include "fuzz_stream.h"
#include "mpaenc/mpaenc.h"
#include "support/recording_host.h"

namespace {

using mpaenc::fuzz::fail_kind;
using mpaenc::fuzz::fuzz_input;
using mpaenc::fuzz::fuzz_rng;
using mpaenc::fuzz::fuzz_stream;
using mpaenc::test::recording_host;

enum class op_kind : std::int32_t { pcm, flush };

struct call_op {
  op_kind kind;
  std::vector<std::uint8_t> pcm;  // bytes of a pcm call (may be odd or empty)
};

struct stream_plan {
  mpeg_a_settings settings;
  std::int32_t rate;
  std::uint32_t area_size;
  fail_kind fail;
  std::uint32_t fail_at;
  std::uint32_t short_bytes;
  std::int32_t abort;
  mpaenc::kernel_set family;  // forced before the first mpegOutAudioInit
  std::vector<call_op> ops;
};

struct stream_result {
  bool created = false;
  std::int32_t init_result = -1;
  std::vector<std::int32_t> put_results;
  std::vector<std::string> error_texts;
  std::vector<std::string> info_texts;
  int allocations = 0;
  int deallocations = 0;
};

// kbit/s by layer and bitrate index (ISO/IEC 11172-3).
constexpr std::int32_t kbps_table[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};

std::int32_t rate_index(std::int32_t rate) { return rate == 44100 ? 0 : rate == 48000 ? 1 : 2; }

// The settings fuzzer checks the general rules themselves; here they only
// say whether mpegOutAudioNew must create an instance.
bool general_rules_pass(const mpeg_a_settings& s, std::int32_t rate) {
  return mpegOutAudioChkSettings(nullptr, &s, 0, rate, MPAENC_CHECK_GENERAL_ONLY) == 0;
}

void put_all(mpeg_a_encoder* enc, const stream_plan& plan, std::vector<std::int32_t>& results) {
  for (const call_op& op : plan.ops) {
    if (op.kind == op_kind::flush) {
      results.push_back(mpegOutAudioPutBytes(enc, nullptr, 0));
    } else {
      // An exactly-sized copy, so a read past the piece is an overflow.
      std::unique_ptr<std::uint8_t[]> piece(new std::uint8_t[op.pcm.size()]);
      if (!op.pcm.empty()) std::memcpy(piece.get(), op.pcm.data(), op.pcm.size());
      results.push_back(
          mpegOutAudioPutBytes(enc, piece.get(), static_cast<std::uint32_t>(op.pcm.size())));
    }
  }
}

// Runs the plan against `fs` and records the results. With `again`, the
// instance then starts a second stream into it with mpegOutAudioInit and
// encodes the same calls once more.
stream_result run(const stream_plan& plan, fuzz_stream& fs, fuzz_stream* again = nullptr) {
  stream_result r;
  recording_host host;
  mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &plan.settings, 0, 0, plan.rate);
  r.created = enc != nullptr;
  if (enc != nullptr) {
    MPAENC_FUZZ_CHECK(mpaenc::force_kernel_set(*enc, plan.family) ==
                      mpaenc::kernel_set_runs(plan.family));
    fs.closed = false;
    r.init_result = mpegOutAudioInit(enc, fs.stream());
    if (r.init_result != 0) fs.closed = true;  // a refused stream sees nothing more
    put_all(enc, plan, r.put_results);
    MPAENC_FUZZ_CHECK(mpegOutAudioDone(enc, plan.abort) == 0);
    fs.closed = true;
    r.error_texts = host.texts(MPAENC_RESOURCE_ERR_PRINTF);
    r.info_texts = host.texts(MPAENC_RESOURCE_INF_PRINTF);
    if (again != nullptr && r.init_result == 0) {
      again->closed = false;
      MPAENC_FUZZ_CHECK(mpegOutAudioInit(enc, again->stream()) == 0);
      std::vector<std::int32_t> results;
      put_all(enc, plan, results);
      for (const std::int32_t p : results) MPAENC_FUZZ_CHECK(p == 0);
      MPAENC_FUZZ_CHECK(mpegOutAudioDone(enc, plan.abort) == 0);
      again->closed = true;
      MPAENC_FUZZ_CHECK(host.texts(MPAENC_RESOURCE_ERR_PRINTF) == r.error_texts);
    }
  }
  mpegOutAudioFree(enc);
  r.allocations = host.allocations;
  r.deallocations = host.deallocations;
  MPAENC_FUZZ_CHECK(host.live_blocks() == 0);
  MPAENC_FUZZ_CHECK(host.texts(MPAENC_RESOURCE_PRG_PRINTF).empty());
  MPAENC_FUZZ_CHECK(host.texts(MPAENC_RESOURCE_WRN_PRINTF).empty());
  return r;
}

// Values per frame: 1152 or 384 per channel.
std::size_t frame_values(const mpeg_a_settings& s) {
  return (s.layer == 1 ? 384u : 1152u) * (s.mode == 3 ? 1u : 2u);
}

// What the gathering rules make of the calls when the output is refused
// during frame `refused` (SIZE_MAX: never): whole 16-bit values only, a null
// pcm or Done pads a partly gathered frame; once a frame after the refused
// one is complete the call returns 2 after "A002:" and the rest of its data
// is dropped.
struct call_outcome {
  std::vector<std::int32_t> results;  // one per op
  std::size_t frames = 0;             // frames completed (encoded or refused)
  std::size_t refusals = 0;           // "A002:" messages, Done's included
};

call_outcome simulate(const stream_plan& plan, std::size_t refused) {
  const std::size_t n = frame_values(plan.settings);
  call_outcome out;
  std::size_t staged = 0;
  const auto complete = [&]() {
    ++out.frames;
    staged = 0;
    if (out.frames <= refused) return false;
    ++out.refusals;
    return true;
  };
  for (const call_op& op : plan.ops) {
    std::int32_t result = 0;
    if (op.kind == op_kind::flush) {
      if (staged != 0 && complete()) result = 2;
    } else {
      std::size_t values = op.pcm.size() / 2;
      while (values != 0) {
        const std::size_t take = std::min(values, n - staged);
        staged += take;
        values -= take;
        if (staged == n && complete()) {
          result = 2;
          break;
        }
      }
    }
    out.results.push_back(result);
  }
  if (plan.abort == 0 && staged != 0) complete();
  return out;
}

struct parsed_frame {
  std::size_t offset;
  std::size_t length;
  frame_header header;
};

// Splits bytes into frames and checks each header against the settings.
// Returns the frames; a last frame cut short is left out and `partial` set.
std::vector<parsed_frame> parse_frames(const std::vector<std::uint8_t>& bytes,
                                       const stream_plan& plan, bool& partial) {
  const mpeg_a_settings& s = plan.settings;
  std::vector<parsed_frame> out;
  std::size_t pos = 0;
  partial = false;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 4) {
      partial = true;
      break;
    }
    const std::uint32_t w = (std::uint32_t{bytes[pos]} << 24) |
                            (std::uint32_t{bytes[pos + 1]} << 16) |
                            (std::uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
    frame_header h{};
    MPAENC_FUZZ_CHECK((w >> 20) == 0xFFF);
    h.id = static_cast<std::int32_t>((w >> 19) & 1);
    h.layer = 4 - static_cast<std::int32_t>((w >> 17) & 3);
    h.error_protection = 1 - static_cast<std::int32_t>((w >> 16) & 1);
    h.bitrate_index = static_cast<std::int32_t>((w >> 12) & 15);
    h.sampling_frequency = static_cast<std::int32_t>((w >> 10) & 3);
    h.padding = static_cast<std::int32_t>((w >> 9) & 1);
    h.private_bit = static_cast<std::int32_t>((w >> 8) & 1);
    h.mode = static_cast<std::int32_t>((w >> 6) & 3);
    h.mode_extension = static_cast<std::int32_t>((w >> 4) & 3);
    h.copyright = static_cast<std::int32_t>((w >> 3) & 1);
    h.original = static_cast<std::int32_t>((w >> 2) & 1);
    h.emphasis = static_cast<std::int32_t>(w & 3);
    MPAENC_FUZZ_CHECK(h.id == 1);
    MPAENC_FUZZ_CHECK(h.layer == s.layer);
    MPAENC_FUZZ_CHECK(h.error_protection == s.crc_state);
    MPAENC_FUZZ_CHECK(h.bitrate_index == s.bitrate_code);
    MPAENC_FUZZ_CHECK(h.sampling_frequency == rate_index(plan.rate));
    MPAENC_FUZZ_CHECK(h.private_bit == s.private_bit);
    if (s.mode == 1) {
      // Joint stereo: each frame is coded as stereo (extension 0) or joint.
      MPAENC_FUZZ_CHECK(h.mode == 1 || (h.mode == 0 && h.mode_extension == 0));
    } else {
      MPAENC_FUZZ_CHECK(h.mode == s.mode && h.mode_extension == 0);
    }
    MPAENC_FUZZ_CHECK(h.copyright == s.copyright);
    MPAENC_FUZZ_CHECK(h.original == s.original);
    MPAENC_FUZZ_CHECK(h.emphasis == s.emphasis);
    const std::int64_t kbps = kbps_table[s.layer - 1][s.bitrate_code];
    const std::size_t length =
        s.layer == 1 ? static_cast<std::size_t>(4 * (12000 * kbps / plan.rate + h.padding))
                     : static_cast<std::size_t>(144000 * kbps / plan.rate + h.padding);
    if (bytes.size() - pos < length) {
      partial = true;
      break;
    }
    out.push_back({pos, length, h});
    pos += length;
  }
  return out;
}

bool same_header(const frame_header& a, const frame_header& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Reads every byte so that a memory checker sees any uninitialised one.
std::uint32_t digest(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t h = 2166136261u;
  for (const std::uint8_t b : bytes) h = (h ^ b) * 16777619u;
  return h;
}

volatile std::uint32_t digest_sink;

std::string statistics_line(std::size_t frames, std::uint64_t sent_bits, const stream_plan& plan) {
  if (frames == 0) return "Avg slots/frame = no frame encoded";
  static constexpr double khz_table[3] = {44.1, 48.0, 32.0};
  const double bits_per_slot = plan.settings.layer == 1 ? 32.0 : 8.0;
  const double samples = plan.settings.layer == 1 ? 384.0 : 1152.0;
  const double sent = static_cast<double>(sent_bits);
  const double count = static_cast<double>(frames);
  const double b = sent / (count * samples);
  char text[160];
  std::snprintf(text, sizeof text, "Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.",
                sent / (count * bits_per_slot), b, b * khz_table[rate_index(plan.rate)]);
  return text;
}

// Settings near the valid ranges, sometimes anything.
mpeg_a_settings read_settings(fuzz_input& in, std::int32_t& rate) {
  static constexpr std::int32_t emphases[] = {0, 1, 3};
  static constexpr std::int32_t rates[] = {32000, 44100, 48000};
  const std::uint8_t style = in.byte();
  mpeg_a_settings s{};
  s.layer = 1 + in.byte() % 2;
  s.mode = in.byte() % 4;
  s.psy_model = 1 + in.byte() % 2;
  s.bitrate_code = 1 + in.byte() % 14;
  s.emphasis = emphases[in.byte() % 3];
  const std::uint8_t flags = in.byte();
  s.private_bit = flags & 1;
  s.crc_state = (flags >> 1) & 1;
  s.copyright = (flags >> 2) & 1;
  s.original = (flags >> 3) & 1;
  rate = rates[in.byte() % 3];
  if ((style & 0xC0) == 0xC0) {
    // One field, or the rate, gets any value.
    std::int32_t* const fields[] = {&s.mode,     &s.layer,       &s.psy_model, &s.bitrate_code,
                                    &s.emphasis, &s.private_bit, &s.crc_state, &s.copyright,
                                    &s.original, &rate};
    *fields[style % 10] = in.i32();
  }
  return s;
}

std::uint32_t read_area_size(fuzz_input& in) {
  const std::uint8_t sel = in.byte();
  const std::uint32_t v = in.u16();
  switch (sel % 4) {
    case 0:
      return v % 9;  // 0 .. 8: the header word does not fit or just fits
    case 1:
      return v % 400;
    case 2:
      return v % 2048;
    default:
      return 1729 + v % 3000;  // larger than any frame
  }
}

// Fills a piece with PCM of the chosen character.
void fill_pcm(std::vector<std::uint8_t>& pcm, std::uint8_t style, fuzz_rng& rng, fuzz_input& in) {
  switch (style % 5) {
    case 0:  // silence
      break;
    case 1:  // full-scale square, period from the style
      for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const bool high = ((i / 2) / (1u + style / 5u)) % 2 == 0;
        pcm[i] = high ? 0xFF : 0x00;
        pcm[i + 1] = high ? 0x7F : 0x80;
      }
      break;
    case 2:  // noise of a chosen loudness
      for (std::size_t i = 0; i + 1 < pcm.size(); i += 2) {
        const std::int32_t v = static_cast<std::int32_t>(rng.next() >> 16) - 32768;
        const auto scaled = static_cast<std::uint16_t>(v >> (style / 5 % 16));
        pcm[i] = static_cast<std::uint8_t>(scaled);
        pcm[i + 1] = static_cast<std::uint8_t>(scaled >> 8);
      }
      break;
    case 3:  // the input's own bytes
      for (std::uint8_t& b : pcm)
        b = in.empty() ? static_cast<std::uint8_t>(rng.next()) : in.byte();
      break;
    default:  // raw random bytes, extremes included
      for (std::uint8_t& b : pcm) b = static_cast<std::uint8_t>(rng.next());
      break;
  }
  if (pcm.size() % 2 == 1) pcm.back() = static_cast<std::uint8_t>(rng.next());
}

// The run in words, for the analysis of a reproducer
// (MPAENC_FUZZ_VERBOSE=1 in the environment).
void describe(const stream_plan& plan, const fuzz_stream& fs, const stream_result& r) {
  const mpeg_a_settings& s = plan.settings;
  std::fprintf(stderr,
               "settings: mode %d layer %d model %d bitrate %d emphasis %d private %d crc %d "
               "copyright %d original %d; rate %d\n",
               s.mode, s.layer, s.psy_model, s.bitrate_code, s.emphasis, s.private_bit, s.crc_state,
               s.copyright, s.original, plan.rate);
  std::fprintf(stderr, "area %u; fail kind %d at %u (short %u); abort %d; kernels %s\n",
               plan.area_size, static_cast<int>(plan.fail), plan.fail_at, plan.short_bytes,
               plan.abort, mpaenc::kernel_set_name(plan.family));
  for (std::size_t i = 0; i < plan.ops.size(); ++i) {
    const call_op& op = plan.ops[i];
    std::fprintf(stderr, "call %zu: %s %zu -> %d\n", i + 1,
                 op.kind == op_kind::flush ? "flush" : "pcm", op.pcm.size(),
                 i < r.put_results.size() ? r.put_results[i] : -1);
  }
  std::fprintf(stderr, "stream: %zu bytes, %zu frames, failed %d after %zu frames\n",
               fs.bytes.size(), fs.frames.size(), fs.failed ? 1 : 0, fs.frames_before_fail);
  for (const std::string& t : r.error_texts) std::fprintf(stderr, "err: %s\n", t.c_str());
  for (const std::string& t : r.info_texts) std::fprintf(stderr, "inf: %s", t.c_str());
  std::fprintf(stderr, "\n");
}

// Reads a run's plan: the settings, the output's area size and failure,
// abort and kernel family, the generator's seed (into rng), then the calls:
// PCM pieces and flushes, a few frames' worth. valid: whether the settings
// pass the general rules.
stream_plan read_plan(fuzz_input& in, fuzz_rng& rng, bool& valid) {
  stream_plan plan{};
  plan.settings = read_settings(in, plan.rate);
  plan.area_size = read_area_size(in);
  const std::uint8_t fail_byte = in.byte();
  plan.fail = fail_byte >= 0x80 ? fail_kind::none : static_cast<fail_kind>(1 + fail_byte % 3);
  // Early calls mostly; with small areas a stream makes thousands.
  const std::uint8_t at = in.byte();
  plan.fail_at = at < 0x80 ? 1u + at % 48u : 1u + in.u16() % 4096u;
  plan.short_bytes = in.u16();
  const std::uint8_t abort_byte = in.byte();
  plan.abort = (abort_byte & 1) != 0 ? 1 : 0;
  plan.family = static_cast<mpaenc::kernel_set>(((abort_byte >> 1) & 7) % 5);
  rng = fuzz_rng{in.u32() | 1u};

  valid = general_rules_pass(plan.settings, plan.rate);
  const std::size_t n = valid ? frame_values(plan.settings) : 2304;
  // Enough for a few frames of the stream whatever its frame size.
  const std::size_t budget = 6 * n * 2;
  std::size_t total = 0;
  int flushes = 0;
  while (!in.empty() && plan.ops.size() < 48 && total < budget) {
    const std::uint8_t op = in.byte();
    if (op % 8 == 0 && flushes < 4) {
      plan.ops.push_back({op_kind::flush, {}});
      ++flushes;
      continue;
    }
    std::size_t bytes = 0;
    switch (op % 8) {
      case 1:
        bytes = 0;
        break;
      case 2:
      case 3:
        bytes = in.byte() % 17;  // a value or a few, often odd
        break;
      case 4:
        bytes = n * 2 + (in.byte() % 3) - 1;  // about one frame
        break;
      default:
        bytes = in.u16() % (2 * n * 2 + 1);
        break;
    }
    if (total + bytes > budget) bytes = budget - total;
    total += bytes;
    call_op c{op_kind::pcm, std::vector<std::uint8_t>(bytes)};
    fill_pcm(c.pcm, static_cast<std::uint8_t>(op >> 3), rng, in);
    plan.ops.push_back(std::move(c));
  }
  return plan;
}

// Runs the plan's stream into fs, whose failure and poison the plan and the
// generator give; second_stream: whether the instance then starts a second
// stream, into again.
stream_result run_under_test(const stream_plan& plan, fuzz_rng& rng, fuzz_stream& fs,
                             fuzz_stream& again, bool& second_stream) {
  fs.area_size = plan.area_size;
  fs.fail = plan.fail;
  fs.fail_at = plan.fail_at;
  fs.short_bytes = plan.short_bytes;
  fs.poison = (rng.next() & 1) != 0;
  fs.poison_byte = 0xA5;
  // Sometimes the instance starts a second stream after the first, which
  // must come out as if the instance were new.
  again.area_size = plan.area_size;
  second_stream = (rng.next() & 3) == 0;
  const stream_result r = run(plan, fs, second_stream ? &again : nullptr);
  MPAENC_FUZZ_CHECK(again.violation == nullptr);
  if (std::getenv("MPAENC_FUZZ_VERBOSE") != nullptr) describe(plan, fs, r);
  MPAENC_FUZZ_CHECK(fs.violation == nullptr || (std::fprintf(stderr, "%s\n", fs.violation), false));
  digest_sink = digest(fs.bytes);
  return r;
}

// The instance exists exactly for valid settings and binds its stream
// unless the area size is 0; false when nothing more is to be checked.
bool check_creation(const stream_plan& plan, bool valid, const stream_result& r,
                    const fuzz_stream& fs) {
  MPAENC_FUZZ_CHECK(r.created == valid);
  if (!r.created) {
    MPAENC_FUZZ_CHECK(r.allocations == 0 && fs.size_calls == 0);
    return false;
  }
  MPAENC_FUZZ_CHECK(r.allocations == 1 && r.deallocations == 1);
  MPAENC_FUZZ_CHECK(fs.size_calls >= 1);
  if (plan.area_size == 0) {
    // Refused at binding: get_area_size once and nothing more; no frame.
    MPAENC_FUZZ_CHECK(r.init_result == 2);
    MPAENC_FUZZ_CHECK(fs.size_calls == 1 && fs.requests == 0 && fs.commits == 0);
    MPAENC_FUZZ_CHECK(fs.headers.empty() && fs.frames.empty());
    for (const std::int32_t p : r.put_results) MPAENC_FUZZ_CHECK(p == 2);
    return false;
  }
  MPAENC_FUZZ_CHECK(r.init_result == 0);
  return true;
}

// The same PCM with large areas, one call per run of pieces between
// flushes, no failure, the processor's own kernels.
stream_plan reference_plan(const stream_plan& plan) {
  stream_plan ref_plan = plan;
  ref_plan.area_size = 4096;
  ref_plan.family = mpaenc::kernel_set::best;
  ref_plan.fail = fail_kind::none;
  ref_plan.ops.clear();
  for (const call_op& op : plan.ops) {
    if (op.kind == op_kind::flush) {
      ref_plan.ops.push_back({op_kind::flush, {}});
      continue;
    }
    if (ref_plan.ops.empty() || ref_plan.ops.back().kind == op_kind::flush) {
      ref_plan.ops.push_back({op_kind::pcm, {}});
    }
    std::vector<std::uint8_t>& joined = ref_plan.ops.back().pcm;
    joined.insert(joined.end(), op.pcm.begin(), op.pcm.begin() + (op.pcm.size() & ~std::size_t{1}));
  }
  return ref_plan;
}

// Runs the reference plan into ref, with a different poison: it must
// succeed in every call.
void run_reference(const stream_plan& ref_plan, fuzz_stream& ref) {
  ref.area_size = ref_plan.area_size;
  ref.poison = true;
  ref.poison_byte = 0x5A;
  const stream_result rr = run(ref_plan, ref);
  MPAENC_FUZZ_CHECK(ref.violation == nullptr);
  if (std::getenv("MPAENC_FUZZ_DIGEST") != nullptr) {
    // For comparing library versions over a corpus: the stream's digest.
    std::printf("digest %08x %zu\n", digest(ref.bytes), ref.bytes.size());
  }
  MPAENC_FUZZ_CHECK(rr.error_texts.empty());
  for (const std::int32_t p : rr.put_results) MPAENC_FUZZ_CHECK(p == 0);
}

// The reference stream: whole frames that match their reports and the PCM;
// expected_frames receives their number. Returns the bytes up to the end of
// each frame (0 first).
std::vector<std::size_t> check_reference_frames(const stream_plan& plan,
                                                const stream_plan& ref_plan, const fuzz_stream& ref,
                                                std::size_t& expected_frames) {
  expected_frames = simulate(plan, SIZE_MAX).frames;
  bool partial = false;
  const std::vector<parsed_frame> ref_frames = parse_frames(ref.bytes, ref_plan, partial);
  MPAENC_FUZZ_CHECK(!partial);
  MPAENC_FUZZ_CHECK(ref_frames.size() == expected_frames);
  MPAENC_FUZZ_CHECK(ref.frames.size() == expected_frames && ref.headers.size() == expected_frames);
  const std::int64_t samples_per_frame = plan.settings.layer == 1 ? 384 : 1152;
  std::vector<std::size_t> ends{0};  // bytes up to the end of each frame
  for (std::size_t i = 0; i < ref_frames.size(); ++i) {
    MPAENC_FUZZ_CHECK(static_cast<std::size_t>(ref.frames[i].frame_bytes) == ref_frames[i].length);
    MPAENC_FUZZ_CHECK(ref.frames[i].time_stamp ==
                      static_cast<std::int64_t>(i) * samples_per_frame * 27000000 / plan.rate);
    MPAENC_FUZZ_CHECK(same_header(ref.headers[i], ref_frames[i].header));
    MPAENC_FUZZ_CHECK(ref.header_positions[i] == ref_frames[i].offset);
    ends.push_back(ends.back() + ref_frames[i].length);
  }
  return ends;
}

// A second stream on the same instance comes out as the reference.
void check_second_stream(const fuzz_stream& again, const fuzz_stream& ref) {
  MPAENC_FUZZ_CHECK(again.bytes == ref.bytes);
  MPAENC_FUZZ_CHECK(again.frames.size() == ref.frames.size());
  for (std::size_t i = 0; i < again.frames.size(); ++i) {
    MPAENC_FUZZ_CHECK(again.frames[i].time_stamp == ref.frames[i].time_stamp);
    MPAENC_FUZZ_CHECK(same_header(again.headers[i], ref.headers[i]));
  }
}

// The stream under test: the reference's bytes and reports, or, after the
// output's refusal, the reference's up to the frame it met and result 2 from
// every later call that completes a frame.
void check_stream_under_test(const stream_plan& plan, const fuzz_stream& fs, const fuzz_stream& ref,
                             const stream_result& r, const std::vector<std::size_t>& ends,
                             std::size_t expected_frames) {
  const std::size_t encoded = fs.frames.size();
  if (!fs.failed) {
    MPAENC_FUZZ_CHECK(fs.bytes == ref.bytes);
    MPAENC_FUZZ_CHECK(fs.frames.size() == ref.frames.size());
    for (std::size_t i = 0; i < fs.frames.size(); ++i) {
      MPAENC_FUZZ_CHECK(fs.frames[i].frame_bytes == ref.frames[i].frame_bytes);
      MPAENC_FUZZ_CHECK(fs.frames[i].time_stamp == ref.frames[i].time_stamp);
      MPAENC_FUZZ_CHECK(same_header(fs.headers[i], ref.headers[i]));
      MPAENC_FUZZ_CHECK(fs.header_positions[i] == ref.header_positions[i]);
    }
    MPAENC_FUZZ_CHECK(r.error_texts.empty());
    for (const std::int32_t p : r.put_results) MPAENC_FUZZ_CHECK(p == 0);
  } else {
    // The refusal came during frame f; frame f is finished and reported,
    // nothing after it is encoded.
    const std::size_t f = fs.frames_before_fail + 1;
    MPAENC_FUZZ_CHECK(f <= expected_frames);
    MPAENC_FUZZ_CHECK(encoded == f);
    MPAENC_FUZZ_CHECK(fs.headers.size() == f);
    MPAENC_FUZZ_CHECK(!fs.commit_after_fail);
    MPAENC_FUZZ_CHECK(fs.bytes.size() >= ends[f - 1] && fs.bytes.size() <= ends[f]);
    MPAENC_FUZZ_CHECK(std::equal(fs.bytes.begin(), fs.bytes.end(), ref.bytes.begin()));
    if (plan.area_size > 1728 && plan.fail != fail_kind::short_commit) {
      MPAENC_FUZZ_CHECK(fs.bytes.size() == ends[f - 1] || fs.bytes.size() == ends[f]);
    }
    for (std::size_t i = 0; i < f; ++i) {
      MPAENC_FUZZ_CHECK(fs.frames[i].frame_bytes == ref.frames[i].frame_bytes);
      MPAENC_FUZZ_CHECK(fs.frames[i].time_stamp == ref.frames[i].time_stamp);
      MPAENC_FUZZ_CHECK(same_header(fs.headers[i], ref.headers[i]));
    }
    // Result 2, after "A002:", from every call that completes a later frame.
    const call_outcome expected = simulate(plan, f);
    MPAENC_FUZZ_CHECK(r.put_results == expected.results);
    MPAENC_FUZZ_CHECK(r.error_texts.size() == expected.refusals);
    for (const std::string& t : r.error_texts) {
      MPAENC_FUZZ_CHECK(t == "A002:Could not write to audio file");
    }
  }
  bool fs_partial = false;
  const std::vector<parsed_frame> fs_frames = parse_frames(fs.bytes, plan, fs_partial);
  MPAENC_FUZZ_CHECK(fs_frames.size() <= encoded);
}

// The statistics line of mpegOutAudioDone.
void check_statistics(const stream_plan& plan, const fuzz_stream& fs, const stream_result& r,
                      const std::vector<std::size_t>& ends) {
  const std::size_t encoded = fs.frames.size();
  // The statistics line counts the bits of the frames encoded. A frame that
  // meets the refusal loses the bits it could not store directly (the sample
  // block), so it alone may fall short of whole slots, and the line then
  // counts fewer bits than the frames' nominal lengths.
  std::vector<std::string> stats;
  std::size_t part_slot_lines = 0;
  for (const std::string& t : r.info_texts) {
    if (t.rfind("Sent ", 0) == 0) ++part_slot_lines;
    if (t.rfind("Avg slots/frame", 0) == 0) stats.push_back(t);
  }
  MPAENC_FUZZ_CHECK(part_slot_lines <= (fs.failed ? 1u : 0u));
  if (plan.abort != 0) {
    MPAENC_FUZZ_CHECK(stats.empty());
  } else {
    MPAENC_FUZZ_CHECK(stats.size() == 1);
    if (!fs.failed) {
      const std::string expected = statistics_line(encoded, 8u * ends[encoded], plan);
      MPAENC_FUZZ_CHECK(
          stats[0] == expected ||
          (std::fprintf(stderr, "'%s' != '%s'\n", stats[0].c_str(), expected.c_str()), false));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz_input in(data, size);
  fuzz_rng rng{1u};
  bool valid = false;
  const stream_plan plan = read_plan(in, rng, valid);

  fuzz_stream fs;
  fuzz_stream again;
  bool second_stream = false;
  const stream_result r = run_under_test(plan, rng, fs, again, second_stream);
  if (!check_creation(plan, valid, r, fs)) return 0;

  const stream_plan ref_plan = reference_plan(plan);
  fuzz_stream ref;
  run_reference(ref_plan, ref);
  std::size_t expected_frames = 0;
  const std::vector<std::size_t> ends =
      check_reference_frames(plan, ref_plan, ref, expected_frames);
  if (second_stream && r.init_result == 0) check_second_stream(again, ref);
  check_stream_under_test(plan, fs, ref, r, ends, expected_frames);
  check_statistics(plan, fs, r, ends);
  return 0;
}
