// SPDX-License-Identifier: BSD-2-Clause
// mpegOutAudioNew and mpegOutAudioFree: the instance record's one block, and
// the host services that the lookup supplies or the defaults stand in for.
#include <cstdint>
#include <cstdlib>
#include <new>

#include "api/validation.h"
#include "engine/encoder.h"
#include "mpaenc/mpaenc.h"

namespace mpaenc {
namespace {

// The record's size travels to the host's allocator as an unsigned 32-bit
// count.
static_assert(sizeof(mpeg_a_encoder) <= UINT32_MAX);

void* MPAENC_CALL standard_allocate(std::uint32_t size) { return std::malloc(size); }

void MPAENC_CALL standard_release(void* block) { std::free(block); }

// The function `lookup` gives for `name` as the type `F`, or null.
template <typename F>
F find_resource(resource_lookup lookup, const char* name) {
  if (lookup == nullptr) return nullptr;
  return reinterpret_cast<F>(lookup(name));
}

mpaenc_printf sink_or_silent(mpaenc_printf sink) { return sink != nullptr ? sink : &silent_sink; }

}  // namespace
}  // namespace mpaenc

extern "C" {

// A non-null lookup is asked, in this order, for "err_printf" (by the
// check), "malloc", then, once a block is had, "free", "err_printf",
// "prg_printf", "wrn_printf" and "inf_printf". Each absent resource takes its
// default: the standard malloc and free, or the silent sink.
MPAENC_API mpeg_a_encoder* MPAENC_CALL mpegOutAudioNew(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t /*unused_1*/, int32_t /*unused_2*/,
                                                       int32_t sample_rate) {
  const std::int32_t check = mpaenc::check_settings(
      settings, 0, sample_rate, MPAENC_CHECK_GENERAL_ONLY, mpaenc::find_error_sink(lookup));
  // Format rules are not applied here, so only a general failure refuses.
  if (settings == nullptr || check > mpaenc::last_format_code) return nullptr;

  mpaenc_allocator allocator =
      mpaenc::find_resource<mpaenc_allocator>(lookup, MPAENC_RESOURCE_MALLOC);
  if (allocator == nullptr) allocator = &mpaenc::standard_allocate;
  void* const block = allocator(static_cast<std::uint32_t>(sizeof(mpeg_a_encoder)));
  if (block == nullptr) return nullptr;

  mpaenc_deallocator deallocator =
      mpaenc::find_resource<mpaenc_deallocator>(lookup, MPAENC_RESOURCE_FREE);
  if (deallocator == nullptr) deallocator = &mpaenc::standard_release;

  // Every later access to the record would be misaligned in a block that
  // is not aligned for it: such a block goes straight back to the host's
  // deallocator and creation fails without a message, so the lookup has
  // then seen "err_printf", "malloc" and "free" only.
  if (reinterpret_cast<std::uintptr_t>(block) % alignof(mpeg_a_encoder) != 0) {
    deallocator(block);
    return nullptr;
  }

  // Starts the record's lifetime with every field zero.
  mpeg_a_encoder* const encoder = new (block) mpeg_a_encoder{};
  encoder->allocator = allocator;
  encoder->deallocator = deallocator;
  encoder->err_printf = mpaenc::sink_or_silent(
      mpaenc::find_resource<mpaenc_printf>(lookup, MPAENC_RESOURCE_ERR_PRINTF));
  encoder->prg_printf = mpaenc::sink_or_silent(
      mpaenc::find_resource<mpaenc_printf>(lookup, MPAENC_RESOURCE_PRG_PRINTF));
  encoder->wrn_printf = mpaenc::sink_or_silent(
      mpaenc::find_resource<mpaenc_printf>(lookup, MPAENC_RESOURCE_WRN_PRINTF));
  encoder->inf_printf = mpaenc::sink_or_silent(
      mpaenc::find_resource<mpaenc_printf>(lookup, MPAENC_RESOURCE_INF_PRINTF));
  encoder->settings = *settings;
  encoder->sample_rate = sample_rate;
  return encoder;
}

MPAENC_API void MPAENC_CALL mpegOutAudioFree(mpeg_a_encoder* encoder) {
  if (encoder == nullptr) return;
  encoder->deallocator(encoder);
}

}  // extern "C"
