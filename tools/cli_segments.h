// SPDX-License-Identifier: BSD-2-Clause
// One long input on several workers. Everything an instance carries from
// frame to frame is a function of a short stretch of recent input, except the
// padding accumulator, which depends only on the frame number. A worker that
// starts its own instance a few frames before its segment, at a frame where a
// fresh instance pads its frames exactly as the one sequential instance does,
// and drops the output of those frames, makes exactly the sequential frames.
// The segments are written at their offsets into the one output file.
#pragma once

#include <cstdint>
#include <vector>

#include "cli_encode.h"
#include "cli_options.h"

namespace mpaenc_cli {

// Frames a worker encodes and drops before its segment so that every history
// of the instance holds what the sequential instance holds there:
// Layer I 2 (model 1) or 5 (model 2), Layer II 1 (model 1) or 2 (model 2).
int warm_up_frames(int layer, int psy_model);

// The padding decisions of one stream from its first frame, made with the
// library's double operations, and the frame lengths that follow.
class padding_plan {
 public:
  padding_plan(int layer, int bitrate_code, int rate, std::int64_t frames);
  std::int64_t frames() const { return frames_; }
  bool padded(std::int64_t frame) const {
    return ((bits_[static_cast<std::size_t>(frame >> 6)] >> (frame & 63)) & 1u) != 0;
  }
  std::uint32_t frame_bytes(std::int64_t frame) const { return padded(frame) ? bytes1_ : bytes0_; }
  // Bytes of frames 0 .. frame - 1.
  std::uint64_t offset(std::int64_t frame) const;
  // True when an instance set up fresh at frame `start` makes the sequential
  // padding decisions at every frame of [from, to).
  bool fresh_matches(std::int64_t start, std::int64_t from, std::int64_t to) const;

 private:
  // 64 decisions from frame `frame` on, bit 0 first (zeros past the end).
  std::uint64_t word_at(std::int64_t frame) const;

  std::int64_t frames_;
  std::vector<std::uint64_t> bits_;
  std::uint32_t bytes0_;
  std::uint32_t bytes1_;
};

// Segment starts for a stream of `plan.frames()` frames: 0 first, then one
// near each multiple of `segment_frames` (the last segment at least half as
// long), each at a frame from which a fresh instance started `warm_up`
// frames earlier pads every frame of its segment as the sequential one
// does. Only 0 when no second start is found.
std::vector<std::int64_t> plan_starts(const padding_plan& plan, std::int64_t segment_frames,
                                      int warm_up);

// Encodes the pending jobs on `opts.jobs` workers: each job whole, or, when
// there are fewer inputs than workers, long seekable inputs in segments.
// Returns the number of workers used.
unsigned encode_all(const std::vector<job*>& pending, const options& opts);

}  // namespace mpaenc_cli
