// SPDX-License-Identifier: BSD-2-Clause
// Reading, channel mapping, resampling and 16-bit conversion of the input.
#include "cli_input.h"

#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mpaenc_cli {
namespace {

std::string describe_format(int format) {
  SF_FORMAT_INFO major{};
  major.format = format & SF_FORMAT_TYPEMASK;
  std::string name = "audio";
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &major, sizeof major) == 0 && major.name) {
    name = major.name;
    const std::size_t paren = name.find(" (");
    if (paren != std::string::npos) name.resize(paren);
  }
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return name + " 8-bit";
    case SF_FORMAT_PCM_16:
      return name + " 16-bit";
    case SF_FORMAT_PCM_24:
      return name + " 24-bit";
    case SF_FORMAT_PCM_32:
      return name + " 32-bit";
    case SF_FORMAT_FLOAT:
      return name + " float";
    case SF_FORMAT_DOUBLE:
      return name + " double";
    default:
      return name;
  }
}

}  // namespace

std::unique_ptr<audio_source> audio_source::open(const std::string& path, const raw_layout* raw,
                                                 std::string& error) {
  SF_INFO info{};
  if (raw != nullptr) {
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    info.samplerate = raw->sample_rate;
    info.channels = raw->channels;
  }
  SNDFILE* f = path == "-" ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0)
                           : sf_open(path.c_str(), SFM_READ, &info);
  const std::string shown = path == "-" ? "standard input" : path;
  if (f == nullptr) {
    error = "cannot read " + shown + ": " + sf_strerror(nullptr);
    if (path == "-" && raw == nullptr) error += " (headerless PCM needs --raw)";
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    error = "cannot read " + shown + ": no audio channels";
    return nullptr;
  }
  std::unique_ptr<audio_source> s(new audio_source());
  s->file_ = f;
  s->rate_ = info.samplerate;
  s->channels_ = info.channels;
  // A pipe reports an unknown (huge) length.
  s->frames_ =
      (info.seekable || raw == nullptr) && info.frames < (SF_COUNT_MAX / 4) ? info.frames : -1;
  if (path == "-" && raw != nullptr) s->frames_ = -1;
  s->pcm16_ = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
  s->format_name_ = raw != nullptr ? std::string("raw 16-bit") : describe_format(info.format);
  // Values scaled to [-1, 1); the rounding to 16 bits is ours (to_pcm16).
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  return s;
}

audio_source::~audio_source() {
  if (file_ != nullptr) sf_close(file_);
}

std::int64_t audio_source::read(double* out, std::int64_t count, std::string& error) {
  const sf_count_t n = sf_readf_double(file_, out, count);
  if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
    error = std::string("read error: ") + sf_strerror(file_);
    return -1;
  }
  return n;
}

std::int64_t audio_source::read_pcm16(std::int16_t* out, std::int64_t count, std::string& error) {
  const sf_count_t n = sf_readf_short(file_, out, count);
  if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
    error = std::string("read error: ") + sf_strerror(file_);
    return -1;
  }
  return n;
}

channel_mapper::channel_mapper(int in_channels, int out_channels, downmix_kind kind)
    : in_(in_channels), out_(out_channels) {
  const std::size_t ni = static_cast<std::size_t>(in_);
  const std::size_t no = static_cast<std::size_t>(out_);
  weight_.assign(ni * no, 0.0);
  // First to at most two channels: a stereo pair (or one mono channel).
  std::vector<double> to_pair(ni * 2, 0.0);  // [o][i]
  int pair_channels = in_ <= 2 ? in_ : 2;
  if (in_ == 1) {
    to_pair[0] = 1.0;
  } else if (in_ == 2 || kind == downmix_kind::front) {
    to_pair[0 * ni + 0] = 1.0;
    to_pair[1 * ni + 1] = 1.0;
  } else {
    // WAVE channel order: FL FR FC LFE BL BR SL SR, then alternating sides.
    // Centre and surrounds at -3 dB, LFE left out; each side normalised so
    // that full scale in every channel stays full scale.
    constexpr double m3db = 0.7071067811865476;
    for (std::size_t i = 0; i < ni; ++i) {
      if (i == 0)
        to_pair[0 * ni + i] = 1.0;
      else if (i == 1)
        to_pair[1 * ni + i] = 1.0;
      else if (i == 2)
        to_pair[0 * ni + i] = to_pair[1 * ni + i] = m3db;
      else if (i == 3)
        continue;
      else
        to_pair[(i % 2) * ni + i] = m3db;
    }
    for (std::size_t o = 0; o < 2; ++o) {
      double sum = 0.0;
      for (std::size_t i = 0; i < ni; ++i) sum += to_pair[o * ni + i];
      for (std::size_t i = 0; i < ni; ++i) to_pair[o * ni + i] /= sum;
    }
  }
  if (out_ == 2) {
    for (std::size_t o = 0; o < 2; ++o) {
      const std::size_t from = pair_channels == 1 ? 0 : o;
      for (std::size_t i = 0; i < ni; ++i) weight_[o * ni + i] = to_pair[from * ni + i];
    }
  } else if (pair_channels == 1) {
    weight_[0] = 1.0;
  } else {
    for (std::size_t i = 0; i < ni; ++i)
      weight_[i] = (to_pair[0 * ni + i] + to_pair[1 * ni + i]) * 0.5;
  }
}

const double* channel_mapper::map(const double* in, std::int64_t frames,
                                  std::vector<double>& out) const {
  // Same layout (mono to mono, stereo to stereo): values pass unchanged.
  if (in_ == out_) return in;
  const std::size_t ni = static_cast<std::size_t>(in_);
  const std::size_t no = static_cast<std::size_t>(out_);
  const std::size_t nf = static_cast<std::size_t>(frames);
  out.resize(nf * no);
  if (in_ == 2 && out_ == 1) {
    for (std::size_t f = 0; f < nf; ++f) out[f] = (in[2 * f] + in[2 * f + 1]) * 0.5;
    return out.data();
  }
  for (std::size_t f = 0; f < nf; ++f) {
    for (std::size_t o = 0; o < no; ++o) {
      double v = 0.0;
      for (std::size_t i = 0; i < ni; ++i) v += weight_[o * ni + i] * in[f * ni + i];
      out[f * no + o] = v;
    }
  }
  return out.data();
}

resampler::resampler(int in_rate, int out_rate, int channels)
    : channels_(channels), ratio_(static_cast<double>(out_rate) / static_cast<double>(in_rate)) {
  soxr_error_t err = nullptr;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  // One thread each: batch mode already runs one encoder per core.
  const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
  soxr_ = soxr_create(static_cast<double>(in_rate), static_cast<double>(out_rate),
                      static_cast<unsigned>(channels), &err, &io, &quality, &runtime);
  if (err != nullptr) soxr_ = nullptr;
}

resampler::~resampler() {
  if (soxr_ != nullptr) soxr_delete(soxr_);
}

bool resampler::process(const double* in, std::int64_t frames, std::vector<double>& out) {
  const std::size_t nc = static_cast<std::size_t>(channels_);
  std::size_t in_left = in == nullptr ? 0 : static_cast<std::size_t>(frames);
  const double* p = in;
  const std::size_t room = static_cast<std::size_t>(static_cast<double>(in_left) * ratio_) + 1024;
  std::vector<double> chunk(room * nc);
  for (;;) {
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t err = soxr_process(soxr_, p, in_left, &used, chunk.data(), room, &made);
    if (err != nullptr) return false;
    out.insert(out.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(made * nc));
    if (p != nullptr) {
      p += used * nc;
      in_left -= used;
      if (in_left == 0 && made < room) return true;
    } else if (made == 0) {
      return true;  // drained
    }
  }
}

namespace {

// One value as a 16-bit sample: NaN as 0, clipped to -32768 .. 32767, then
// rounded to the nearest integer, halves away from zero. Clipping before the
// rounding gives the same results (every value at or past a limit rounds to
// it) and keeps the truncation in range; the remainder after truncation is
// exact, so halves are found exactly.
std::int16_t pcm16_of(double x) {
  double s = x * 32768.0;
  s = std::isnan(s) ? 0.0 : s < -32768.0 ? -32768.0 : s > 32767.0 ? 32767.0 : s;
  const double whole = static_cast<double>(static_cast<std::int32_t>(s));
  const double rest = s - whole;
  const double r = whole + (rest >= 0.5 ? 1.0 : 0.0) - (rest <= -0.5 ? 1.0 : 0.0);
  return static_cast<std::int16_t>(r);
}

#if defined(__SSE2__)
// pcm16_of for two values, as 32-bit integers in the low half: the same
// steps, each a vector operation (NaN cleared by its ordered mask first, so
// that the min and max see numbers only).
__m128i pcm16_pair(const double* in) {
  __m128d s = _mm_mul_pd(_mm_loadu_pd(in), _mm_set1_pd(32768.0));
  s = _mm_and_pd(s, _mm_cmpord_pd(s, s));
  s = _mm_min_pd(_mm_max_pd(s, _mm_set1_pd(-32768.0)), _mm_set1_pd(32767.0));
  const __m128d whole = _mm_cvtepi32_pd(_mm_cvttpd_epi32(s));
  const __m128d rest = _mm_sub_pd(s, whole);
  const __m128d one = _mm_set1_pd(1.0);
  const __m128d up = _mm_and_pd(_mm_cmpge_pd(rest, _mm_set1_pd(0.5)), one);
  const __m128d down = _mm_and_pd(_mm_cmple_pd(rest, _mm_set1_pd(-0.5)), one);
  return _mm_cvttpd_epi32(_mm_sub_pd(_mm_add_pd(whole, up), down));
}
#endif

}  // namespace

void to_pcm16(const double* in, std::size_t values, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * values);
  std::uint8_t* p = out.data() + start;
  std::size_t k = 0;
#if defined(__SSE2__)
  // Eight values a step, stored as the little-endian 16-bit values they are
  // on x86 (packing with saturation keeps them: they are in range already).
  for (; k + 8 <= values; k += 8) {
    const __m128i lo = _mm_unpacklo_epi64(pcm16_pair(in + k), pcm16_pair(in + k + 2));
    const __m128i hi = _mm_unpacklo_epi64(pcm16_pair(in + k + 4), pcm16_pair(in + k + 6));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 2 * k), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; k < values; ++k) {
    const std::uint16_t u = static_cast<std::uint16_t>(pcm16_of(in[k]));
    p[2 * k] = static_cast<std::uint8_t>(u & 0xffu);
    p[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
  }
}

bool is_supported_rate(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

int nearest_supported_rate(int rate) {
  int best = 32000;
  for (int r : {32000, 44100, 48000}) {
    if (std::abs(r - rate) <= std::abs(best - rate)) best = r;
  }
  return best;
}

}  // namespace mpaenc_cli
