// SPDX-License-Identifier: BSD-2-Clause
// The bits a frame's allocation accounts for against the bits the frame
// formatter then writes, over seeded random frames of both layers, every
// Layer II table, every mode, with and without CRC, at several bit rates.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>

#include "alloc/alloc_tables.h"
#include "alloc/allocation.h"
#include "alloc/coding_params.h"
#include "bitstream/bit_writer.h"
#include "bitstream/frame_format.h"
#include "bitstream/writer_ops.h"
#include "common/frame_arrays.h"
#include "common/tables.h"
#include "support/bit_steps.h"
#include "support/kernel_sets.h"
#include "support/recording_stream.h"

namespace mpaenc {
namespace {

// Checks that the bits the allocators take from a frame's budget equal the bits the writers then
// put out. For each combination of layer, rate, mode, CRC and bit rate code, set_up_stream
// prepares the one shared frame, fill_frame gives it seeded random inputs, and encode_and_compare
// allocates, quantises, writes and counts. The allocation has to come first because it fixes the
// indices, and in joint stereo the bound, that the later steps read.
constexpr std::int32_t rate_hz[3] = {44100, 48000, 32000};

// Every per-frame array of one frame; static storage keeps it off the stack.
struct frame_data {
  frame_header header;
  coding_params cp;
  alloc_constants ac;
  smr_rows smr;
  scfsi_rows scfsi;
  scalefactor_rows sf;
  scalefactor_block joint_sf;
  subband_rows samples;
  subband_block joint;
  allocation_rows allocation;
  sample_code_rows codes;
};

frame_data frame;

struct stream_case {
  std::int32_t layer, rate_index, mode, bitrate_code, crc_state;
};

void set_up_stream(frame_data& f, const stream_case& c) {
  f = frame_data{};
  mpeg_a_settings s{};
  s.layer = c.layer;
  s.mode = c.mode;
  s.bitrate_code = c.bitrate_code;
  s.crc_state = c.crc_state;
  test::setup_alloc(f.ac, s);
  for (int i = 0; i < 64; ++i) f.ac.scale_reciprocal[i] = 1.0 / scalefactor_table[i];

  f.header.id = 1;
  f.header.layer = c.layer;
  f.header.error_protection = c.crc_state != 0 ? 1 : 0;
  f.header.bitrate_index = c.bitrate_code;
  f.header.sampling_frequency = c.rate_index;
  f.header.mode = c.mode;

  // cp points into the same object, so later header changes such as the padding are seen through
  // it. A copied frame_data would still point at the old header.
  f.cp.header = &f.header;
  f.cp.coded_mode = c.mode;
  f.cp.table_number = -1;
  f.cp.channels = c.mode == 3 ? 1 : 2;
  if (c.layer == 2) {
    choose_alloc_table(f.cp, bitrate_table[2][c.bitrate_code], c.rate_index);
  } else {
    f.cp.sblimit = 32;
  }
  // Subbands from bound on share one allocation between the channels. Outside joint stereo bound
  // equals sblimit, so none are shared. This has to follow choose_alloc_table, which sets the
  // sblimit read here.
  f.cp.bound = c.mode == 1 ? stereo_bound(c.layer, 0) : f.cp.sblimit;
}

// Random inputs of one frame: SMR, scale factors, SCFSI codes and samples
// within their scale factors, now and then exactly at one.
void fill_frame(frame_data& f, std::mt19937& rng) {
  std::uniform_real_distribution<double> smr_db(-30.0, 70.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<std::uint32_t> sf_index(0, 62);
  std::uniform_int_distribution<std::uint32_t> scfsi_code(0, 3);
  std::uniform_int_distribution<int> pick(0, 99);
  const double smr_offset = std::uniform_real_distribution<double>(-20.0, 20.0)(rng);
  auto sample = [&](std::uint32_t index) {
    // Of 100 equally likely picks, 0 gives exactly the scale factor and 1 its negative, two end
    // points that a uniform draw would hardly ever hit.
    const int p = pick(rng);
    const double x = p == 0 ? 1.0 : p == 1 ? -1.0 : unit(rng);
    return x * scalefactor_table[index];
  };
  for (int ch = 0; ch < 2; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      f.smr[ch][sb] = smr_db(rng) + smr_offset;
      f.scfsi[ch][sb] = scfsi_code(rng);
      for (int p = 0; p < 3; ++p) f.sf[ch][p][sb] = sf_index(rng);
    }
  }
  for (int p = 0; p < 3; ++p) {
    for (int sb = 0; sb < 32; ++sb) f.joint_sf[p][sb] = sf_index(rng);
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (int p = 0; p < 3; ++p) {
      for (int b = 0; b < 12; ++b) {
        for (int sb = 0; sb < 32; ++sb) f.samples[ch][p][b][sb] = sample(f.sf[ch][p][sb]);
      }
    }
  }
  for (int p = 0; p < 3; ++p) {
    for (int b = 0; b < 12; ++b) {
      for (int sb = 0; sb < 32; ++sb) f.joint[p][b][sb] = sample(f.joint_sf[p][sb]);
    }
  }
}

// Shape checks of an allocation: indices in range, shared subbands equal,
// nothing from sblimit on.
void check_allocation(const frame_data& f) {
  const coding_params& cp = f.cp;
  for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
    for (std::int32_t sb = 0; sb < 32; ++sb) {
      const std::uint32_t a = f.allocation[ch][sb];
      if (sb >= cp.sblimit) {
        EXPECT_EQ(a, 0u) << ch << " " << sb;
      } else if (cp.alloc_table != nullptr) {
        // Entry 0 of a subband's row gives the width of its allocation field: with 4 bits the
        // index must be below 16.
        EXPECT_LT(a, 1u << (*cp.alloc_table)[sb][0].bits) << ch << " " << sb;
      } else {
        EXPECT_LE(a, 14u) << ch << " " << sb;
      }
      if (cp.channels == 2 && sb >= cp.bound) {
        EXPECT_EQ(f.allocation[0][sb], f.allocation[1][sb]) << sb;
      }
    }
  }
}

// Looks only at codes that get written: unallocated subbands are skipped, and from bound on
// channel 0 stands for both. A failed ASSERT leaves just this function, not its caller.
void check_codes(const frame_data& f) {
  const coding_params& cp = f.cp;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    const std::int32_t nch = sb < cp.bound ? cp.channels : 1;
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      const std::uint32_t a = f.allocation[ch][sb];
      if (a == 0) continue;
      const std::uint32_t limit =
          cp.alloc_table != nullptr ? (*cp.alloc_table)[sb][a].steps - 1 : (2u << a) - 2;
      const std::int32_t nparts = cp.alloc_table != nullptr ? 3 : 1;
      for (std::int32_t p = 0; p < nparts; ++p) {
        for (std::int32_t b = 0; b < 12; ++b) {
          ASSERT_LE(f.codes[ch][p][b][sb], limit) << ch << " " << p << " " << b << " " << sb;
        }
      }
    }
  }
}

// Allocates, quantises and writes one frame the way the layer pipelines do,
// and compares the bit counts.
void encode_and_compare(frame_data& f, std::int32_t padding, std::uint32_t area_size) {
  const bool layer1 = f.header.layer == 1;
  const std::int32_t slot_bits = layer1 ? 32 : 8;
  const std::int32_t slot_factor = layer1 ? 12 : 144;
  const std::int32_t hz = rate_hz[f.header.sampling_frequency];
  const std::int32_t kbps = bitrate_table[f.header.layer][f.header.bitrate_index];
  // The division drops the fraction of a slot: Layer II at 128 kbit/s and 44100 Hz gives 144 *
  // 128000 / 44100 = 417 slots of 8 bits, so 3336 bits, or 3344 with padding.
  const std::int32_t slots = slot_factor * kbps * 1000 / hz;
  const std::int32_t frame_bits = (slots + padding) * slot_bits;
  f.header.padding = padding;

  // Goes in as the size of the whole frame and comes back as the bits left over. Header and CRC
  // must be charged too, because spent is compared with a count that includes them.
  std::int32_t budget = frame_bits;
  if (layer1) {
    layer1_allocate(f.ac, f.smr, f.allocation, budget, f.cp);
  } else {
    layer2_allocate(f.ac, f.smr, f.scfsi, f.allocation, budget, f.cp);
  }
  ASSERT_GE(budget, 0);
  check_allocation(f);
  const std::int32_t spent = frame_bits - budget;

  test::recording_stream rs(area_size);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  std::uint32_t crc_word = 0;
  const bool crc = f.ac.crc_bits != 0;
  // The check word sits directly behind the header but depends on the allocation that follows it
  // in the stream, so it is computed before anything is written.
  if (crc) {
    if (layer1) {
      layer1_crc(f.cp, f.allocation, crc_word);
    } else {
      layer2_crc(f.cp, f.allocation, f.scfsi, crc_word);
    }
  }
  write_header(w, f.header);
  if (crc) put_bits(w, crc_word, 16);
  if (layer1) {
    layer1_write_allocation(w, f.allocation, f.cp);
    layer1_write_scalefactors(w, f.sf, f.allocation, f.cp);
    layer1_quantise(f.ac, f.sf, f.samples, f.joint_sf, f.joint, f.allocation, f.codes, f.cp);
    check_codes(f);
    layer1_write_samples(w, f.codes, f.allocation, f.cp);
  } else {
    layer2_write_allocation(w, f.allocation, f.cp);
    layer2_write_scalefactors(w, f.allocation, f.scfsi, f.sf, f.cp);
    layer2_quantise(f.ac, f.sf, f.samples, f.joint_sf, f.joint, f.allocation, f.codes, f.cp);
    check_codes(f);
    layer2_write_samples(w, f.codes, f.allocation, f.cp);
  }
  // Header, optional CRC, side information and samples together must come to exactly what the
  // allocation charged; one bit more or less fails here.
  ASSERT_EQ(w.bits_written, static_cast<std::uint64_t>(spent));
  // Zeros fill the leftover budget so that the frame reaches its full length. frame_bits is a
  // multiple of 8, so the byte count below is exact.
  for (std::int32_t i = 0; i < budget; ++i) test::put_bit(w, 0);
  ASSERT_EQ(w.bits_written, static_cast<std::uint64_t>(frame_bits));
  const frame_info info{};
  w.end_frame(w, &info);
  EXPECT_EQ(w.failed, 0u);
  EXPECT_EQ(rs.bytes().size(), static_cast<std::size_t>(frame_bits / 8));
  EXPECT_FALSE(rs.overrun());
}

TEST(FrameBits, AllocationAccountsForEveryWrittenBit) {
  // Bit rate codes that the general rules accept for each layer and mode,
  // chosen so that Layer II meets all four tables.
  const std::int32_t layer2_stereo_codes[] = {4, 6, 8, 11, 14};
  const std::int32_t layer2_mono_codes[] = {1, 5, 8, 11, 14};
  const std::int32_t layer1_stereo_codes[] = {4, 8, 14};
  const std::int32_t layer1_mono_codes[] = {3, 6, 14};
  std::set<std::int32_t> tables_seen;
  std::set<std::int32_t> bounds_seen;
  // Numbers the frames and picks their variations. Each stream takes two seeds and starts at an
  // odd one, so its first frame is padded and its second is not; every third seed uses the small
  // output area.
  std::uint32_t seed = 1;
  int frames = 0;
  for (std::int32_t layer = 1; layer <= 2; ++layer) {
    for (std::int32_t rate_index = 0; rate_index < 3; ++rate_index) {
      for (std::int32_t mode = 0; mode < 4; ++mode) {
        for (std::int32_t crc_state = 0; crc_state < 2; ++crc_state) {
          const bool mono = mode == 3;
          const std::int32_t* codes = layer == 2 ? (mono ? layer2_mono_codes : layer2_stereo_codes)
                                                 : (mono ? layer1_mono_codes : layer1_stereo_codes);
          const int ncodes = layer == 2 ? 5 : 3;
          for (int k = 0; k < ncodes; ++k) {
            const stream_case c{layer, rate_index, mode, codes[k], crc_state};
            set_up_stream(frame, c);
            if (layer == 2) tables_seen.insert(frame.cp.table_number);
            // Two frames per stream: the second starts from what the first
            // left in the header and the bound.
            for (int n = 0; n < 2; ++n, ++seed, ++frames) {
              SCOPED_TRACE(testing::Message()
                           << "layer " << layer << " rate " << rate_hz[rate_index] << " mode "
                           << mode << " code " << codes[k] << " crc " << crc_state << " seed "
                           << seed);
              std::mt19937 rng(seed);
              fill_frame(frame, rng);
              // Small areas send the samples through put_bits.
              const std::uint32_t area = seed % 3 == 0 ? 61u : 4096u;
              encode_and_compare(frame, static_cast<std::int32_t>(seed % 2), area);
              if (mode == 1) bounds_seen.insert(frame.cp.bound);
              // An ASSERT in a helper returns only from that helper, so the loop has to look for
              // the failure itself.
              if (HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
  EXPECT_EQ(tables_seen, (std::set<std::int32_t>{0, 1, 2, 3}));
  EXPECT_GE(bounds_seen.size(), 3u);  // joint stereo frames took several bounds
  EXPECT_GT(frames, 200);
}

}  // namespace
}  // namespace mpaenc
