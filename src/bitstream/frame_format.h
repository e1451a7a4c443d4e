// SPDX-License-Identifier: BSD-2-Clause
// Frame layout of both layers (ISO/IEC 11172-3): header word, CRC-16, side
// information and the sample block. Every field goes through the bit writer;
// none of these functions checks or fails (a failed stream drops the bytes).
//
// Loops over side information run subband-major. Below cp.bound every
// channel is handled; from cp.bound on channel 0 carries the allocation and
// the samples for both channels, while SCFSI codes and scale factors stay
// per channel.
#pragma once

#include <cstdint>

#include "alloc/coding_params.h"
#include "bitstream/bit_writer.h"
#include "common/frame_arrays.h"

namespace mpaenc {

// The 32-bit header word built from h: syncword 0xFFF, ID, layer code
// (4 - layer) & 3, protection bit (1 without CRC), bitrate index, sampling
// frequency, padding, private, mode, mode extension, copyright, original,
// emphasis, each masked to its width.
std::uint32_t header_word(const frame_header& h);
// Writes the header word through the writer's put_header_word slot, which
// aligns, reports h to the stream and stores the word big-endian.
void write_header(bit_writer& w, const frame_header& h);

// Feeds the n low bits of x into the CRC register r, most significant first:
// generator 0x8005, result masked to 16 bits.
void crc_feed(std::uint32_t& r, std::uint32_t x, std::int32_t n);
// The CRC-16 of a frame (register preset 0xFFFF): the header word's low 16
// bits taken from *cp.header, then every allocation field (Layer II: then
// every SCFSI field) in the order and width in which it is written.
void layer1_crc(const coding_params& cp, const allocation_rows& allocation,
                std::uint32_t& crc_word);
void layer2_crc(const coding_params& cp, const allocation_rows& allocation, const scfsi_rows& scfsi,
                std::uint32_t& crc_word);

// The side-information writers below store straight into the current area
// when it holds every byte their fields could complete, else they go through
// put_bits; the bits, the writer's state (up to acc's bits above the pending
// ones) and the stream calls are the same either way. Fields are masked to
// their widths.
//
// Layer I: 4-bit allocation fields of subbands 0 to 31.
void layer1_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp);
// Layer II: nbal-bit allocation fields of subbands 0 to cp.sblimit - 1, nbal
// read from entry 0 of each subband of *cp.alloc_table.
void layer2_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp);
// Layer I: the 6-bit scale factor sf[c][0][s] of every channel where
// allocation[c][s] != 0.
void layer1_write_scalefactors(bit_writer& w, const scalefactor_rows& sf,
                               const allocation_rows& allocation, const coding_params& cp);
// Layer II: the 2-bit SCFSI codes, then the scale factors by code: 0 parts
// 0, 1, 2; 1 and 3 parts 0 and 2; 2 part 0; only where allocation[c][s] != 0.
void layer2_write_scalefactors(bit_writer& w, const allocation_rows& allocation,
                               const scfsi_rows& scfsi, const scalefactor_rows& sf,
                               const coding_params& cp);

// The sample block, packed straight into the writer's area after one room
// check (at least 1024 bytes, more for a larger block). When the areas are
// too small for that check, the block still goes straight in if the current
// area has room for it, else through put_bits; the bits are the same either
// way. In the failed state nothing is written and the writer is unchanged.
// Codes are not masked: each must fit its width.
void layer1_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp);
void layer2_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp);

// The same sample blocks through put_bits, one codeword at a time.
void layer1_write_samples_per_bit(bit_writer& w, const sample_code_rows& codes,
                                  const allocation_rows& allocation, const coding_params& cp);
void layer2_write_samples_per_bit(bit_writer& w, const sample_code_rows& codes,
                                  const allocation_rows& allocation, const coding_params& cp);

// Bits of a frame's sample block.
std::uint32_t layer1_sample_block_bits(const allocation_rows& allocation, const coding_params& cp);
std::uint32_t layer2_sample_block_bits(const allocation_rows& allocation, const coding_params& cp);

}  // namespace mpaenc
