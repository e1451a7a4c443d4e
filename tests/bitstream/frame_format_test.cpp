// SPDX-License-Identifier: BSD-2-Clause
// Frame layout of both layers, read back with an independent bit reader:
// header bytes, the CRC-16, field order and widths, grouped triples, the
// frame's length, and the direct sample-block writing.
#include "bitstream/frame_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bitstream/frame_fixture.h"
#include "bitstream/writer_ops.h"
#include "support/bit_steps.h"
#include "support/recording_stream.h"

namespace mpaenc {
namespace {

using test::bit_reader;
using test::recording_stream;

// CRC-16 of ISO/IEC 11172-3 as textbook long division: the message bits,
// the first 16 of them inverted (the register's preset of 0xFFFF), followed
// by 16 zero bits, divided by x^16 + x^15 + x^2 + 1; the remainder is the CRC.
std::uint32_t crc_by_division(std::vector<int> bits) {
  for (std::size_t i = 0; i < 16; ++i) {
    if (i < bits.size()) {
      bits[i] ^= 1;
    } else {
      bits.push_back(1);  // a message shorter than 16 bits still sees the preset
    }
  }
  bits.insert(bits.end(), 16, 0);
  const int poly[17] = {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
  for (std::size_t i = 0; i + 16 < bits.size(); ++i) {
    if (bits[i] != 0) {
      for (std::size_t j = 0; j < 17; ++j) {
        bits[i + j] ^= poly[j];
      }
    }
  }
  std::uint32_t r = 0;
  for (std::size_t i = bits.size() - 16; i < bits.size(); ++i) {
    r = (r << 1) | static_cast<std::uint32_t>(bits[i]);
  }
  return r;
}

std::vector<int> bits_of(std::uint32_t x, int n) {
  std::vector<int> out;
  for (int i = n - 1; i >= 0; --i) {
    out.push_back(static_cast<int>((x >> i) & 1u));
  }
  return out;
}

// Runs f on a writer bound to a recording stream with large areas, ends the
// frame and returns the bytes.
template <typename F>
std::vector<std::uint8_t> written(F f) {
  recording_stream rs(4096);
  bit_writer w{};
  EXPECT_EQ(bind(w, rs.stream()), 0);
  f(w);
  const frame_info info{0, 0, 0};
  w.end_frame(w, &info);
  EXPECT_FALSE(rs.overrun());
  return rs.bytes();
}

TEST(FrameHeader, BytesOfTheHeaderWord) {
  struct row {
    const char* name;
    frame_header h;
    std::vector<std::uint8_t> bytes;
  };
  const row rows[] = {
      {"II 48 kHz index 14 stereo",
       {1, 2, 0, 14, 1, 0, 0, 0, 0, 0, 0, 0},
       {0xFF, 0xFD, 0xE4, 0x00}},
      {"II same with CRC", {1, 2, 1, 14, 1, 0, 0, 0, 0, 0, 0, 0}, {0xFF, 0xFC, 0xE4, 0x00}},
      {"I 44.1 kHz index 12 CRC original",
       {1, 1, 1, 12, 0, 0, 0, 0, 0, 0, 1, 0},
       {0xFF, 0xFE, 0xC0, 0x04}},
      {"II 44.1 kHz index 11 padded joint ext 2 CRC original",
       {1, 2, 1, 11, 0, 1, 0, 1, 2, 0, 1, 0},
       {0xFF, 0xFC, 0xB2, 0x64}},
      {"every low field set", {1, 2, 0, 1, 2, 1, 1, 3, 3, 1, 1, 3}, {0xFF, 0xFD, 0x1B, 0xFF}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(written([&](bit_writer& w) { write_header(w, r.h); }), r.bytes);
  }
}

TEST(FrameCrc, CheckValueAndBitSerialReference) {
  std::uint32_t r = 0xFFFF;
  std::vector<int> bits;
  for (const char c : std::string("123456789")) {
    crc_feed(r, static_cast<std::uint32_t>(c), 8);
    const std::vector<int> b = bits_of(static_cast<std::uint32_t>(c), 8);
    bits.insert(bits.end(), b.begin(), b.end());
  }
  EXPECT_EQ(r, 0xAEE7u);
  EXPECT_EQ(crc_by_division(bits), 0xAEE7u);

  // Fields of any width, fed in any split.
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::uint32_t reg = 0xFFFF;
    bits.clear();
    const int fields = 1 + static_cast<int>(rng() % 40);
    for (int i = 0; i < fields; ++i) {
      const int n = static_cast<int>(rng() % 17);  // 0 .. 16
      const std::uint32_t x = static_cast<std::uint32_t>(rng());
      crc_feed(reg, x, n);  // bits above n are ignored
      const std::vector<int> b = bits_of(x, n);
      bits.insert(bits.end(), b.begin(), b.end());
    }
    if (bits.size() >= 16) {
      EXPECT_EQ(reg, crc_by_division(bits));
    }
  }
}

// The CRC word in the stream covers the header's last 16 bits and the side
// information up to the end of the allocation (Layer I) or of the SCFSI
// codes (Layer II), read back from the written frame.
TEST(FrameCrc, CoversHeaderAndSideInformationAsWritten) {
  const test::frame_recipe recipes[] = {
      {1, 384, 48000, 1, 1, 1, 0, 21, 70},  // Layer I joint stereo, bound 8
      {1, 128, 44100, 3, 0, 1, 1, 22, 90},  // Layer I mono, padded
      {2, 384, 32000, 1, 2, 1, 0, 23, 80},  // Layer II table 1, bound 12
      {2, 64, 48000, 0, 0, 1, 1, 24, 60},   // Layer II table 2
      {2, 96, 32000, 1, 3, 1, 0, 25, 90},   // Layer II table 3, bound 16 above sblimit 12
  };
  for (const test::frame_recipe& s : recipes) {
    SCOPED_TRACE(s.seed);
    test::test_frame f = test::make_frame(s);
    f.cp.header = &f.header;
    std::uint64_t side_end = 0;
    const std::vector<std::uint8_t> bytes = written([&](bit_writer& w) {
      std::uint32_t crc = 0;
      if (s.layer == 1) {
        layer1_crc(f.cp, f.allocation, crc);
      } else {
        layer2_crc(f.cp, f.allocation, f.scfsi, crc);
      }
      write_header(w, f.header);
      put_bits(w, crc, 16);
      if (s.layer == 1) {
        layer1_write_allocation(w, f.allocation, f.cp);
        side_end = w.bits_written;
      } else {
        layer2_write_allocation(w, f.allocation, f.cp);
        // The SCFSI codes come first in the scale-factor section; the scale
        // factors follow them and are not covered.
        layer2_write_scalefactors(w, f.allocation, f.scfsi, f.scalefactor, f.cp);
        std::uint64_t scf_bits = 0;
        for (int sb = 0; sb < f.cp.sblimit; ++sb) {
          for (int ch = 0; ch < f.cp.channels; ++ch) {
            if (f.allocation[ch][sb] != 0) {
              scf_bits += f.scfsi[ch][sb] == 0 ? 18 : f.scfsi[ch][sb] == 2 ? 6 : 12;
            }
          }
        }
        side_end = w.bits_written - scf_bits;
      }
    });
    bit_reader in(bytes);
    std::vector<int> covered;
    for (std::size_t pos = 0; pos < side_end; ++pos) {
      const int b = static_cast<int>(in.get(1));
      if ((pos >= 16 && pos < 32) || pos >= 48) {
        covered.push_back(b);
      }
    }
    bit_reader crc_in(bytes, 32);
    EXPECT_EQ(crc_in.get(16), crc_by_division(covered));
  }
}

TEST(FrameLayout, WithoutCrcTheAllocationFollowsTheHeader) {
  test::test_frame f = test::make_frame({2, 192, 48000, 0, 0, 0, 0, 31, 100});
  f.allocation[0][0] = 0xA;
  f.allocation[1][0] = 0x5;
  std::vector<std::uint8_t> bytes;
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  test::write_frame(w, f);
  bit_reader in(rs.bytes(), 32);
  EXPECT_EQ(in.get(4), 0xAu);
  EXPECT_EQ(in.get(4), 0x5u);
}

// Reads a frame back field by field as a decoder would and compares every
// field with what was written.
void expect_frame_reads_back(const test::test_frame& f, const std::vector<std::uint8_t>& bytes) {
  bit_reader in(bytes);
  EXPECT_EQ(in.get(32), header_word(f.header));
  if (f.header.error_protection != 0) {
    in.get(16);
  }
  const coding_params& cp = f.cp;
  allocation_rows alloc{};
  if (f.header.layer == 1) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        alloc[ch][sb] = ch == 0 || sb < cp.bound ? in.get(4) : alloc[0][sb];
      }
    }
    for (int sb = 0; sb < 32; ++sb) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        ASSERT_EQ(alloc[ch][sb], f.allocation[ch][sb]) << ch << " " << sb;
        if (alloc[ch][sb] != 0) {
          EXPECT_EQ(in.get(6), f.scalefactor[ch][0][sb]);
        }
      }
    }
    for (int blk = 0; blk < 12; ++blk) {
      for (int sb = 0; sb < 32; ++sb) {
        for (int ch = 0; ch < (sb < cp.bound ? cp.channels : 1); ++ch) {
          if (alloc[ch][sb] != 0) {
            ASSERT_EQ(in.get(static_cast<int>(alloc[ch][sb]) + 1), f.codes[ch][0][blk][sb]);
          }
        }
      }
    }
  } else {
    const layer2_alloc_table& table = *cp.alloc_table;
    for (int sb = 0; sb < cp.sblimit; ++sb) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        alloc[ch][sb] =
            ch == 0 || sb < cp.bound ? in.get(static_cast<int>(table[sb][0].bits)) : alloc[0][sb];
        ASSERT_EQ(alloc[ch][sb], f.allocation[ch][sb]) << ch << " " << sb;
      }
    }
    scfsi_rows scfsi{};
    for (int sb = 0; sb < cp.sblimit; ++sb) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        if (alloc[ch][sb] != 0) {
          scfsi[ch][sb] = in.get(2);
          EXPECT_EQ(scfsi[ch][sb], f.scfsi[ch][sb]);
        }
      }
    }
    // Parts sent by SCFSI code: 0 all three, 1 and 3 the first and last, 2 the first.
    const std::vector<int> sent[4] = {{0, 1, 2}, {0, 2}, {0}, {0, 2}};
    for (int sb = 0; sb < cp.sblimit; ++sb) {
      for (int ch = 0; ch < cp.channels; ++ch) {
        if (alloc[ch][sb] != 0) {
          for (const int part : sent[scfsi[ch][sb]]) {
            EXPECT_EQ(in.get(6), f.scalefactor[ch][part][sb]);
          }
        }
      }
    }
    for (int part = 0; part < 3; ++part) {
      for (int t = 0; t < 12; t += 3) {
        for (int sb = 0; sb < cp.sblimit; ++sb) {
          for (int ch = 0; ch < (sb < cp.bound ? cp.channels : 1); ++ch) {
            if (alloc[ch][sb] == 0) {
              continue;
            }
            const alloc_entry& e = table[sb][alloc[ch][sb]];
            const int n = static_cast<int>(e.bits);
            std::uint32_t q[3];
            if (e.group == 3) {
              q[0] = in.get(n);
              q[1] = in.get(n);
              q[2] = in.get(n);
            } else {
              std::uint32_t c = in.get(n);
              for (std::uint32_t& v : q) {
                v = c % e.steps;
                c /= e.steps;
              }
              ASSERT_EQ(c, 0u);
            }
            for (int i = 0; i < 3; ++i) {
              ASSERT_EQ(q[i], f.codes[ch][part][t + i][sb]) << part << " " << t << " " << sb;
            }
          }
        }
      }
    }
  }
  // The rest of the frame is zero fill.
  while (in.position() < f.nominal_bits) {
    ASSERT_EQ(in.get(1), 0u) << in.position();
  }
  EXPECT_EQ(bytes.size() * 8, f.nominal_bits);
}

TEST(FrameLayout, FieldsReadBackInOrder) {
  const test::frame_recipe recipes[] = {
      {1, 384, 48000, 1, 1, 1, 0, 41, 80},   // Layer I joint stereo, bound 8, CRC
      {1, 448, 32000, 0, 0, 0, 0, 42, 100},  // Layer I stereo, full
      {1, 64, 44100, 3, 0, 0, 1, 43, 50},    // Layer I mono, padded
      {2, 384, 32000, 1, 0, 1, 0, 44, 100},  // Layer II table 1, bound 4
      {2, 192, 48000, 2, 0, 0, 0, 45, 90},   // Layer II table 0, dual channel
      {2, 256, 44100, 1, 3, 1, 1, 46, 90},   // Layer II table 1, bound 16
      {2, 32, 48000, 3, 0, 0, 0, 47, 100},   // Layer II table 2, mono
      {2, 80, 32000, 1, 2, 1, 0, 48, 100},   // Layer II table 3, bound 12 = sblimit
  };
  for (const test::frame_recipe& s : recipes) {
    SCOPED_TRACE(s.seed);
    // Every SCFSI code occurs in a coded subband of each channel.
    test::test_frame f = test::make_frame(s, [](test::test_frame& g) {
      for (int sb = 0; sb < 4; ++sb) {
        for (int ch = 0; ch < g.cp.channels; ++ch) {
          g.allocation[ch][sb] = g.allocation[ch][sb] == 0 ? 1 : g.allocation[ch][sb];
          g.scfsi[ch][sb] = static_cast<std::uint32_t>((sb + ch) % 4);
        }
      }
    });
    ASSERT_LE(test::data_bits(f), f.nominal_bits);
    recording_stream rs(4096);
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    test::write_frame(w, f);
    expect_frame_reads_back(f, rs.bytes());
    EXPECT_EQ(w.bits_written, f.nominal_bits);
  }
}

TEST(FrameLayout, LayerOneJointStereoBound8Has40AllocationFields) {
  test::test_frame f = test::make_frame({1, 384, 48000, 1, 1, 0, 0, 51, 50});
  ASSERT_EQ(f.cp.bound, 8);
  recording_stream rs(4096);
  bit_writer w{};
  ASSERT_EQ(bind(w, rs.stream()), 0);
  layer1_write_allocation(w, f.allocation, f.cp);
  EXPECT_EQ(w.bits_written, 160u);
}

TEST(FrameLayout, ScaleFactorsSentPerScfsiCode) {
  test::test_frame f = test::make_frame({2, 192, 48000, 0, 0, 0, 0, 52, 0});
  f.allocation[0][3] = 2;
  f.scalefactor[0][0][3] = 0x01;
  f.scalefactor[0][1][3] = 0x02;
  f.scalefactor[0][2][3] = 0x03;
  struct row {
    std::uint32_t code;
    std::uint64_t bits;    // SCFSI code plus scale factors
    std::uint32_t fields;  // the scale factors read back, 6 bits each
  };
  const row rows[] = {{0, 20, 0x01 << 12 | 0x02 << 6 | 0x03},
                      {1, 14, 0x01 << 6 | 0x03},
                      {2, 8, 0x01},
                      {3, 14, 0x01 << 6 | 0x03}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    f.scfsi[0][3] = r.code;
    std::uint64_t bits = 0;
    const std::vector<std::uint8_t> bytes = written([&](bit_writer& w) {
      layer2_write_scalefactors(w, f.allocation, f.scfsi, f.scalefactor, f.cp);
      bits = w.bits_written;
    });
    EXPECT_EQ(bits, r.bits);
    bit_reader in(bytes);
    EXPECT_EQ(in.get(2), r.code);
    EXPECT_EQ(in.get(static_cast<int>(bits) - 2), r.fields);
  }
}

TEST(FrameLayout, GroupedTripleOfThreeSteps) {
  test::test_frame f = test::make_frame({2, 192, 48000, 0, 0, 0, 0, 53, 0});
  f.allocation[0][0] = 1;  // 3 steps, grouped, 5 bits
  f.codes[0][0][0][0] = 2;
  f.codes[0][0][1][0] = 0;
  f.codes[0][0][2][0] = 1;
  f.codes[0][0][3][0] = 1;  // next triple: 1 + 0 + 0 = 1
  std::uint64_t bits = 0;
  const std::vector<std::uint8_t> bytes = written([&](bit_writer& w) {
    layer2_write_samples(w, f.codes, f.allocation, f.cp);
    bits = w.bits_written;
  });
  EXPECT_EQ(bits, 12u * 5);
  bit_reader in(bytes);
  EXPECT_EQ(in.get(5), 11u);
  EXPECT_EQ(in.get(5), 1u);
  EXPECT_EQ(in.get(50), 0u);
}

// Chooses allocations and SCFSI codes so that the frame's data take exactly
// `target` bits: a subset-sum over the coded units (a subband's channel below
// the bound, a whole subband from it), each with its possible costs.
bool fill_to_exactly(test::test_frame& f, std::uint32_t target) {
  struct choice {
    std::uint32_t cost;
    std::uint32_t a;
    std::uint32_t scfsi;
  };
  struct unit {
    int sb;
    int ch;  // -1: both channels, one allocation
    std::vector<choice> choices;
  };
  const bool layer1 = f.header.layer == 1;
  const coding_params& cp = f.cp;
  std::vector<unit> units;
  for (int sb = 0; sb < cp.sblimit; ++sb) {
    const bool joint = sb >= cp.bound && cp.channels == 2;
    const std::uint32_t top = layer1 ? 14u : (1u << (*cp.alloc_table)[sb][0].bits) - 1u;
    for (int ch = 0; ch < (joint ? 1 : cp.channels); ++ch) {
      unit u{sb, joint ? -1 : ch, {{0, 0, 0}}};
      const std::uint32_t copies = joint ? 2 : 1;  // scale factors per channel
      for (std::uint32_t a = 1; a <= top; ++a) {
        for (std::uint32_t code = 0; code < (layer1 ? 1u : 4u); ++code) {
          std::uint32_t samples = 12 * (a + 1);
          std::uint32_t side = 6;
          if (!layer1) {
            const alloc_entry& e = (*cp.alloc_table)[sb][a];
            samples = e.group == 3 ? 36 * e.bits : 12 * e.bits;
            side = 2 + 6 * static_cast<std::uint32_t>(scf_per_scfsi[code]);
          }
          u.choices.push_back({copies * side + samples, a, code});
        }
      }
      units.push_back(u);
    }
  }
  for (auto& row : f.allocation) {
    for (std::uint32_t& a : row) {
      a = 0;
    }
  }
  const std::uint32_t base = test::data_bits(f);
  if (base > target) {
    return false;
  }
  const std::uint32_t budget = target - base;
  // pick[u][s]: the choice of unit u that first reached sum s, or -1.
  std::vector<std::vector<int>> pick(units.size() + 1, std::vector<int>(budget + 1, -1));
  pick[0][0] = 0;
  for (std::size_t u = 0; u < units.size(); ++u) {
    for (std::uint32_t s = 0; s <= budget; ++s) {
      if (pick[u][s] < 0) {
        continue;
      }
      for (std::size_t c = 0; c < units[u].choices.size(); ++c) {
        const std::uint32_t next = s + units[u].choices[c].cost;
        if (next <= budget && pick[u + 1][next] < 0) {
          pick[u + 1][next] = static_cast<int>(c);
        }
      }
    }
  }
  if (pick[units.size()][budget] < 0) {
    return false;
  }
  std::uint32_t s = budget;
  for (std::size_t u = units.size(); u > 0; --u) {
    const unit& un = units[u - 1];
    const choice& c = un.choices[static_cast<std::size_t>(pick[u][s])];
    for (int ch = 0; ch < cp.channels; ++ch) {
      if (un.ch < 0 || un.ch == ch) {
        f.allocation[ch][un.sb] = c.a;
        f.scfsi[ch][un.sb] = c.scfsi;
      }
    }
    s -= c.cost;
  }
  for (int ch = 0; ch < 2; ++ch) {
    for (int sb = 0; sb < 32; ++sb) {
      for (int part = 0; part < 3; ++part) {
        for (int blk = 0; blk < 12; ++blk) {
          f.codes[ch][part][blk][sb] = f.allocation[ch][sb] != 0 ? 1u : 0u;
        }
      }
    }
  }
  return test::data_bits(f) == target;
}

// The fill bits bring a frame exactly to its nominal length. Every field of
// a Layer I frame has an even width, so Layer I leaves an even count; Layer
// II leaves an odd one with an odd number of 3-bit allocation fields (joint
// stereo with bound 12 in table 0).
TEST(FrameLayout, FrameEndsAtItsNominalLength) {
  struct row {
    test::frame_recipe recipe;
    std::uint32_t left;  // bits unspent by the data
  };
  const row rows[] = {{{1, 384, 48000, 0, 0, 1, 0, 61, 0}, 38},
                      {{2, 192, 48000, 1, 2, 1, 0, 62, 0}, 37}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.left);
    test::test_frame f = test::make_frame(r.recipe);
    ASSERT_TRUE(fill_to_exactly(f, f.nominal_bits - r.left));
    recording_stream rs(4096);
    bit_writer w{};
    ASSERT_EQ(bind(w, rs.stream()), 0);
    test::write_frame(w, f);
    EXPECT_EQ(w.bits_written, f.nominal_bits);
    EXPECT_EQ(rs.commit_counts().at(1), f.nominal_bits / 8);
    expect_frame_reads_back(f, rs.bytes());
  }
}

// The side information and the sample block call the stream exactly as the
// same bits put one at a time do: with areas of up to 1024 bytes the sample
// block's room check never trades early, so the whole frame after its header
// word must give the per-bit trace, from every bit position before it.
TEST(FrameLayout, FieldsCallTheStreamAsSingleBitsDo) {
  const test::frame_recipe recipes[] = {
      {1, 384, 44100, 0, 0, 1, 0, 111, 100}, {1, 448, 48000, 1, 2, 0, 0, 112, 80},
      {2, 384, 32000, 0, 0, 1, 0, 113, 100}, {2, 192, 48000, 1, 1, 0, 0, 114, 90},
      {2, 48, 44100, 3, 0, 1, 0, 115, 100},
  };
  std::vector<std::uint32_t> sizes;
  for (std::uint32_t size = 1; size <= 64; ++size) sizes.push_back(size);
  sizes.insert(sizes.end(), {100u, 1000u, 1024u});
  for (const test::frame_recipe& r : recipes) {
    test::test_frame f = test::make_frame(r);
    for (std::int32_t lead : {0, 3, 8, 13}) {
      // The frame's bytes after its header word, from large areas.
      recording_stream big(1u << 16);
      bit_writer wb{};
      ASSERT_EQ(bind(wb, big.stream()), 0);
      put_bits(wb, 0x1D2Bu, lead);
      const std::uint32_t header_at = (static_cast<std::uint32_t>(lead) + 7) / 8;
      test::write_frame(wb, f);
      const std::vector<std::uint8_t> bytes = big.bytes();
      ASSERT_EQ(bytes.size(), header_at + f.nominal_bits / 8);
      for (const std::uint32_t size : sizes) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << r.seed << " lead " << lead << " area " << size);
        recording_stream rs[2]{recording_stream(size), recording_stream(size)};
        bit_writer w[2]{};
        for (int i = 0; i < 2; ++i) {
          ASSERT_EQ(bind(w[i], rs[i].stream()), 0);
          put_bits(w[i], 0x1D2Bu, lead);
        }
        test::write_frame(w[0], f);
        w[1].put_header_word(w[1], header_word(f.header), &f.header);
        for (std::size_t k = header_at + 4; k < bytes.size(); ++k) {
          for (std::int32_t b = 7; b >= 0; --b) test::put_bit(w[1], bytes[k] >> b);
        }
        const frame_info info{static_cast<std::int32_t>(f.nominal_bits / 8), 0, 0};
        w[1].end_frame(w[1], &info);
        EXPECT_EQ(rs[0].trace(), rs[1].trace());
        EXPECT_EQ(rs[0].bytes(), bytes);
        EXPECT_EQ(rs[1].bytes(), bytes);
        EXPECT_FALSE(rs[0].overrun());
      }
    }
  }
}

// Direct writing gives the bits and the writer state of the per-bit path,
// from every bit position inside a byte.
TEST(SampleBlock, DirectWritingMatchesPerBitPath) {
  const test::frame_recipe recipes[] = {
      {1, 448, 48000, 1, 0, 0, 0, 71, 100}, {1, 96, 32000, 3, 0, 0, 0, 72, 60},
      {2, 384, 32000, 0, 0, 0, 0, 73, 100}, {2, 384, 48000, 1, 1, 0, 0, 74, 90},
      {2, 48, 44100, 0, 0, 0, 0, 75, 100},  {2, 64, 32000, 1, 3, 0, 0, 76, 100},
  };
  for (const test::frame_recipe& s : recipes) {
    for (int lead = 0; lead < 8; ++lead) {
      SCOPED_TRACE(::testing::Message() << "seed " << s.seed << " lead " << lead);
      test::test_frame f = test::make_frame(s);
      std::vector<std::uint8_t> out[2];
      bit_writer state[2]{};
      for (int per_bit = 0; per_bit < 2; ++per_bit) {
        recording_stream rs(4096);
        bit_writer w{};
        ASSERT_EQ(bind(w, rs.stream()), 0);
        put_bits(w, 0x2Du, 8);
        put_bits(w, 0x5Au, lead);
        if (s.layer == 1) {
          (per_bit ? layer1_write_samples_per_bit : layer1_write_samples)(w, f.codes, f.allocation,
                                                                          f.cp);
        } else {
          (per_bit ? layer2_write_samples_per_bit : layer2_write_samples)(w, f.codes, f.allocation,
                                                                          f.cp);
        }
        state[per_bit] = w;
        const frame_info info{0, 0, 0};
        w.end_frame(w, &info);
        out[per_bit] = rs.bytes();
        EXPECT_FALSE(rs.overrun());
      }
      EXPECT_EQ(out[0], out[1]);
      EXPECT_EQ(state[0].bits_written, state[1].bits_written);
      EXPECT_EQ(state[0].bits_written,
                8u + static_cast<std::uint32_t>(lead) +
                    (s.layer == 1 ? layer1_sample_block_bits(f.allocation, f.cp)
                                  : layer2_sample_block_bits(f.allocation, f.cp)));
      EXPECT_EQ(state[0].fill, state[1].fill);
      EXPECT_EQ(state[0].bits_left, state[1].bits_left);
      const std::uint32_t pending_mask = (1u << (8 - state[0].bits_left)) - 1u;
      EXPECT_EQ(state[0].acc & pending_mask, state[1].acc & pending_mask);
      EXPECT_EQ(state[0].acc, state[0].acc & 0xFFu);
    }
  }
}

}  // namespace
}  // namespace mpaenc
