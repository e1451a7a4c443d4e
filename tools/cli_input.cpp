// SPDX-License-Identifier: BSD-2-Clause
// Reading, channel mapping, resampling and 16-bit conversion of the input.
#include "cli_input.h"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "cli_sniff.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif

namespace mpaenc_cli {
namespace {

// Cuts the library's container name at " (", so "WAV (Microsoft)" with 16-bit samples becomes "WAV
// 16-bit". Sample formats not listed below yield the container name alone.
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

// How read_pcm16 gets the values of a format. Wider integers and floats are
// read as such from the uncompressed containers, where libsndfile's doubles
// are those values scaled by a power of two (exactly), so that converting
// them here gives what its doubles would; anything else goes through doubles.
audio_source::sample_kind kind_of(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  if (sub == SF_FORMAT_PCM_16) return audio_source::sample_kind::pcm16;
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_W64:
    case SF_FORMAT_RF64:
    case SF_FORMAT_AIFF:
      // 24-bit little-endian samples as their bytes (libsndfile's unpacking
      // would cost more than the rest of the reading).
      if (sub == SF_FORMAT_PCM_24 && (format & SF_FORMAT_TYPEMASK) != SF_FORMAT_AIFF &&
          (format & SF_FORMAT_ENDMASK) != SF_ENDIAN_BIG)
        return audio_source::sample_kind::int24le;
      if (sub == SF_FORMAT_PCM_24 || sub == SF_FORMAT_PCM_32)
        return audio_source::sample_kind::int32;
      if (sub == SF_FORMAT_FLOAT) return audio_source::sample_kind::float32;
      break;
    default:
      break;
  }
  return audio_source::sample_kind::other;
}

// Sample formats that decode to the same values whichever frame reading
// starts at: plain and companded PCM, floats (and FLAC, whose lossless
// samples report these sub-formats). Lossy codecs may not.
bool exact_samples(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<audio_source> audio_source::open(const std::string& path, const raw_layout* raw,
                                                 std::string& error) {
  const std::string shown = path == "-" ? "standard input" : path;
  // Opened once, here: a FIFO or a process substitution cannot be opened
  // again, and the error is ours to word.
  const int fd = path == "-" ? ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0)
                             : ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = "cannot open " + shown + ": " + errno_text(errno);
    return nullptr;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    error = "cannot open " + shown + ": " + errno_text(S_ISDIR(st.st_mode) ? EISDIR : errno);
    ::close(fd);
    return nullptr;
  }
  const bool regular = S_ISREG(st.st_mode);
  if (regular && st.st_size == 0) {
    ::close(fd);
    error = shown + ": no audio (the file is empty)";
    return nullptr;
  }

  // The first bytes: the container they name, and a WAV header's claims.
  constexpr std::size_t sniff_bytes = 65536;
  std::vector<std::uint8_t> prefix;
  if (regular) {
    // Standard input may be a file read from where its offset stands.
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    prefix.resize(sniff_bytes);
    const ssize_t n = ::pread(fd, prefix.data(), prefix.size(), at > 0 ? at : 0);
    prefix.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  } else if (!read_prefix(fd, raw != nullptr ? 16 : sniff_bytes, prefix)) {
    error = "cannot read " + shown + ": " + errno_text(errno);
    ::close(fd);
    return nullptr;
  }
  if (!regular && prefix.empty()) {
    ::close(fd);
    error = shown + ": no audio (the input is empty)";
    return nullptr;
  }
  const char* magic = container_magic(prefix.data(), prefix.size());
  const bool prefix_is_rf64 = magic != nullptr && std::string(magic) == "RF64";
  if (raw != nullptr && magic != nullptr) {
    ::close(fd);
    error = shown + " starts with a " + magic +
            " header, not headerless PCM: leave out --raw (and --raw-rate, --raw-channels)";
    return nullptr;
  }
  const wav_header wav =
      raw != nullptr ? wav_header{} : parse_wav_header(prefix.data(), prefix.size());

  SF_INFO info{};
  if (raw != nullptr) {
    info.format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    info.samplerate = raw->sample_rate;
    info.channels = raw->channels;
  }
  std::unique_ptr<audio_source> s(new audio_source());
  // Standard input shares its offset with whoever opened it: read once too.
  s->regular_ = regular && path != "-";
  std::size_t skip = 0;
  // A WAV or RF64 stream on a pipe is read as headerless samples of the
  // layout its header declares, for as long as its data length says or, when
  // the writer could not fill that in (a placeholder), to the end of the
  // stream. (libsndfile stops at a placeholder and loses the first samples
  // of an RF64 stream on a pipe.)
  std::uint64_t limit = 0;
  if (!regular && wav.found) {
    int sub = 0;
    if (wav.format_tag == 1) {
      sub = wav.bits == 8    ? SF_FORMAT_PCM_U8
            : wav.bits == 16 ? SF_FORMAT_PCM_16
            : wav.bits == 24 ? SF_FORMAT_PCM_24
            : wav.bits == 32 ? SF_FORMAT_PCM_32
                             : 0;
    } else if (wav.format_tag == 3) {
      sub = wav.bits == 32 ? SF_FORMAT_FLOAT : wav.bits == 64 ? SF_FORMAT_DOUBLE : 0;
    }
    if (sub != 0 && wav.channels > 0 && wav.block_align == wav.channels * wav.bits / 8 &&
        wav.data_offset <= prefix.size()) {
      info.format = SF_FORMAT_RAW | sub | SF_ENDIAN_LITTLE;
      info.samplerate = wav.sample_rate;
      info.channels = wav.channels;
      skip = static_cast<std::size_t>(wav.data_offset);
      s->read_to_end_ = wav.length_placeholder;
      if (!wav.length_placeholder) limit = wav.data_bytes;
      s->raw_wav_ = true;
      if (wav.has_mask) s->positions_ = positions_of_mask(wav.channel_mask, wav.channels);
    }
  }
  int sf_fd = fd;
  const bool needs_file = !regular && !s->raw_wav_ && raw == nullptr && magic != nullptr &&
                          (std::string(magic) == "FLAC" || std::string(magic) == "CAF");
  if (needs_file) {
    // libsndfile reads FLAC and CAF only from a file it can seek in: the
    // stream is copied into an unnamed temporary file first.
    sf_fd = spool_to_file(fd, prefix);
    if (sf_fd < 0) {
      error = "cannot read " + shown + " (copying it to a temporary file): " + errno_text(errno);
      return nullptr;
    }
  } else if (!regular) {
    // libsndfile reads the bytes looked at, then the rest, through a pipe.
    s->relay_ = std::make_unique<pipe_relay>();
    sf_fd = s->relay_->start(fd, std::move(prefix), skip, limit);
    if (sf_fd < 0) {
      error = "cannot read " + shown + ": " + errno_text(errno);
      return nullptr;
    }
  }
  SNDFILE* f = sf_open_fd(sf_fd, SFM_READ, &info, SF_TRUE);
  if (f == nullptr) {
    error = shown + ": ";
    if (magic != nullptr) {
      error +=
          std::string("a ") + magic + " file libsndfile cannot read (" + sf_strerror(nullptr) + ")";
    } else {
      error += "not an audio format libsndfile reads (WAV, AIFF, FLAC, ...)";
      if (path == "-" && raw == nullptr) error += "; headerless PCM needs --raw";
    }
    return nullptr;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    sf_close(f);
    error = shown + ": no audio channels";
    return nullptr;
  }
  s->file_ = f;
  s->rate_ = info.samplerate;
  s->channels_ = info.channels;
  // A pipe reports an unknown length as a huge one (near SF_COUNT_MAX / 4
  // for W64): anything beyond 2^40 frames (23 years at 1.5 MHz) is unknown.
  constexpr sf_count_t most_frames = sf_count_t{1} << 40;
  s->frames_ = (info.seekable || raw == nullptr) && !s->raw_wav_ && info.frames < most_frames
                   ? info.frames
                   : -1;
  if (!regular && raw != nullptr) s->frames_ = -1;
  // What the header promised, to tell a short file from a complete one.
  s->declared_frames_ = s->frames_;
  if (wav.found && !wav.length_placeholder && wav.block_align > 0) {
    s->declared_frames_ =
        static_cast<std::int64_t>(wav.data_bytes / static_cast<std::uint64_t>(wav.block_align));
    if (s->raw_wav_) s->frames_ = s->declared_frames_;
  }
  if (s->positions_.empty() && info.channels > 2) {
    std::vector<int> map(static_cast<std::size_t>(info.channels));
    if (sf_command(f, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
      s->positions_ = map;
    }
  }
  s->kind_ = kind_of(info.format);
  s->exact_seek_ =
      regular && path != "-" && info.seekable != 0 && s->frames_ >= 0 && exact_samples(info.format);
  s->format_name_ = raw != nullptr ? std::string("raw 16-bit") : describe_format(info.format);
  if (s->raw_wav_) {
    s->format_name_ = std::string(prefix_is_rf64 ? "RF64" : "WAV") +
                      describe_format(info.format).substr(3) +
                      (s->read_to_end_ ? " (length unknown: read to the end)" : "");
  }
  // Values scaled to [-1, 1); the rounding to 16 bits is ours (to_pcm16).
  sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
  return s;
}

audio_source::~audio_source() {
  if (file_ != nullptr) sf_close(file_);
  // The relay stops after its reader has gone (relay_'s destructor).
}

bool audio_source::seek(std::int64_t frame) {
  return sf_seek(file_, static_cast<sf_count_t>(frame), SEEK_SET) == frame;
}

// count is in frames, so out must have room for count times channels values.
std::int64_t audio_source::read(double* out, std::int64_t count, std::string& error) {
  const sf_count_t n = sf_readf_double(file_, out, count);
  // A result of 0 can mean the end or an error, and sf_error tells them apart. Frames that were
  // read are returned first; the error state is consulted only when nothing came back.
  if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
    error = std::string("read error: ") + sf_strerror(file_);
    return -1;
  }
  return n;
}

std::int64_t audio_source::read_pcm16(std::int16_t* out, std::int64_t count, std::string& error) {
  sf_count_t n = 0;
  const std::size_t values = static_cast<std::size_t>(count * channels_);
  switch (kind_) {
    case sample_kind::pcm16:
      n = sf_readf_short(file_, out, count);
      break;
    case sample_kind::int32:
      if (wide_int_.size() < values) wide_int_.resize(values);
      n = sf_readf_int(file_, wide_int_.data(), count);
      if (n > 0) pcm16_from_int32(wide_int_.data(), static_cast<std::size_t>(n * channels_), out);
      break;
    case sample_kind::int24le: {
      if (wide_bytes_.size() < 3 * values) wide_bytes_.resize(3 * values);
      const sf_count_t got =
          sf_read_raw(file_, wide_bytes_.data(), 3 * static_cast<sf_count_t>(values));
      n = got < 0 ? got : got / (3 * channels_);
      if (n > 0)
        pcm16_from_int24le(wide_bytes_.data(), static_cast<std::size_t>(n * channels_), out);
      break;
    }
    case sample_kind::float32:
      if (wide_float_.size() < values) wide_float_.resize(values);
      n = sf_readf_float(file_, wide_float_.data(), count);
      if (n > 0) pcm16_from_float(wide_float_.data(), static_cast<std::size_t>(n * channels_), out);
      break;
    case sample_kind::other:
      n = -1;
      break;
  }
  if (n < 0 || (n == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
    error = std::string("read error: ") + sf_strerror(file_);
    return -1;
  }
  return n;
}

namespace {

constexpr double m3db = 0.7071067811865476;

// The shares of a channel at `position` in the left and right of the pair
// (--downmix mix): fronts whole, centres and surrounds at -3 dB, LFE out.
// False for a position the mix does not place (heights, ambisonics).
bool mix_share(int position, double& left, double& right) {
  left = right = 0.0;
  switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
      left = 1.0;
      return true;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
      right = 1.0;
      return true;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
    case SF_CHANNEL_MAP_REAR_CENTER:
      left = right = m3db;
      return true;
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
      left = m3db;
      return true;
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
      right = m3db;
      return true;
    case SF_CHANNEL_MAP_LFE:
      return true;
    default:
      return false;
  }
}

bool is_front_left(int p) { return p == SF_CHANNEL_MAP_LEFT || p == SF_CHANNEL_MAP_FRONT_LEFT; }
bool is_front_right(int p) { return p == SF_CHANNEL_MAP_RIGHT || p == SF_CHANNEL_MAP_FRONT_RIGHT; }

}  // namespace

std::vector<int> layout_positions(const std::vector<int>& declared, int channels) {
  if (static_cast<int>(declared.size()) == channels) return declared;
  // The WAVE default order is that of the mask bits, up to SR (bit 10).
  if (channels > 11) return {};
  return positions_of_mask((1u << channels) - 1u, channels);
}

std::string downmix_problem(const std::vector<int>& positions, int channels, downmix_kind kind) {
  const std::string handled =
      "mpaenc mixes front left and right, centre, LFE, rear and side left and right, rear "
      "centre and left and right of centre (layouts up to 7.1)";
  if (static_cast<int>(positions.size()) != channels) {
    return std::to_string(channels) +
           " channels without a declared layout, more than the WAVE default order names; " +
           handled;
  }
  int lefts = 0;
  int rights = 0;
  for (int p : positions) {
    double l = 0.0;
    double r = 0.0;
    if (!mix_share(p, l, r)) {
      return "the channel layout has a position the downmix does not place (such as a "
             "height or ambisonic channel); " +
             handled;
    }
    lefts += is_front_left(p) ? 1 : 0;
    rights += is_front_right(p) ? 1 : 0;
  }
  if (kind == downmix_kind::front && (lefts != 1 || rights != 1)) {
    return "--downmix front needs one front left and one front right channel; try --downmix mix";
  }
  return {};
}

channel_mapper::channel_mapper(int in_channels, int out_channels, downmix_kind kind,
                               const std::vector<int>& positions)
    : in_(in_channels), out_(out_channels) {
  const std::size_t ni = static_cast<std::size_t>(in_);
  const std::size_t no = static_cast<std::size_t>(out_);
  weight_.assign(ni * no, 0.0);
  // First to at most two channels: a stereo pair (or one mono channel).
  std::vector<double> to_pair(ni * 2, 0.0);  // [o][i]
  int pair_channels = in_ <= 2 ? in_ : 2;
  const std::vector<int> layout = in_ > 2 ? layout_positions(positions, in_) : std::vector<int>{};
  if (in_ == 1) {
    to_pair[0] = 1.0;
  } else if (in_ == 2 || layout.size() != ni) {
    to_pair[0 * ni + 0] = 1.0;
    to_pair[1 * ni + 1] = 1.0;
  } else if (kind == downmix_kind::front) {
    for (std::size_t i = 0; i < ni; ++i) {
      if (is_front_left(layout[i])) to_pair[0 * ni + i] = 1.0;
      if (is_front_right(layout[i])) to_pair[1 * ni + i] = 1.0;
    }
  } else {
    // By the positions the input declares (or the WAVE default order); each
    // side normalised so that full scale in every channel stays full scale.
    for (std::size_t i = 0; i < ni; ++i) {
      mix_share(layout[i], to_pair[0 * ni + i], to_pair[1 * ni + i]);
    }
    for (std::size_t o = 0; o < 2; ++o) {
      double sum = 0.0;
      for (std::size_t i = 0; i < ni; ++i) sum += to_pair[o * ni + i];
      if (sum == 0.0) continue;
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

const std::int16_t* channel_mapper::map16(const std::int16_t* in, std::int64_t frames,
                                          std::vector<std::int16_t>& out) const {
  if (in_ == out_) return in;
  const std::size_t nf = static_cast<std::size_t>(frames);
  out.resize(nf * static_cast<std::size_t>(out_));
  if (in_ == 1) {
    for (std::size_t f = 0; f < nf; ++f) out[2 * f] = out[2 * f + 1] = in[f];
  } else {
    // (L + R) / 2 rounded halves away from zero, as map then to_pcm16 give:
    // the sum is odd exactly where the mean is a half.
    for (std::size_t f = 0; f < nf; ++f) {
      const int sum = in[2 * f] + in[2 * f + 1];
      out[f] = static_cast<std::int16_t>((sum + (sum > 0) - (sum < 0)) / 2);
    }
  }
  return out.data();
}

resampler::resampler(int in_rate, int out_rate, int channels) : channels_(channels) {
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
  // A fixed piece of output per call: memory stays bounded whatever the
  // rate ratio (the output of one call is at most the input times the
  // ratio, and the ratio is bounded by the accepted input rates).
  constexpr std::size_t room = 16384;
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

// pcm16_of for n / 2^31, the double a 32-bit integer stands for, in integer
// steps: the whole part of n / 65536 (rounded down) plus one where the
// remainder passes a half, or reaches it for n >= 0; 32768 clipped.
std::int16_t pcm16_of_int32(std::int32_t n) {
  const std::int32_t whole = n >> 16;
  const std::int32_t rest = (n & 0xffff) + (n >= 0 ? 1 : 0);
  const std::int32_t r = whole + (rest > 0x8000 ? 1 : 0);
  return static_cast<std::int16_t>(r > 32767 ? 32767 : r);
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

// pcm16_of_int32 for four values, each step a vector operation; the one
// value past the top, 32768, is left to the saturating pack.
__m128i pcm16_quad_of_int32(__m128i n) {
  const __m128i whole = _mm_srai_epi32(n, 16);
  // rest + 1 for n >= 0 (the mask is -1 there), compared with a half.
  const __m128i rest = _mm_sub_epi32(_mm_and_si128(n, _mm_set1_epi32(0xffff)),
                                     _mm_cmpgt_epi32(n, _mm_set1_epi32(-1)));
  return _mm_sub_epi32(whole, _mm_cmpgt_epi32(rest, _mm_set1_epi32(0x8000)));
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

void pcm16_from_int32(const std::int32_t* in, std::size_t values, std::int16_t* out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 8 <= values; k += 8) {
    const __m128i lo =
        pcm16_quad_of_int32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k)));
    const __m128i hi =
        pcm16_quad_of_int32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + k + 4)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(lo, hi));
  }
#endif
  for (; k < values; ++k) out[k] = pcm16_of_int32(in[k]);
}

namespace {

// n for the 24-bit little-endian value at b.
std::int32_t int32_of_int24le(const std::uint8_t* b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                   static_cast<std::uint32_t>(b[1]) << 16 |
                                   static_cast<std::uint32_t>(b[2]) << 24);
}

#if defined(__x86_64__)
// Eight values a step: each four (twelve bytes, read as sixteen) spread
// into 32-bit lanes by one byte shuffle, then pcm16_quad_of_int32.
// Stops four values before the end, so that no load passes it.
__attribute__((target("ssse3"))) std::size_t pcm16_from_int24le_ssse3(const std::uint8_t* in,
                                                                      std::size_t values,
                                                                      std::int16_t* out) {
  const __m128i spread = _mm_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11);
  std::size_t k = 0;
  for (; k + 12 <= values; k += 8) {
    const __m128i lo = pcm16_quad_of_int32(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * k)), spread));
    const __m128i hi = pcm16_quad_of_int32(_mm_shuffle_epi8(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * (k + 4))), spread));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(lo, hi));
  }
  return k;
}
#endif

}  // namespace

void pcm16_from_int24le(const std::uint8_t* in, std::size_t values, std::int16_t* out) {
  std::size_t k = 0;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("ssse3")) k = pcm16_from_int24le_ssse3(in, values, out);
#endif
  for (; k < values; ++k) out[k] = pcm16_of_int32(int32_of_int24le(in + 3 * k));
}

void pcm16_from_float(const float* in, std::size_t values, std::int16_t* out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  for (; k + 8 <= values; k += 8) {
    __m128i r[2];
    for (int h = 0; h < 2; ++h) {
      __m128 s = _mm_mul_ps(_mm_loadu_ps(in + k + 4 * h), _mm_set1_ps(32768.0f));
      s = _mm_and_ps(s, _mm_cmpord_ps(s, s));
      s = _mm_min_ps(_mm_max_ps(s, _mm_set1_ps(-32768.0f)), _mm_set1_ps(32767.0f));
      const __m128 whole = _mm_cvtepi32_ps(_mm_cvttps_epi32(s));
      const __m128 rest = _mm_sub_ps(s, whole);
      const __m128 one = _mm_set1_ps(1.0f);
      const __m128 up = _mm_and_ps(_mm_cmpge_ps(rest, _mm_set1_ps(0.5f)), one);
      const __m128 down = _mm_and_ps(_mm_cmple_ps(rest, _mm_set1_ps(-0.5f)), one);
      r[h] = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(whole, up), down));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_packs_epi32(r[0], r[1]));
  }
#endif
  for (; k < values; ++k) out[k] = pcm16_of(static_cast<double>(in[k]));
}

bool is_supported_rate(int rate) { return rate == 32000 || rate == 44100 || rate == 48000; }

int nearest_supported_rate(int rate) {
  int best = 32000;
  for (int r : {32000, 44100, 48000}) {
    // The list ascends and the comparison accepts equality, so a tie moves up: 38050 is 6050 away
    // from both 32000 and 44100 and yields 44100.
    if (std::abs(r - rate) <= std::abs(best - rate)) best = r;
  }
  return best;
}

}  // namespace mpaenc_cli
