// SPDX-License-Identifier: BSD-2-Clause
// Frame layout of both layers: header word, CRC-16, side information and the
// sample block with its direct writing.
#include "bitstream/frame_format.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "alloc/coding_params.h"
#include "bitstream/bit_writer.h"
#include "bitstream/writer_ops.h"
#include "common/frame_arrays.h"

namespace mpaenc {

namespace {

constexpr std::uint32_t sample_room_bytes = 1024;

std::uint32_t field(std::int32_t value, std::uint32_t mask) {
  return static_cast<std::uint32_t>(value) & mask;
}

// A coded channel and subband of a frame with the width of its codewords.
struct coded_entry {
  const std::uint32_t (*rows)[subbands];  // the channel's codes by block
  std::int32_t sb;
  std::int32_t width;
};

// Calls f(ch, sb, a) for every channel and subband below limit that has an
// allocation a != 0, in the order of the sample block: by subband, then by
// channel (one channel above the joint-stereo bound).
template <typename F>
void for_each_coded(const allocation_rows& allocation, const coding_params& cp, std::int32_t limit,
                    F f) {
  for (std::int32_t sb = 0; sb < limit; ++sb) {
    const std::int32_t nch = coded_channels(cp, sb);
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      const std::uint32_t a = allocation[ch][sb];
      if (a != 0) f(ch, sb, a);
    }
  }
}

// The coded entries of a Layer I frame into list; returns their number.
std::int32_t layer1_entries(const sample_code_rows& codes, const allocation_rows& allocation,
                            const coding_params& cp, coded_entry* list) {
  std::int32_t count = 0;
  for_each_coded(allocation, cp, subbands, [&](std::int32_t ch, std::int32_t sb, std::uint32_t a) {
    list[count++] = {codes[ch][0], sb, static_cast<std::int32_t>(a + 1)};
  });
  return count;
}

// Calls put(code, width) for every codeword of the Layer I sample block, in
// stream order, and returns put. Every block has the same entries, so they
// are listed once. put is taken by value so that its state stays in
// registers: the bytes it stores could otherwise alias it.
template <typename Put>
Put layer1_codewords(const sample_code_rows& codes, const allocation_rows& allocation,
                     const coding_params& cp, Put put) {
  coded_entry list[max_channels * subbands];
  const std::int32_t count = layer1_entries(codes, allocation, cp, list);
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    for (std::int32_t i = 0; i < count; ++i) {
      const coded_entry& e = list[i];
      put(e.rows[blk][e.sb], e.width);
    }
  }
  return put;
}

// A coded channel and subband of a Layer II frame with its codeword layout.
struct coded_entry2 {
  const std::uint32_t (*parts)[blocks][subbands];  // the channel's codes by part and block
  std::int32_t sb;
  std::int32_t width;
  std::uint32_t steps;  // 0 when every sample has its own codeword
};

// The same for Layer II: per part, per block triple, grouped or not.
template <typename Put>
Put layer2_codewords(const sample_code_rows& codes, const allocation_rows& allocation,
                     const coding_params& cp, Put put) {
  const layer2_alloc_table& table = *cp.alloc_table;
  coded_entry2 list[max_channels * subbands];
  std::int32_t count = 0;
  for_each_coded(allocation, cp, cp.sblimit,
                 [&](std::int32_t ch, std::int32_t sb, std::uint32_t a) {
                   const alloc_entry& e = table[sb][a];
                   list[count++] = {codes[ch], sb, static_cast<std::int32_t>(e.bits),
                                    e.group == 3 ? 0u : e.steps};
                 });
  for (std::int32_t part = 0; part < parts; ++part) {
    for (std::int32_t t = 0; t < blocks; t += 3) {
      for (std::int32_t i = 0; i < count; ++i) {
        const coded_entry2& e = list[i];
        const std::uint32_t q0 = e.parts[part][t][e.sb];
        const std::uint32_t q1 = e.parts[part][t + 1][e.sb];
        const std::uint32_t q2 = e.parts[part][t + 2][e.sb];
        if (e.steps == 0) {
          put(q0, e.width);
          put(q1, e.width);
          put(q2, e.width);
        } else {
          put(q0 + e.steps * q1 + e.steps * e.steps * q2, e.width);
        }
      }
    }
  }
  return put;
}

// The four bytes of word, most significant first, at p.
void store_big_endian(std::uint8_t* p, std::uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint32_t big_endian = __builtin_bswap32(word);
    std::memcpy(p, &big_endian, sizeof big_endian);
  } else {
    p[0] = static_cast<std::uint8_t>(word >> 24);
    p[1] = static_cast<std::uint8_t>(word >> 16);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
  }
}

// Packs codewords with a local accumulator straight into the area, four
// bytes at a time. At most 31 bits are pending and a codeword has at most 32
// (the bits above its width zero), so 64 bits suffice; flush_bytes leaves
// 0 .. 7 pending for the writer.
struct direct_packer {
  std::uint8_t* p;
  std::uint64_t a;
  std::int32_t k;  // pending bits, 0 .. 31 between codewords

  void operator()(std::uint32_t code, std::int32_t n) {
    a = (a << n) | code;
    k += n;
    if (k >= 32) {
      k -= 32;
      store_big_endian(p, static_cast<std::uint32_t>(a >> k));
      p += 4;
    }
  }

  void flush_bytes() {
    while (k > 7) {
      k -= 8;
      *p++ = static_cast<std::uint8_t>(a >> k);
    }
  }
};

// The Layer II sample block straight into the area, from the state of d: the
// bits of layer2_codewords, each coded entry's triple put as one codeword
// when it has at most 30 bits (a grouped one, or three samples of up to 10
// bits each, which as integers below 2^width join as q0 q1 q2) and as two
// (q0 q1, then q2) for wider samples. Both forms are one Horner scheme,
// (x * m + q1) * m + y: grouped, x = q2, y = q0 and m = steps; else x = q0,
// y = q2 and m = 2^width. A full word goes to the area or, when the
// accumulator holds fewer than 32 bits, to a sink, so the packing does not
// branch on where the words fall.
direct_packer layer2_codewords_direct(const sample_code_rows& codes,
                                      const allocation_rows& allocation, const coding_params& cp,
                                      direct_packer d) {
  // x, the middle sample and y by their codes of part 0's first triple.
  struct triple_entry {
    const std::uint32_t* x;
    const std::uint32_t* middle;
    const std::uint32_t* y;
    std::uint32_t m;
    std::int32_t bits;    // of the triple
    std::int32_t width;   // of one sample when ungrouped
    std::uint32_t split;  // ungrouped samples of more than 10 bits
  };
  const layer2_alloc_table& table = *cp.alloc_table;
  triple_entry list[max_channels * subbands];
  std::int32_t count = 0;
  for_each_coded(allocation, cp, cp.sblimit,
                 [&](std::int32_t ch, std::int32_t sb, std::uint32_t a) {
                   const alloc_entry& e = table[sb][a];
                   const std::int32_t width = static_cast<std::int32_t>(e.bits);
                   const bool grouped = e.group != 3;
                   const std::uint32_t* const q0 = &codes[ch][0][0][sb];
                   const std::uint32_t* const q2 = &codes[ch][0][2][sb];
                   list[count++] = {grouped ? q2 : q0,
                                    &codes[ch][0][1][sb],
                                    grouped ? q0 : q2,
                                    grouped ? e.steps : 1u << width,
                                    grouped ? width : 3 * width,
                                    width,
                                    !grouped && width > 10 ? 1u : 0u};
                 });
  std::uint8_t* p = d.p;
  std::uint64_t acc = d.a;
  std::uint32_t k = static_cast<std::uint32_t>(d.k);
  std::uint8_t sink[4];
  const auto put = [&](std::uint32_t code, std::uint32_t n) {
    acc = (acc << n) | code;
    const std::uint32_t total = k + n;  // at most 63
    const std::uint32_t full = total >> 5;
    k = total & 31u;
    std::uint8_t* const to = __builtin_expect_with_probability(full != 0, 1, 0.5) ? p : sink;
    store_big_endian(to, static_cast<std::uint32_t>(acc >> k));
    p += full << 2;
  };
  constexpr std::int32_t row = subbands;            // from one block to the next
  constexpr std::int32_t part_rows = blocks * row;  // from one part to the next
  for (std::int32_t part = 0; part < parts; ++part) {
    for (std::int32_t t = 0; t < blocks; t += 3) {
      const std::int32_t at = part * part_rows + t * row;
      for (std::int32_t i = 0; i < count; ++i) {
        const triple_entry& e = list[i];
        const std::uint32_t y = e.y[at];
        const std::uint32_t head = e.x[at] * e.m + e.middle[at];
        if (e.split != 0) {
          put(head, 2 * static_cast<std::uint32_t>(e.width));
          put(y, static_cast<std::uint32_t>(e.width));
        } else {
          put(head * e.m + y, static_cast<std::uint32_t>(e.bits));
        }
      }
    }
  }
  d.p = p;
  d.a = acc;
  d.k = static_cast<std::int32_t>(k);
  return d;
}

// The Layer I sample block straight into the area, from the state of d: the
// bits of layer1_codewords, the codewords of two consecutive entries of a
// block put as one (two codewords have at most 32 bits, and as integers below
// 2^width they join as q0 q1).
direct_packer layer1_codewords_direct(const sample_code_rows& codes,
                                      const allocation_rows& allocation, const coding_params& cp,
                                      direct_packer d) {
  struct pair_entry {
    const std::uint32_t* q0;  // block 0's code of the first entry
    const std::uint32_t* q1;  // and of the second
    std::int32_t shift;       // the second entry's width
    std::int32_t bits;        // of both
  };
  coded_entry list[max_channels * subbands + 1];
  const std::int32_t count = layer1_entries(codes, allocation, cp, list);
  // An odd entry out is paired with no bits from block 0's first code.
  static constexpr std::uint32_t none[blocks * subbands] = {};
  pair_entry pairs[max_channels * subbands / 2 + 1];
  std::int32_t pair_count = 0;
  for (std::int32_t i = 0; i < count; i += 2) {
    const coded_entry& first = list[i];
    pair_entry& pe = pairs[pair_count++];
    pe.q0 = &first.rows[0][first.sb];
    if (i + 1 < count) {
      const coded_entry& second = list[i + 1];
      pe.q1 = &second.rows[0][second.sb];
      pe.shift = second.width;
    } else {
      pe.q1 = none;
      pe.shift = 0;
    }
    pe.bits = first.width + pe.shift;
  }
  for (std::int32_t blk = 0; blk < blocks; ++blk) {
    const std::int32_t at = blk * subbands;
    for (std::int32_t i = 0; i < pair_count; ++i) {
      const pair_entry& pe = pairs[i];
      d((pe.q0[at] << pe.shift) | pe.q1[at], pe.bits);
    }
  }
  return d;
}

struct per_bit_putter {
  bit_writer& w;
  void operator()(std::uint32_t code, std::int32_t n) { put_bits(w, code, n); }
};

enum class sample_path : std::int32_t { none, direct, per_bit };

// Decides how a block of block_bits bits goes into the writer. The standard
// room check trades the area unless fill + 1024 bytes stay below its end; it
// is widened to the block's real size for blocks of more than 1024 bytes, so
// that direct writing never reaches the area's end. When even a fresh area is
// too small for the check, the block goes straight into the current area if
// it fits there, else through put_bits, which trades areas as they fill.
sample_path choose_sample_path(bit_writer& w, std::uint32_t block_bits) {
  if (w.failed != 0) {
    return sample_path::none;
  }
  const std::uint32_t pending = static_cast<std::uint32_t>(8 - w.bits_left);
  const std::uint32_t stored_bytes = (pending + block_bits) / 8;
  const std::uint32_t room = stored_bytes < sample_room_bytes ? sample_room_bytes : stored_bytes;
  if (room < w.area_size) {
    return reserve(w, room) == 0 ? sample_path::direct : sample_path::none;
  }
  if (w.area != nullptr && w.fill + stored_bytes < w.area_size) {
    return sample_path::direct;
  }
  return sample_path::per_bit;
}

direct_packer start_direct(const bit_writer& w) {
  const std::int32_t k = 8 - w.bits_left;
  return direct_packer{w.area + w.fill, w.acc, k};
}

void finish_direct(bit_writer& w, direct_packer& d) {
  d.flush_bytes();
  const std::uint8_t* const start = w.area + w.fill;
  const std::int32_t k0 = 8 - w.bits_left;
  const std::uint64_t stored = static_cast<std::uint64_t>(d.p - start);
  w.bits_written += 8 * stored + static_cast<std::uint64_t>(d.k) - static_cast<std::uint64_t>(k0);
  w.fill = static_cast<std::uint32_t>(d.p - w.area);
  w.bits_left = 8 - d.k;
  w.acc = static_cast<std::uint32_t>(d.a & 0xFFu);
}

}  // namespace

std::uint32_t header_word(const frame_header& h) {
  std::uint32_t word = 0xFFFu << 20;
  word |= field(h.id, 1) << 19;
  word |= field(4 - h.layer, 3) << 17;
  word |= (h.error_protection == 0 ? 1u : 0u) << 16;
  word |= field(h.bitrate_index, 15) << 12;
  word |= field(h.sampling_frequency, 3) << 10;
  word |= field(h.padding, 1) << 9;
  word |= field(h.private_bit, 1) << 8;
  word |= field(h.mode, 3) << 6;
  word |= field(h.mode_extension, 3) << 4;
  word |= field(h.copyright, 1) << 3;
  word |= field(h.original, 1) << 2;
  word |= field(h.emphasis, 3);
  return word;
}

void write_header(bit_writer& w, const frame_header& h) {
  w.put_header_word(w, header_word(h), &h);
}

namespace {

constexpr std::uint32_t crc_generator = 0x8005u;

// One bit into the register, most significant first.
void crc_step(std::uint32_t& r, std::uint32_t b) {
  const std::uint32_t carry = (r >> 15) & 1u;
  r <<= 1;
  if (carry != b) {
    r ^= crc_generator;
  }
}

// The register's change over four bits: entry j is what four zero bits
// make of a register whose top four bits are j and whose others are 0.
// Since the division is linear, four bits v move a register r to
// (r << 4) ^ table[((r >> 12) ^ v) & 15], up to the masking.
constexpr std::array<std::uint16_t, 16> crc_nibble_table = [] {
  std::array<std::uint16_t, 16> t{};
  for (std::uint32_t j = 0; j < 16; ++j) {
    std::uint32_t r = j << 12;
    for (int k = 0; k < 4; ++k) {
      const std::uint32_t carry = (r >> 15) & 1u;
      r = (r << 1) & 0xFFFFu;
      if (carry != 0) r ^= crc_generator;
    }
    t[j] = static_cast<std::uint16_t>(r);
  }
  return t;
}();

}  // namespace

void crc_feed(std::uint32_t& r, std::uint32_t x, std::int32_t n) {
  // Bits above 15 never reach bit 15, so the register is masked once at the
  // end. The leading n % 4 bits go one at a time, the rest four at a time.
  std::int32_t i = n;
  while (i % 4 != 0) {
    --i;
    crc_step(r, (x >> i) & 1u);
  }
  while (i > 0) {
    i -= 4;
    const std::uint32_t v = (x >> i) & 0xFu;
    r = (r << 4) ^ crc_nibble_table[((r >> 12) ^ v) & 0xFu];
  }
  r &= 0xFFFFu;
}

void layer1_crc(const coding_params& cp, const allocation_rows& allocation,
                std::uint32_t& crc_word) {
  std::uint32_t r = 0xFFFFu;
  crc_feed(r, header_word(*cp.header) & 0xFFFFu, 16);
  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    const std::int32_t nch = coded_channels(cp, sb);
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      crc_feed(r, allocation[ch][sb], 4);
    }
  }
  crc_word = r;
}

void layer2_crc(const coding_params& cp, const allocation_rows& allocation, const scfsi_rows& scfsi,
                std::uint32_t& crc_word) {
  std::uint32_t r = 0xFFFFu;
  crc_feed(r, header_word(*cp.header) & 0xFFFFu, 16);
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    const std::int32_t width = nbal(*cp.alloc_table, sb);
    const std::int32_t nch = coded_channels(cp, sb);
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      crc_feed(r, allocation[ch][sb], width);
    }
  }
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
      if (allocation[ch][sb] != 0) {
        crc_feed(r, scfsi[ch][sb], 2);
      }
    }
  }
  crc_word = r;
}

namespace {

// The n low bits of v (n from 1 to 16), as put_bits takes them.
std::uint32_t low_bits(std::uint32_t v, std::int32_t n) { return v & ((1u << n) - 1u); }

// Side-information fields of at most max_bits bits in all: fields(put)
// calls put(value, width) for each, masked, and returns put. They go
// straight into the current area when it holds every byte they could
// complete, else through put_bits. An area filled to its end is traded after
// the last byte, where put_bits trades it, so the bytes, the writer's
// pending bits and the stream calls are the same either way.
template <typename Fields>
void write_fields(bit_writer& w, std::uint32_t max_bits, Fields fields) {
  const std::uint32_t pending = static_cast<std::uint32_t>(8 - w.bits_left);
  if (w.failed == 0 && w.area != nullptr && w.fill + (pending + max_bits) / 8 <= w.area_size) {
    const std::uint32_t fill = w.fill;
    direct_packer d = fields(start_direct(w));
    finish_direct(w, d);
    if (w.fill != fill && w.fill >= w.area_size) {
      w.next_area(w);
    }
  } else {
    fields(per_bit_putter{w});
  }
}

}  // namespace

// The fields of both channels of a subband go as one.
void layer1_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp) {
  write_fields(w, 4 * max_channels * subbands, [&](auto put) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      const std::uint32_t a0 = low_bits(allocation[0][sb], 4);
      if (coded_channels(cp, sb) == 2) {
        put(a0 << 4 | low_bits(allocation[1][sb], 4), 8);
      } else {
        put(a0, 4);
      }
    }
    return put;
  });
}

void layer2_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp) {
  write_fields(w, 4 * max_channels * subbands, [&](auto put) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      const std::int32_t width = nbal(*cp.alloc_table, sb);
      const std::uint32_t a0 = low_bits(allocation[0][sb], width);
      if (coded_channels(cp, sb) == 2) {
        put(a0 << width | low_bits(allocation[1][sb], width), 2 * width);
      } else {
        put(a0, width);
      }
    }
    return put;
  });
}

// The scale factors of the subbands' coded channels, without a branch on
// which are coded: an uncoded one is put as no bits.
void layer1_write_scalefactors(bit_writer& w, const scalefactor_rows& sf,
                               const allocation_rows& allocation, const coding_params& cp) {
  write_fields(w, 6 * max_channels * subbands, [&](auto put) {
    for (std::int32_t sb = 0; sb < subbands; ++sb) {
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        const bool coded = allocation[ch][sb] != 0;
        put(coded ? low_bits(sf[ch][0][sb], 6) : 0u, coded ? 6 : 0);
      }
    }
    return put;
  });
}

// Both passes without a branch on which channels are coded (an uncoded one
// is put as no bits) or on the SCFSI code: the transmitted scale factors of
// a channel and subband go as one field, picked by the code.
void layer2_write_scalefactors(bit_writer& w, const allocation_rows& allocation,
                               const scfsi_rows& scfsi, const scalefactor_rows& sf,
                               const coding_params& cp) {
  write_fields(w, 2 * max_channels * subbands, [&](auto put) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        const bool coded = allocation[ch][sb] != 0;
        put(coded ? low_bits(scfsi[ch][sb], 2) : 0u, coded ? 2 : 0);
      }
    }
    return put;
  });
  // By SCFSI code: which of the three joined forms is sent, and its width.
  // Code 0 sends parts 0, 1 and 2; 1 and 3 parts 0 and 2; 2 part 0.
  static constexpr std::int32_t form[4] = {0, 1, 2, 1};
  static constexpr std::int32_t form_bits[4] = {18, 12, 6, 12};
  write_fields(w, 18 * max_channels * subbands, [&](auto put) {
    for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
      for (std::int32_t ch = 0; ch < cp.channels; ++ch) {
        const bool coded = allocation[ch][sb] != 0;
        // Codes other than 0 and 2 send two, as 1 and 3 do.
        const std::uint32_t code = scfsi[ch][sb] < 4 ? scfsi[ch][sb] : 1u;
        const std::uint32_t s0 = low_bits(sf[ch][0][sb], 6);
        const std::uint32_t s1 = low_bits(sf[ch][1][sb], 6);
        const std::uint32_t s2 = low_bits(sf[ch][2][sb], 6);
        const std::uint32_t forms[3] = {(s0 << 12) | (s1 << 6) | s2, (s0 << 6) | s2, s0};
        put(coded ? forms[form[code]] : 0u, coded ? form_bits[code] : 0);
      }
    }
    return put;
  });
}

std::uint32_t layer1_sample_block_bits(const allocation_rows& allocation, const coding_params& cp) {
  std::uint32_t per_block = 0;
  for (std::int32_t sb = 0; sb < subbands; ++sb) {
    const std::int32_t nch = coded_channels(cp, sb);
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      const std::uint32_t a = allocation[ch][sb];
      if (a != 0) {
        per_block += a + 1;
      }
    }
  }
  return per_block * static_cast<std::uint32_t>(blocks);
}

std::uint32_t layer2_sample_block_bits(const allocation_rows& allocation, const coding_params& cp) {
  const layer2_alloc_table& table = *cp.alloc_table;
  std::uint32_t per_triple = 0;
  for (std::int32_t sb = 0; sb < cp.sblimit; ++sb) {
    const std::int32_t nch = coded_channels(cp, sb);
    for (std::int32_t ch = 0; ch < nch; ++ch) {
      const std::uint32_t a = allocation[ch][sb];
      if (a != 0) {
        const alloc_entry& e = table[sb][a];
        per_triple += e.group == 3 ? 3 * e.bits : e.bits;
      }
    }
  }
  return per_triple * static_cast<std::uint32_t>(parts * blocks / 3);
}

void layer1_write_samples_per_bit(bit_writer& w, const sample_code_rows& codes,
                                  const allocation_rows& allocation, const coding_params& cp) {
  per_bit_putter put{w};
  layer1_codewords(codes, allocation, cp, put);
}

void layer2_write_samples_per_bit(bit_writer& w, const sample_code_rows& codes,
                                  const allocation_rows& allocation, const coding_params& cp) {
  per_bit_putter put{w};
  layer2_codewords(codes, allocation, cp, put);
}

void layer1_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp) {
  switch (choose_sample_path(w, layer1_sample_block_bits(allocation, cp))) {
    case sample_path::none:
      return;
    case sample_path::per_bit:
      layer1_write_samples_per_bit(w, codes, allocation, cp);
      return;
    case sample_path::direct: {
      direct_packer d = layer1_codewords_direct(codes, allocation, cp, start_direct(w));
      finish_direct(w, d);
      return;
    }
  }
}

void layer2_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp) {
  switch (choose_sample_path(w, layer2_sample_block_bits(allocation, cp))) {
    case sample_path::none:
      return;
    case sample_path::per_bit:
      layer2_write_samples_per_bit(w, codes, allocation, cp);
      return;
    case sample_path::direct: {
      direct_packer d = layer2_codewords_direct(codes, allocation, cp, start_direct(w));
      finish_direct(w, d);
      return;
    }
  }
}

}  // namespace mpaenc
