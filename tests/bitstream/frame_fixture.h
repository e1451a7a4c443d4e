// SPDX-License-Identifier: BSD-2-Clause
// Frames for the bit writer and frame layout tests: a seeded frame builder,
// a driver that writes a frame in the pipeline's order, and a bit reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "alloc/alloc_tables.h"
#include "alloc/coding_params.h"
#include "bitstream/bit_writer.h"
#include "bitstream/frame_format.h"
#include "bitstream/writer_ops.h"
#include "common/frame_arrays.h"
#include "support/bit_steps.h"

namespace mpaenc::test {

// Everything one frame's layout reads.
struct test_frame {
  frame_header header;
  coding_params cp;
  allocation_rows allocation;
  scfsi_rows scfsi;
  scalefactor_rows scalefactor;
  sample_code_rows codes;
  std::uint32_t nominal_bits;
};

// Reads bits most significant first.
class bit_reader {
 public:
  explicit bit_reader(const std::vector<std::uint8_t>& bytes, std::size_t bit_pos = 0)
      : bytes_(bytes), pos_(bit_pos) {}
  std::uint32_t get(std::int32_t n) {
    std::uint32_t v = 0;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::size_t byte = pos_ / 8;
      const std::uint32_t bit =
          byte < bytes_.size() ? (bytes_[byte] >> (7 - static_cast<int>(pos_ % 8))) & 1u : 0u;
      v = (v << 1) | bit;
      ++pos_;
    }
    return v;
  }
  std::size_t position() const { return pos_; }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t pos_;
};

inline std::uint32_t frame_bits(std::int32_t layer, std::int32_t kbps, std::int32_t hz,
                                std::int32_t padding) {
  if (layer == 1) {
    return static_cast<std::uint32_t>((12 * kbps * 1000 / hz + padding) * 32);
  }
  return static_cast<std::uint32_t>((144 * kbps * 1000 / hz + padding) * 8);
}

// Bits of the whole frame before the fill bits.
inline std::uint32_t data_bits(const test_frame& f) {
  const coding_params& cp = f.cp;
  std::uint32_t bits = 32 + (f.header.error_protection != 0 ? 16u : 0u);
  if (f.header.layer == 1) {
    for (int sb = 0; sb < 32; ++sb) {
      bits += sb < cp.bound ? 4u * static_cast<std::uint32_t>(cp.channels) : 4u;
      for (int ch = 0; ch < cp.channels; ++ch) {
        bits += f.allocation[ch][sb] != 0 ? 6u : 0u;
      }
    }
    return bits + layer1_sample_block_bits(f.allocation, cp);
  }
  static constexpr std::uint32_t scf_bits[4] = {18, 12, 6, 12};
  for (int sb = 0; sb < cp.sblimit; ++sb) {
    const std::uint32_t nbal = (*cp.alloc_table)[sb][0].bits;
    bits += sb < cp.bound ? nbal * static_cast<std::uint32_t>(cp.channels) : nbal;
    for (int ch = 0; ch < cp.channels; ++ch) {
      if (f.allocation[ch][sb] != 0) {
        bits += 2 + scf_bits[f.scfsi[ch][sb]];
      }
    }
  }
  return bits + layer2_sample_block_bits(f.allocation, cp);
}

struct frame_recipe {
  std::int32_t layer;
  std::int32_t kbps;
  std::int32_t hz;
  std::int32_t mode;            // 0 stereo, 1 joint stereo, 2 dual, 3 mono
  std::int32_t mode_extension;  // joint stereo only
  std::int32_t crc;
  std::int32_t padding;
  std::uint32_t seed;
  std::int32_t fullness;  // percent chance of each subband being coded
};

inline std::int32_t bitrate_index(std::int32_t layer, std::int32_t kbps) {
  static constexpr std::int32_t l1[15] = {0,   32,  64,  96,  128, 160, 192, 224,
                                          256, 288, 320, 352, 384, 416, 448};
  static constexpr std::int32_t l2[15] = {0,   32,  48,  56,  64,  80,  96, 112,
                                          128, 160, 192, 224, 256, 320, 384};
  const std::int32_t* row = layer == 1 ? l1 : l2;
  for (std::int32_t i = 1; i < 15; ++i) {
    if (row[i] == kbps) {
      return i;
    }
  }
  return 0;
}

// A frame with seeded allocations, SCFSI codes, scale factors and codes that
// fit their widths, trimmed until its data fit the nominal length. adjust
// may change allocations and SCFSI codes before the trimming.
template <typename Adjust>
test_frame make_frame(const frame_recipe& s, Adjust adjust) {
  test_frame f{};
  std::mt19937 rng(s.seed);
  const std::int32_t sr_index = s.hz == 44100 ? 0 : s.hz == 48000 ? 1 : 2;
  f.header = frame_header{1,         s.layer, s.crc,  bitrate_index(s.layer, s.kbps),     sr_index,
                          s.padding, 0,       s.mode, s.mode == 1 ? s.mode_extension : 0, 0,
                          1,         0};
  coding_params& cp = f.cp;
  cp.header = &f.header;
  cp.coded_mode = s.mode;
  cp.channels = s.mode == 3 ? 1 : 2;
  cp.table_number = -1;
  if (s.layer == 1) {
    cp.sblimit = 32;
  } else {
    choose_alloc_table(cp, s.kbps, sr_index);
  }
  cp.bound = s.mode == 1 ? stereo_bound(s.layer, s.mode_extension) : cp.sblimit;
  f.nominal_bits = frame_bits(s.layer, s.kbps, s.hz, s.padding);

  auto uniform = [&rng](std::uint32_t n) {  // 0 .. n - 1
    return static_cast<std::uint32_t>(rng() % n);
  };
  for (int sb = 0; sb < cp.sblimit; ++sb) {
    const std::uint32_t max_index = s.layer == 1 ? 14u : (1u << (*cp.alloc_table)[sb][0].bits) - 1u;
    for (int ch = 0; ch < cp.channels; ++ch) {
      if (ch == 1 && sb >= cp.bound) {
        f.allocation[1][sb] = f.allocation[0][sb];
      } else if (static_cast<std::int32_t>(uniform(100)) < s.fullness) {
        f.allocation[ch][sb] = 1 + uniform(max_index);
      }
      f.scfsi[ch][sb] = uniform(4);
      for (int part = 0; part < 3; ++part) {
        f.scalefactor[ch][part][sb] = uniform(63);
      }
    }
  }
  adjust(f);
  // Trim from the top subband down until the frame fits.
  for (int sb = cp.sblimit - 1; sb >= 0 && data_bits(f) > f.nominal_bits; --sb) {
    while (data_bits(f) > f.nominal_bits && (f.allocation[0][sb] | f.allocation[1][sb]) != 0) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        if (f.allocation[ch][sb] != 0) {
          f.allocation[ch][sb] -= 1;
        }
      }
    }
  }
  for (int ch = 0; ch < cp.channels; ++ch) {
    for (int sb = 0; sb < cp.sblimit; ++sb) {
      const std::uint32_t a = f.allocation[ch][sb];
      if (a == 0) {
        continue;
      }
      const std::uint32_t levels =
          s.layer == 1 ? (1u << (a + 1)) - 1u : (*cp.alloc_table)[sb][a].steps;
      for (int part = 0; part < 3; ++part) {
        for (int blk = 0; blk < 12; ++blk) {
          f.codes[ch][part][blk][sb] = uniform(levels);
        }
      }
    }
  }
  return f;
}

inline test_frame make_frame(const frame_recipe& s) {
  return make_frame(s, [](test_frame&) {});
}

// Writes one frame in the pipeline's order: CRC, header, CRC word, side
// information, sample block, fill bits up to the nominal length, end_frame.
// per_bit sends the sample block through put_bits.
inline void write_frame(bit_writer& w, test_frame& f, bool per_bit = false,
                        std::int64_t time_stamp = 0) {
  f.cp.header = &f.header;  // the frame may have been copied
  const std::uint64_t start = w.bits_written;
  std::uint32_t crc_word = 0;
  const bool layer1 = f.header.layer == 1;
  if (f.header.error_protection != 0) {
    if (layer1) {
      layer1_crc(f.cp, f.allocation, crc_word);
    } else {
      layer2_crc(f.cp, f.allocation, f.scfsi, crc_word);
    }
  }
  write_header(w, f.header);
  if (f.header.error_protection != 0) {
    put_bits(w, crc_word, 16);
  }
  if (layer1) {
    layer1_write_allocation(w, f.allocation, f.cp);
    layer1_write_scalefactors(w, f.scalefactor, f.allocation, f.cp);
    if (per_bit) {
      layer1_write_samples_per_bit(w, f.codes, f.allocation, f.cp);
    } else {
      layer1_write_samples(w, f.codes, f.allocation, f.cp);
    }
  } else {
    layer2_write_allocation(w, f.allocation, f.cp);
    layer2_write_scalefactors(w, f.allocation, f.scfsi, f.scalefactor, f.cp);
    if (per_bit) {
      layer2_write_samples_per_bit(w, f.codes, f.allocation, f.cp);
    } else {
      layer2_write_samples(w, f.codes, f.allocation, f.cp);
    }
  }
  const std::uint64_t used = w.bits_written - start;
  for (std::uint64_t i = used; i < f.nominal_bits; ++i) {
    test::put_bit(w, 0);
  }
  const frame_info info{static_cast<std::int32_t>(f.nominal_bits / 8), 0, time_stamp};
  w.end_frame(w, &info);
}

}  // namespace mpaenc::test
