// SPDX-License-Identifier: BSD-2-Clause
// Segments of one input encoded side by side: the plan of the segment starts
// from the padding decisions, the workers' instances with their warm-up, the
// output written at each segment's offset, and one set of messages, progress
// and summary for the whole input.
#include "cli_segments.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "cli_console.h"
#include "cli_input.h"
#include "cli_output.h"
#include "mpaenc_names.h"

namespace mpaenc_cli {
namespace {

// Shortest segment the default plan makes, in samples per channel (about 48 s
// at 44.1 kHz): set-up and warm-up cost next to nothing against it.
constexpr std::int64_t min_segment_samples = 1 << 21;
// Segments per worker, so that a worker slowed by other load shares its work.
constexpr std::int64_t segments_per_worker = 8;
// How far past its earliest frame a segment start is looked for.
constexpr std::int64_t start_search_frames = 2048;
// Input frames per read.
constexpr std::int64_t chunk_frames = 4608;
// Bytes of output a worker gathers before it writes them.
constexpr std::uint32_t out_buffer_bytes = 16 * area_size_bytes;

int samples_per_frame(int layer) { return mpaenc_names::samples_per_frame(layer); }

double khz_of(int rate) { return rate == 44100 ? 44.1 : rate == 48000 ? 48.0 : 32.0; }

// The same text and values the library's statistics line has.
constexpr const char* avg_slots_format = "Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.";
constexpr const char* avg_slots_prefix = "Avg slots/frame";

// The input of one worker as the library's bytes: 16-bit values read as they
// are, or read as doubles, mapped to the coded channels and rounded.
class pcm_reader {
 public:
  pcm_reader(audio_source& src, const job& j)
      : src_(src),
        mapper_(j.in_channels, j.out_channels, j.downmix, j.positions),
        // The choice and the values of the sequential encode.
        direct_(direct_pcm16(src, mapper_)),
        in_channels_(j.in_channels),
        out_channels_(j.out_channels) {
    if (direct_) {
      shorts_.resize(static_cast<std::size_t>(chunk_frames * in_channels_));
    } else {
      doubles_.resize(static_cast<std::size_t>(chunk_frames * in_channels_));
    }
  }
  // Reads up to `frames` (at most one chunk) input frames; returns the count
  // (0 at the end, -1 on an error) with the bytes in data() and size().
  std::int64_t next(std::int64_t frames, std::string& error) {
    frames = std::min(frames, chunk_frames);
    size_ = 0;
    if (direct_) {
      const std::int64_t n = src_.read_pcm16(shorts_.data(), frames, error);
      if (n > 0) {
        data_ = reinterpret_cast<const std::uint8_t*>(mapper_.map16(shorts_.data(), n, mapped16_));
        size_ = static_cast<std::size_t>(n * out_channels_) * 2;
      }
      return n;
    }
    const std::int64_t n = src_.read(doubles_.data(), frames, error);
    if (n > 0) {
      const double* values = mapper_.map(doubles_.data(), n, mapped_);
      bytes_.clear();
      to_pcm16(values, static_cast<std::size_t>(n * out_channels_), bytes_);
      data_ = bytes_.data();
      size_ = bytes_.size();
    }
    return n;
  }
  const std::uint8_t* data() const { return data_; }
  std::uint32_t size() const { return static_cast<std::uint32_t>(size_); }

 private:
  audio_source& src_;
  channel_mapper mapper_;
  bool direct_;
  int in_channels_;
  int out_channels_;
  std::vector<std::int16_t> shorts_;
  std::vector<std::int16_t> mapped16_;
  std::vector<double> doubles_;
  std::vector<double> mapped_;
  std::vector<std::uint8_t> bytes_;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// An input split into segments, and what its workers found.
struct split_job {
  struct segment {
    std::int64_t first = 0;  // first frame of the segment
    std::int64_t end = 0;    // one past its last frame
    int status = -1;         // exit code once encoded; -1 while pending
    bool mismatch = false;   // its frames were not the planned ones
    std::uint64_t frames = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> messages;  // the library's lines, shown in order at the end
  };

  split_job(job& jb, int layer, int code, int rate, std::int64_t frames)
      : j(jb), plan(layer, code, rate, frames) {}

  job& j;
  padding_plan plan;
  int warm_up = 0;
  // For the tests (the hidden --mismatch-segment): this segment's frames
  // count as not the planned ones; -1 for none.
  std::int64_t forced_mismatch = -1;
  // Set once a segment failed or did not join: the input is encoded again
  // on one worker, so the segments not yet done need not be.
  std::atomic<bool> abandoned{false};
  std::vector<segment> segments;
  pending_file file;
  std::atomic<std::size_t> left{0};
  std::chrono::steady_clock::time_point start;
  std::once_flag started;
};

// A worker's output for one segment: an out_stream that drops the frames of
// the warm-up (the first `drop` frame reports), checks each kept frame's
// length against the plan and writes the kept bytes at their place in the
// output file.
struct segment_stream {
  out_stream slots;  // first member: the library's pointer is this record's address
  int fd = -1;
  std::uint8_t* buffer = nullptr;
  std::uint32_t used = 0;         // bytes committed to the buffer
  std::uint32_t lent = 0;         // offset of the area lent last
  std::uint32_t dropped_end = 0;  // the buffer's bytes before this belong to dropped frames
  std::uint32_t frame_start = 0;  // where the frame being made began
  std::uint64_t file_offset = 0;  // where the buffer's first kept byte goes
  int error = 0;
  std::int64_t reports = 0;  // frame reports received
  std::int64_t drop = 0;
  std::int64_t first_frame = 0;  // the stream's frame number of report 0
  const padding_plan* plan = nullptr;
  bool mismatch = false;
  std::uint64_t frames = 0;  // kept frames
  std::uint64_t bytes = 0;   // their frame_bytes

  static segment_stream& of(out_stream* s) { return *reinterpret_cast<segment_stream*>(s); }

  // Writes the kept frames gathered so far; the frame being made moves to
  // the buffer's start.
  bool write_kept(std::uint32_t upto) {
    std::uint32_t done = dropped_end;
    while (done < upto) {
      const ssize_t n = ::pwrite(fd, buffer + done, upto - done,
                                 static_cast<off_t>(file_offset + done - dropped_end));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : EIO;
        return false;
      }
      done += static_cast<std::uint32_t>(n);
    }
    file_offset += upto - dropped_end;
    std::memmove(buffer, buffer + upto, used - upto);
    used -= upto;
    frame_start -= upto;
    dropped_end = 0;
    return true;
  }

  static void MPAENC_CALL never_called(out_stream*) {}

  static std::uint8_t* MPAENC_CALL request_area(out_stream* stream, std::uint32_t size) {
    segment_stream& s = of(stream);
    if (s.error != 0 || size > out_buffer_bytes) return nullptr;
    // No area is lent while the library asks for the next one, so the
    // buffer's bytes may move.
    if (out_buffer_bytes - s.used < size && !s.write_kept(s.frame_start)) return nullptr;
    if (out_buffer_bytes - s.used < size) return nullptr;
    s.lent = s.used;
    return s.buffer + s.used;
  }

  static std::uint32_t MPAENC_CALL commit_area(out_stream* stream, std::uint32_t count) {
    segment_stream& s = of(stream);
    if (count == 0) return 0;
    if (s.error != 0 || s.lent != s.used || count > out_buffer_bytes - s.used) return 0;
    s.used += count;
    return count;
  }

  static std::uint32_t MPAENC_CALL get_area_size(out_stream*) { return area_size_bytes; }

  static void MPAENC_CALL report_info(out_stream* stream, std::uint32_t, std::uint32_t id,
                                      const void* record, std::uint32_t record_size) {
    segment_stream& s = of(stream);
    if (id != MPAENC_INFO_ID_FRAME || record_size < sizeof(frame_info)) return;
    frame_info info;
    std::memcpy(&info, record, sizeof info);
    const std::int64_t report = s.reports++;
    if (report < s.drop) {
      s.dropped_end = s.used;
      s.frame_start = s.used;
      return;
    }
    const std::uint32_t length = s.used - s.frame_start;
    const std::int64_t frame = s.first_frame + report;
    // A frame past the plan (an input that grew) or of another length is
    // not the planned stream.
    if (frame >= s.plan->frames() || length != s.plan->frame_bytes(frame) ||
        static_cast<std::uint32_t>(info.frame_bytes) != length) {
      s.mismatch = true;
    }
    ++s.frames;
    s.bytes += static_cast<std::uint64_t>(info.frame_bytes);
    s.frame_start = s.used;
  }

  void bind() {
    slots.reserved_0 = &never_called;
    slots.request_area = &request_area;
    slots.commit_area = &commit_area;
    slots.reserved_3 = &never_called;
    slots.get_area_size = &get_area_size;
    slots.report_info = &report_info;
  }
};

static_assert(std::is_standard_layout_v<segment_stream>);

// An error of a segment's worker, kept with the segment's other lines: they
// are shown only when the run was interrupted (any other failure is encoded
// again on one worker, whose lines are shown instead).
void report_error(split_job::segment& seg, const std::string& text) {
  seg.messages.push_back("mpaenc: " + text);
}

// A worker's instance for segments, kept while the settings stay the same.
class segment_worker {
 public:
  segment_worker() : buffer_(new std::uint8_t[out_buffer_bytes]) {}
  segment_worker(const segment_worker&) = delete;
  segment_worker& operator=(const segment_worker&) = delete;
  ~segment_worker() { mpegOutAudioFree(encoder_); }

  // Encodes segment `k` of `sj` into its place of the output.
  void encode(split_job& sj, std::size_t k, std::atomic<std::int64_t>& done_frames) {
    job& j = sj.j;
    split_job::segment& seg = sj.segments[k];
    const bool last = k + 1 == sj.segments.size();
    const std::int64_t spf = samples_per_frame(j.settings.layer);
    const std::int64_t start = std::max<std::int64_t>(0, seg.first - sj.warm_up);

    if (sj.abandoned) {
      seg.status = exit_ok;
      return;
    }
    std::vector<std::string> discarded;
    console_set_label(&j.label);
    console_capture_library(&seg.messages);
    struct reset {
      ~reset() {
        console_capture_library(nullptr);
        console_set_label(nullptr);
      }
    } reset_console;

    std::string error;
    std::unique_ptr<audio_source> src = audio_source::open(j.input, j.raw, error);
    if (!src || !src->seek(start * spf)) {
      report_error(seg, src ? j.label + ": cannot seek in the input" : error);
      seg.status = exit_input;
      return;
    }
    if (encoder_ == nullptr || rate_ != j.out_rate || !same_settings(settings_, j.settings)) {
      mpegOutAudioFree(encoder_);
      // Its lines were shown when the first instance for this input was made.
      console_capture_library(&discarded);
      encoder_ = mpegOutAudioNew(&console_lookup, &j.settings, 0, 0, j.out_rate);
      console_capture_library(&seg.messages);
      settings_ = j.settings;
      rate_ = j.out_rate;
    }
    segment_stream out;
    out.bind();
    out.fd = sj.file.fd();
    out.buffer = buffer_.get();
    out.file_offset = sj.plan.offset(seg.first);
    out.drop = seg.first - start;
    out.first_frame = start;
    out.plan = &sj.plan;
    if (encoder_ == nullptr || mpegOutAudioInit(encoder_, &out.slots) != 0) {
      report_error(seg, j.label + ": the encoder could not start the stream");
      seg.status = exit_encode;
      return;
    }

    pcm_reader reader(*src, j);
    int failure = -1;
    // The warm-up, whose lines are not the sequential instance's, then the
    // segment: all of the rest for the last one.
    std::int64_t warm_left = out.drop * spf;
    std::int64_t left = last ? -1 : (seg.end - seg.first) * spf;
    while (failure < 0) {
      if (interrupted()) {
        failure = exit_interrupted;
        break;
      }
      if (sj.abandoned) break;
      const bool warming = warm_left > 0;
      const std::int64_t want = warming ? warm_left : left < 0 ? chunk_frames : left;
      if (want == 0) break;
      const std::int64_t n = reader.next(want, error);
      if (n < 0) {
        report_error(seg, j.label + ": " + error);
        failure = exit_input;
        break;
      }
      if (n == 0) {
        // The input ended before the planned frames: not the stream that was planned.
        if (warming || left > 0) seg.mismatch = true;
        break;
      }
      if (warming) {
        warm_left -= n;
      } else {
        if (left > 0) left -= n;
        done_frames += n;
      }
      console_capture_library(warming ? &discarded : &seg.messages);
      discarded.clear();
      if (mpegOutAudioPutBytes(encoder_, reader.data(), reader.size()) != 0) {
        failure = out.error != 0 ? exit_output : exit_encode;
      }
    }
    console_capture_library(&seg.messages);
    // The last segment ends the stream as the sequential instance does; the
    // others end on a frame boundary, with nothing to add.
    const std::size_t before_done = seg.messages.size();
    mpegOutAudioDone(encoder_, failure < 0 && last ? 0 : 1);
    // The statistics line of this instance covers its segment only; the
    // whole input's takes its place.
    seg.messages.erase(
        std::remove_if(seg.messages.begin() + static_cast<std::ptrdiff_t>(before_done),
                       seg.messages.end(),
                       [](const std::string& line) {
                         return line.find(avg_slots_prefix) != std::string::npos;
                       }),
        seg.messages.end());
    if (failure < 0 && !sj.abandoned && !out.write_kept(out.used)) failure = exit_output;
    if (failure == exit_output) {
      report_error(
          seg, "cannot write " + j.output + ": " + std::strerror(out.error != 0 ? out.error : EIO));
    }
    if (out.mismatch || out.frames != static_cast<std::uint64_t>(seg.end - seg.first) ||
        (!last && out.file_offset != sj.plan.offset(seg.end))) {
      seg.mismatch = true;
    }
    if (static_cast<std::int64_t>(k) == sj.forced_mismatch) seg.mismatch = true;
    seg.frames = out.frames;
    seg.bytes = out.bytes;
    seg.status = failure < 0 ? exit_ok : failure;
    if (seg.status != exit_ok || seg.mismatch) sj.abandoned = true;
  }

 private:
  mpeg_a_encoder* encoder_ = nullptr;
  mpeg_a_settings settings_{};
  int rate_ = 0;
  std::unique_ptr<std::uint8_t[]> buffer_;
};

// The whole input's statistics line, as one instance would have sent it.
void send_statistics(const job& j, std::uint64_t frames, std::uint64_t bytes) {
  if (frames == 0) return;
  auto sink = reinterpret_cast<mpaenc_printf>(console_lookup(MPAENC_RESOURCE_INF_PRINTF));
  const double count = static_cast<double>(frames);
  const double sent_bits = static_cast<double>(bytes) * 8.0;
  const double slots = sent_bits / (count * (j.settings.layer == 1 ? 32.0 : 8.0));
  const double b = sent_bits / (count * static_cast<double>(samples_per_frame(j.settings.layer)));
  console_set_label(&j.label);
  sink(avg_slots_format, slots, b, b * khz_of(j.out_rate));
  console_set_label(nullptr);
}

// After the last segment of `sj`: the messages in order, the output committed
// and the summary. When a segment failed or its frames were not the planned
// ones, the input is encoded again on one worker: a failure then shows the
// messages and exit code of a sequential run (which lines the library sends
// depends on where in the one stream a write fails, and a segment's failure
// may lie past the sequential one's), and a mismatch gives its bytes.
void finish_split(split_job& sj, worker& fallback, bool quiet) {
  job& j = sj.j;
  bool failed = false;
  bool mismatch = false;
  std::uint64_t frames = 0;
  std::uint64_t bytes = 0;
  for (const split_job::segment& seg : sj.segments) {
    if (seg.status == exit_interrupted) {
      // The process is ending: nothing to encode again.
      for (const std::string& line : seg.messages) console_line(line);
      sj.file.discard();
      j.status = seg.status;
      return;
    }
    if (seg.status != exit_ok) failed = true;
    if (seg.mismatch) mismatch = true;
    frames += seg.frames;
    bytes += seg.bytes;
  }
  if (failed || mismatch) {
    sj.file.discard();
    j.done_frames = 0;
    if (!failed) {
      console_note(j.label + ": the segments did not join; encoding it on one worker");
    } else if (console_verbosity() == verbosity::verbose) {
      console_note(j.label + ": a segment failed; encoding it on one worker");
    }
    fallback.encode(j, quiet);
    return;
  }
  for (const split_job::segment& seg : sj.segments) {
    for (const std::string& line : seg.messages) console_line(line);
  }
  send_statistics(j, frames, bytes);
  std::string error;
  if (!sj.file.commit(error)) {
    console_error(error);
    j.status = exit_output;
    return;
  }
  j.frames = frames;
  j.bytes = bytes;
  j.wall_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - sj.start).count();
  j.status = exit_ok;
  report_encoded(j, quiet);
}

// The split of `j` into about `count` segments (fewer when they would be
// shorter than min_segment_samples), or null when it stays whole: standard
// input, an output that is not a file, resampling, an input that cannot
// seek exactly, or too short to gain.
std::unique_ptr<split_job> plan_split(job& j, std::int64_t count, const options& opts) {
  // A kept source is a pipe, FIFO or device: it cannot be opened again.
  if (j.input == "-" || j.source || j.output == "-" || j.in_rate != j.out_rate ||
      j.in_frames <= 0) {
    return nullptr;
  }
  // Segments are written at their offsets: into a file, not a device or pipe.
  const output_target target = examine_output(j.output);
  if (target.what != output_target::kind::absent && target.what != output_target::kind::regular) {
    return nullptr;
  }
  std::string error;
  std::unique_ptr<audio_source> src = audio_source::open(j.input, j.raw, error);
  if (!src || !src->exact_seek() || src->frames() != j.in_frames) return nullptr;
  const std::int64_t spf = samples_per_frame(j.settings.layer);
  const std::int64_t frames = (j.in_frames + spf - 1) / spf;
  // Segments of the asked length, or `count` of them, all about as long.
  std::int64_t length = opts.segment_frames;
  if (length <= 0) {
    count = std::min(count, j.in_frames / min_segment_samples);
    if (count < 2) return nullptr;
    length = (frames + count - 1) / count;
  }
  if (frames < 2 * length) return nullptr;
  auto sj =
      std::make_unique<split_job>(j, j.settings.layer, j.settings.bitrate_code, j.out_rate, frames);
  sj->forced_mismatch = opts.mismatch_segment;
  sj->warm_up = opts.warm_up_frames >= 0 ? opts.warm_up_frames
                                         : warm_up_frames(j.settings.layer, j.settings.psy_model);
  const std::vector<std::int64_t> starts = plan_starts(sj->plan, length, sj->warm_up);
  if (starts.size() < 2) return nullptr;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    split_job::segment seg;
    seg.first = starts[k];
    seg.end = k + 1 < starts.size() ? starts[k + 1] : frames;
    sj->segments.push_back(std::move(seg));
  }
  sj->left = sj->segments.size();
  return sj;
}

struct task {
  job* whole = nullptr;        // a job encoded by one worker
  split_job* split = nullptr;  // or a segment of a split job
  std::size_t segment = 0;
};

}  // namespace

int warm_up_frames(int layer, int psy_model) {
  // Layer II: the filterbank's 480 input samples and model 1's 192 lie
  // within one frame; model 2's two passes each look back over two
  // analyses, the older of which reaches 1632 samples before the frame.
  // Layer I: the filterbank's history, behind the 64 samples of overlap,
  // reaches 544 samples back, model 1's 256; model 2 keeps the previous
  // analysis's threshold, which rests on the analyses before it, back to
  // 1792 samples before the frame.
  if (layer == 1) return psy_model == 1 ? 2 : 5;
  return psy_model == 1 ? 1 : 2;
}

padding_plan::padding_plan(int layer, int bitrate_code, int rate, std::int64_t frames)
    : frames_(frames), bits_(static_cast<std::size_t>(frames / 64 + 2), 0) {
  // The library's slot arithmetic, operation for operation.
  const double khz = khz_of(rate);
  const double spf = static_cast<double>(samples_per_frame(layer));
  const double bits_per_slot = layer == 1 ? 32.0 : 8.0;
  const double kbps = static_cast<double>(mpaenc_names::kbps_of(layer, bitrate_code));
  const double avg_slots = (spf / khz) * ((1.0 / bits_per_slot) * kbps);
  const double whole = static_cast<double>(static_cast<std::int32_t>(avg_slots));
  const double frac = avg_slots - whole;
  const double factor_kbps = (layer == 1 ? 12.0 : 144.0) * kbps;
  const std::uint32_t slot_bytes = layer == 1 ? 4 : 1;
  bytes0_ = static_cast<std::uint32_t>(factor_kbps * (1.0 / khz) + 0.0) * slot_bytes;
  bytes1_ = static_cast<std::uint32_t>(factor_kbps * (1.0 / khz) + 1.0) * slot_bytes;
  if (frac == 0.0) return;
  double lag = -frac;
  for (std::int64_t f = 0; f < frames; ++f) {
    if (lag <= frac - 1.0) {
      bits_[static_cast<std::size_t>(f >> 6)] |= std::uint64_t{1} << (f & 63);
      lag = lag + (1.0 - frac);
    } else {
      lag = lag - frac;
    }
  }
}

std::uint64_t padding_plan::offset(std::int64_t frame) const {
  std::uint64_t padded_count = 0;
  const std::size_t words = static_cast<std::size_t>(frame >> 6);
  for (std::size_t w = 0; w < words; ++w)
    padded_count += static_cast<std::uint64_t>(std::popcount(bits_[w]));
  if ((frame & 63) != 0) {
    padded_count += static_cast<std::uint64_t>(
        std::popcount(bits_[words] & ((std::uint64_t{1} << (frame & 63)) - 1)));
  }
  return static_cast<std::uint64_t>(frame) * bytes0_ + padded_count * (bytes1_ - bytes0_);
}

std::uint64_t padding_plan::word_at(std::int64_t frame) const {
  const std::size_t w = static_cast<std::size_t>(frame >> 6);
  const int shift = static_cast<int>(frame & 63);
  if (shift == 0) return bits_[w];
  return (bits_[w] >> shift) | (bits_[w + 1] << (64 - shift));
}

bool padding_plan::fresh_matches(std::int64_t start, std::int64_t from, std::int64_t to) const {
  // A fresh instance's decision at frame f is the sequential one at frame
  // f - start: the sequential instance is itself fresh at frame 0.
  if (start <= 0) return true;
  for (std::int64_t f = from; f < to; f += 64) {
    std::uint64_t diff = word_at(f) ^ word_at(f - start);
    if (to - f < 64) diff &= (std::uint64_t{1} << (to - f)) - 1;
    if (diff != 0) return false;
  }
  return true;
}

std::vector<std::int64_t> plan_starts(const padding_plan& plan, std::int64_t segment_frames,
                                      int warm_up) {
  const std::int64_t frames = plan.frames();
  const std::int64_t length = std::max<std::int64_t>(1, segment_frames);
  std::vector<std::int64_t> starts{0};
  // Each start is looked for from a multiple of the length on, so that the
  // segments stay about as long as asked. The sequential instance pads as
  // planned everywhere; a later worker is checked from its start over
  // twice the length and the search range, which reaches the next start.
  std::int64_t checked_end = frames;
  for (std::int64_t k = 1; k * length + length / 2 < frames; ++k) {
    const std::int64_t lo = std::max(k * length, starts.back() + 1);
    const std::int64_t hi = std::min({checked_end, lo + start_search_frames, frames - 1});
    std::int64_t found = -1;
    for (std::int64_t s = lo; s <= hi && found < 0; ++s) {
      const std::int64_t end = std::min(frames, s + 2 * length + start_search_frames);
      if (plan.fresh_matches(s - warm_up, s, end)) {
        found = s;
        checked_end = end;
      }
    }
    if (found < 0) break;
    starts.push_back(found);
  }
  // The last worker goes on to the end of the stream.
  while (starts.size() > 1 && !plan.fresh_matches(starts.back() - warm_up, starts.back(), frames)) {
    starts.pop_back();
  }
  return starts;
}

unsigned encode_all(const std::vector<job*>& pending, const options& opts) {
  // The jobs split into segments when there are fewer inputs than workers.
  std::vector<std::unique_ptr<split_job>> splits;
  std::vector<task> tasks;
  if (opts.jobs > 1 && pending.size() < opts.jobs) {
    // A header may claim any length (2^61 frames in an RF64 placeholder):
    // lengths count up to about a year of audio here, so that the shares
    // below cannot overflow.
    const auto length_of = [](const job* j) {
      return std::clamp<std::int64_t>(j->in_frames, 0, std::int64_t{1} << 40);
    };
    std::int64_t samples = 0;
    for (const job* j : pending) samples += length_of(j);
    const std::int64_t segments = segments_per_worker * static_cast<std::int64_t>(opts.jobs);
    for (job* j : pending) {
      // Each input's share of the segments, by its length.
      const std::int64_t share =
          samples > 0 ? (segments * length_of(j) + samples - 1) / samples : 0;
      std::unique_ptr<split_job> sj = plan_split(*j, share, opts);
      if (!sj) {
        tasks.push_back({j, nullptr, 0});
        continue;
      }
      std::string error;
      if (!sj->file.open(j->output, j->keep_existing, error)) {
        console_error(error);
        j->status = exit_output;
        j->finished = true;
        continue;
      }
      if (opts.verbose) {
        console_note(j->label + ": " + std::to_string(sj->segments.size()) +
                     " segments side by side, " + std::to_string(sj->warm_up) +
                     " warm-up frame(s) each");
      }
      for (std::size_t k = 0; k < sj->segments.size(); ++k) tasks.push_back({j, sj.get(), k});
      splits.push_back(std::move(sj));
    }
  } else {
    for (job* j : pending) tasks.push_back({j, nullptr, 0});
  }

  std::atomic<std::size_t> next{0};
  const unsigned workers =
      std::max(1u, std::min<unsigned>(opts.jobs, static_cast<unsigned>(tasks.size())));
  auto work = [&] {
    worker whole;
    segment_worker part;
    for (std::size_t k = next++; k < tasks.size(); k = next++) {
      const task& t = tasks[k];
      if (t.split == nullptr) {
        whole.encode(*t.whole, opts.quiet);
        t.whole->finished = true;
        continue;
      }
      split_job& sj = *t.split;
      std::call_once(sj.started, [&sj] { sj.start = std::chrono::steady_clock::now(); });
      part.encode(sj, t.segment, sj.j.done_frames);
      if (--sj.left == 0) {
        finish_split(sj, whole, opts.quiet);
        sj.j.finished = true;
      }
    }
  };
  if (workers == 1) {
    work();
  } else {
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < workers; ++t) threads.emplace_back(work);
    for (std::thread& t : threads) t.join();
  }
  return workers;
}

}  // namespace mpaenc_cli
