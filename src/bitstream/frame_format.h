// Frame layout of both layers: header word, CRC, side information and the
// sample block.
#pragma once

#include <cstdint>

#include "alloc/coding_params.h"
#include "bitstream/bit_writer.h"
#include "common/frame_arrays.h"

namespace mpaenc {

std::uint32_t header_word(const frame_header& h);
void write_header(bit_writer& w, const frame_header& h);

// Feeds the n low bits of x into the CRC register r, most significant first.
void crc_feed(std::uint32_t& r, std::uint32_t x, std::int32_t n);
void layer1_crc(const coding_params& cp, const allocation_rows& allocation,
                std::uint32_t& crc_word);
void layer2_crc(const coding_params& cp, const allocation_rows& allocation, const scfsi_rows& scfsi,
                std::uint32_t& crc_word);

void layer1_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp);
void layer2_write_allocation(bit_writer& w, const allocation_rows& allocation,
                             const coding_params& cp);
void layer1_write_scalefactors(bit_writer& w, const scalefactor_rows& sf,
                               const allocation_rows& allocation, const coding_params& cp);
void layer2_write_scalefactors(bit_writer& w, const allocation_rows& allocation,
                               const scfsi_rows& scfsi, const scalefactor_rows& sf,
                               const coding_params& cp);
void layer1_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp);
void layer2_write_samples(bit_writer& w, const sample_code_rows& codes,
                          const allocation_rows& allocation, const coding_params& cp);

}  // namespace mpaenc
