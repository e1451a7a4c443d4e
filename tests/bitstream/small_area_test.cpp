// SPDX-License-Identifier: BSD-2-Clause
// Areas of any size: the stream bytes do not depend on the area size, no
// byte goes outside a lent area, and large areas keep one commit per frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bitstream/frame_fixture.h"
#include "bitstream/writer_ops.h"
#include "support/recording_stream.h"

namespace mpaenc {
namespace {

using test::recording_stream;

// Frames of both layers, among them the largest (Layer II, 32 kHz,
// 384 kbit/s, 1728 bytes, with a sample block of more than 1024 bytes) and
// frames whose header does not start on an area boundary.
std::vector<test::test_frame> mixed_frames() {
  const test::frame_recipe recipes[] = {
      {2, 384, 32000, 0, 0, 1, 0, 81, 100},  // 1728 bytes
      {1, 448, 32000, 1, 2, 1, 0, 82, 100},  // Layer I, 672 bytes
      {2, 192, 48000, 1, 1, 0, 0, 83, 90},  {2, 32, 48000, 3, 0, 1, 0, 84, 100},  // 96 bytes
      {2, 384, 32000, 1, 3, 0, 0, 85, 100}, {1, 32, 44100, 3, 0, 0, 1, 86, 100},  // padded
      {2, 56, 44100, 0, 0, 1, 1, 87, 100},  // padded, 161 bytes
  };
  std::vector<test::test_frame> frames;
  for (const test::frame_recipe& s : recipes) {
    frames.push_back(test::make_frame(s));
  }
  // The first frame's sample block needs more than the 1024 bytes of the
  // usual room check.
  EXPECT_GT(layer2_sample_block_bits(frames[0].allocation, frames[0].cp), 1100u * 8);
  return frames;
}

struct run_result {
  std::vector<std::uint8_t> bytes;
  std::vector<std::size_t> header_positions;
  std::vector<std::int32_t> frame_bytes;
  std::vector<std::uint32_t> commits;
  std::uint64_t bits_written;
  bool overrun;
};

run_result run(std::uint32_t area_size, std::vector<test::test_frame>& frames) {
  recording_stream rs(area_size);
  bit_writer w{};
  EXPECT_EQ(bind(w, rs.stream()), 0);
  for (test::test_frame& f : frames) {
    test::write_frame(w, f);
  }
  EXPECT_EQ(w.failed, 0u);
  w.close(w, 0);
  run_result r{rs.bytes(), {}, {}, rs.commit_counts(), w.bits_written, rs.overrun()};
  for (const test::info_record& h : rs.headers()) {
    r.header_positions.push_back(h.stream_position);
    EXPECT_LT(h.offset, area_size);  // a full area is traded at once
  }
  for (const test::info_record& fr : rs.frames()) {
    r.frame_bytes.push_back(fr.frame.frame_bytes);
    EXPECT_EQ(fr.offset, 0u);
  }
  return r;
}

TEST(SmallAreas, StreamIsTheSameForEveryAreaSize) {
  std::vector<test::test_frame> frames = mixed_frames();
  std::uint32_t total = 0;
  std::vector<std::size_t> positions;
  for (const test::test_frame& f : frames) {
    positions.push_back(total);
    total += f.nominal_bits / 8;
  }
  const run_result big = run(1u << 16, frames);
  ASSERT_EQ(big.bytes.size(), total);
  EXPECT_EQ(big.header_positions, positions);
  for (const std::uint32_t size : {1u, 2u, 3u, 4u, 5u, 100u, 1023u, 1728u, 4096u}) {
    SCOPED_TRACE(size);
    const run_result r = run(size, frames);
    EXPECT_FALSE(r.overrun);
    EXPECT_EQ(r.bytes, big.bytes);
    EXPECT_EQ(r.header_positions, positions);
    EXPECT_EQ(r.frame_bytes, big.frame_bytes);
    EXPECT_EQ(r.bits_written, big.bits_written);
    for (const std::uint32_t count : r.commits) {
      EXPECT_LE(count, size);
    }
  }
}

TEST(SmallAreas, AreasAboveTheLargestFrameGetOneCommitPerFrame) {
  std::vector<test::test_frame> frames = mixed_frames();
  for (const std::uint32_t size : {1729u, 4096u}) {
    SCOPED_TRACE(size);
    const run_result r = run(size, frames);
    std::vector<std::uint32_t> expected = {0};
    for (const test::test_frame& f : frames) {
      expected.push_back(f.nominal_bits / 8);
    }
    EXPECT_EQ(r.commits, expected);
  }
}

// Odd bit positions and sizes around the header word and the sample block:
// every area size from 1 to 64 on frames preceded by a few stray bytes.
TEST(SmallAreas, EveryTinyAreaSizeKeepsTheBytes) {
  std::vector<test::test_frame> frames = {
      test::make_frame({2, 64, 48000, 3, 0, 1, 0, 91, 100}),
      test::make_frame({1, 32, 32000, 3, 0, 0, 0, 92, 100}),
  };
  auto bytes_for = [&frames](std::uint32_t size, bool* overrun) {
    recording_stream rs(size);
    bit_writer w{};
    EXPECT_EQ(bind(w, rs.stream()), 0);
    put_bits(w, 0xABCDEFu, 24);  // the header word starts three bytes in
    for (test::test_frame& f : frames) {
      test::write_frame(w, f);
    }
    w.close(w, 0);
    *overrun = rs.overrun();
    return rs.bytes();
  };
  bool overrun = false;
  const std::vector<std::uint8_t> whole = bytes_for(1u << 16, &overrun);
  for (std::uint32_t size = 1; size <= 64; ++size) {
    SCOPED_TRACE(size);
    EXPECT_EQ(bytes_for(size, &overrun), whole);
    EXPECT_FALSE(overrun);
  }
}

}  // namespace
}  // namespace mpaenc
