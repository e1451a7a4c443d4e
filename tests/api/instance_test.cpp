// SPDX-License-Identifier: BSD-2-Clause
// mpegOutAudioNew and mpegOutAudioFree through a recording host: the names
// asked for and their order, the one allocation and the one release, the
// record's initial content, and every way creation is refused.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/settings_builder.h"
#include "engine/encoder.h"
#include "mpaenc/mpaenc.h"
#include "support/recording_host.h"

namespace {

using mpaenc::test::preset_settings;
using mpaenc::test::recording_host;
using texts = std::vector<std::string>;

// err_printf stands twice because New fetches it before it checks the settings, so that a refusal
// can be reported, and asks again after free. The tests of early exits expect a prefix of this
// list: one name after a refusal, two after a failed allocation, three after a misaligned block.
const texts kFullLookupOrder = {"err_printf", "malloc",     "free",      "err_printf",
                                "prg_printf", "wrn_printf", "inf_printf"};

// Fetches the pointer the host gives for a name, so that a test can compare it with the one stored
// in the record. The cast is unchecked: F must be the function's real type.
template <typename F>
F host_function(recording_host& host, const char* name) {
  const F f = reinterpret_cast<F>(host.lookup()(name));
  host.lookups.pop_back();  // this lookup is the test's, not the library's
  return f;
}

// True when every byte of the record after the fields New sets is zero.
bool rest_is_zero(const mpeg_a_encoder* encoder) {
  // Reading through unsigned char is allowed for an object of any type and takes in padding too,
  // so New has to clear the block as raw memory; setting the fields one by one would not be
  // enough.
  const auto* bytes = reinterpret_cast<const unsigned char*>(encoder);
  // The scan starts at writer, so it relies on the record's layout: a field placed ahead of writer
  // drops out of this check and needs an expectation of its own.
  for (std::size_t i = offsetof(mpeg_a_encoder, writer); i < sizeof(mpeg_a_encoder); ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

TEST(New, AsksForEveryResourceInOrderAndAllocatesOnce) {
  recording_host host;
  const mpeg_a_settings s = preset_settings(0).mode(1).psy_model(1).bitrate_code(14).crc_state(1);
  // 77 and -5 are passed through the third and fourth parameters to show that such values neither
  // stop creation nor cause a message.
  mpeg_a_encoder* encoder = mpegOutAudioNew(host.lookup(), &s, 77, -5, 32000);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(host.lookups, kFullLookupOrder);
  EXPECT_EQ(host.allocations, 1);
  EXPECT_EQ(host.allocation_sizes, std::vector<std::uint32_t>{sizeof(mpeg_a_encoder)});
  EXPECT_EQ(host.deallocations, 0);
  EXPECT_TRUE(host.messages.empty());

  EXPECT_EQ(encoder->allocator, &recording_host::allocate);
  EXPECT_EQ(encoder->deallocator, &recording_host::release);
  // Each of these four calls adds a lookup and removes it again, which is why the size check after
  // Free still finds seven names.
  EXPECT_EQ(encoder->err_printf, host_function<mpaenc_printf>(host, "err_printf"));
  EXPECT_EQ(encoder->prg_printf, host_function<mpaenc_printf>(host, "prg_printf"));
  EXPECT_EQ(encoder->wrn_printf, host_function<mpaenc_printf>(host, "wrn_printf"));
  EXPECT_EQ(encoder->inf_printf, host_function<mpaenc_printf>(host, "inf_printf"));
  EXPECT_EQ(encoder->settings.mode, 1);
  EXPECT_EQ(encoder->settings.layer, 2);
  EXPECT_EQ(encoder->settings.psy_model, 1);
  EXPECT_EQ(encoder->settings.bitrate_code, 14);
  EXPECT_EQ(encoder->settings.crc_state, 1);
  EXPECT_EQ(encoder->sample_rate, 32000);
  // The host's allocator hands out 0xA5 bytes: everything else starts at zero.
  EXPECT_TRUE(rest_is_zero(encoder));

  mpegOutAudioFree(encoder);
  EXPECT_EQ(host.deallocations, 1);
  EXPECT_EQ(host.released_blocks, std::vector<void*>{encoder});
  EXPECT_EQ(host.live_blocks(), 0u);
  EXPECT_EQ(host.lookups.size(), kFullLookupOrder.size());  // Free looks nothing up
}

TEST(New, CopiesTheSettings) {
  recording_host host;
  mpeg_a_settings s =
      preset_settings(10).mode(3).emphasis(3).private_bit(1).copyright(1).original(1);
  // Taken before the call, as the reference for the comparisons below once s has been changed.
  const mpeg_a_settings copy = s;
  mpeg_a_encoder* encoder = mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100);
  ASSERT_NE(encoder, nullptr);
  s.mode = 0;  // later changes to the host's record do not reach the instance
  s.bitrate_code = 1;
  // Only mode and bitrate_code are altered in s, so those two comparisons show independence from
  // the host's record; the other seven show that the copy is complete.
  const mpeg_a_settings& kept = encoder->settings;
  EXPECT_EQ(kept.mode, copy.mode);
  EXPECT_EQ(kept.layer, copy.layer);
  EXPECT_EQ(kept.psy_model, copy.psy_model);
  EXPECT_EQ(kept.bitrate_code, copy.bitrate_code);
  EXPECT_EQ(kept.emphasis, copy.emphasis);
  EXPECT_EQ(kept.private_bit, copy.private_bit);
  EXPECT_EQ(kept.crc_state, copy.crc_state);
  EXPECT_EQ(kept.copyright, copy.copyright);
  EXPECT_EQ(kept.original, copy.original);
  mpegOutAudioFree(encoder);
}

TEST(New, NullLookupUsesStandardMemoryAndSilentSinks) {
  recording_host host;  // only to see that nothing reaches it
  const mpeg_a_settings s = preset_settings(0);
  mpeg_a_encoder* encoder = mpegOutAudioNew(nullptr, &s, 0, 0, 48000);
  ASSERT_NE(encoder, nullptr);
  EXPECT_NE(encoder->allocator, nullptr);
  EXPECT_NE(encoder->allocator, &recording_host::allocate);
  EXPECT_NE(encoder->deallocator, nullptr);
  EXPECT_NE(encoder->deallocator, &recording_host::release);
  for (mpaenc_printf sink :
       {encoder->err_printf, encoder->prg_printf, encoder->wrn_printf, encoder->inf_printf}) {
    // A sink is never null, even with no lookup, so callers can print without a test. The silent
    // one takes variable arguments and returns 0.
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink("Sent %ld bits = %ld slots plus %ld\n", 1L, 2L, 3L), 0);
  }
  EXPECT_EQ(encoder->sample_rate, 48000);
  EXPECT_TRUE(rest_is_zero(encoder));
  mpegOutAudioFree(encoder);  // standard free: the sanitizer build checks the pairing
  EXPECT_EQ(host.allocations + host.deallocations, 0);
  EXPECT_TRUE(host.lookups.empty());
  EXPECT_TRUE(host.messages.empty());
}

TEST(New, LookupWithOnlyAnErrorSink) {
  recording_host host;
  host.leave_out_all();
  host.supply("err_printf");
  const mpeg_a_settings s = preset_settings(0);
  mpeg_a_encoder* encoder = mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(host.lookups, kFullLookupOrder);  // every name is still asked for
  EXPECT_EQ(host.allocations, 0);             // the standard malloc stood in
  EXPECT_EQ(encoder->err_printf, host_function<mpaenc_printf>(host, "err_printf"));
  // The three missing sinks share one silent function, so comparing pointers is enough to show
  // that each fell back.
  const mpaenc_printf silent = encoder->inf_printf;
  EXPECT_NE(silent, nullptr);
  EXPECT_EQ(encoder->prg_printf, silent);
  EXPECT_EQ(encoder->wrn_printf, silent);
  encoder->inf_printf("Avg slots/frame = %.3f; b/smp = %.2f; br = %.3f kbps.", 1.0, 2.0, 3.0);
  encoder->err_printf("A002:Could not write to audio file");
  EXPECT_EQ(host.texts("err_printf"), texts{"A002:Could not write to audio file"});
  // The inf_printf text went to the silent sink; a count of 1 proves that only the err_printf call
  // reached the host.
  EXPECT_EQ(host.messages.size(), 1u);
  mpegOutAudioFree(encoder);
  // free was left out as well, so the block from the standard malloc goes back through the
  // standard free and the host sees no release.
  EXPECT_EQ(host.deallocations, 0);
}

TEST(New, AbsentAllocatorFallsBackToMalloc) {
  recording_host host;
  // Only malloc is withheld. Allocator and deallocator are resolved separately, so a block from
  // the standard malloc is handed to the host's release.
  host.leave_out("malloc");
  const mpeg_a_settings s = preset_settings(0);
  mpeg_a_encoder* encoder = mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100);
  ASSERT_NE(encoder, nullptr);
  EXPECT_EQ(host.lookups, kFullLookupOrder);
  EXPECT_EQ(host.allocations, 0);
  EXPECT_NE(encoder->allocator, nullptr);
  EXPECT_EQ(encoder->deallocator, &recording_host::release);  // std::free inside
  mpegOutAudioFree(encoder);
  EXPECT_EQ(host.deallocations, 1);
}

TEST(New, FailedAllocationGivesNullWithoutMessage) {
  recording_host host;
  host.fail_allocations = true;
  const mpeg_a_settings s = preset_settings(0);
  EXPECT_EQ(mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100), nullptr);
  // New stops right after malloc: free and the sinks are looked up only once a block exists. The
  // parentheses keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(host.lookups, (texts{"err_printf", "malloc"}));
  // The host counts the attempt even though it yields nothing, so 1 also shows that New does not
  // retry.
  EXPECT_EQ(host.allocations, 1);
  EXPECT_EQ(host.deallocations, 0);
  EXPECT_TRUE(host.messages.empty());
}

// One refused call: name labels a failing row, and messages is the complete list expected at
// err_printf, so an extra message fails too.
struct refusal_row {
  const char* name;
  mpeg_a_settings settings;
  std::int32_t rate;
  texts messages;
};

TEST(New, RefusesSettingsThatBreakAGeneralRule) {
  const refusal_row rows[] = {
      {"mode 4",
       preset_settings(0).mode(4),
       44100,
       {"A022:Invalid audio mode (4), range is 0 .. 3"}},
      {"rate 22050",
       preset_settings(0),
       22050,
       {"A021:Invalid audio sample rate (22050), should be 32000, 44100 or 48000"}},
      {"layer 2 stereo code 5",
       preset_settings(0).bitrate_code(5),
       48000,
       {"A025:Invalid audio bitrate code (5), range is 6 .. 14"}},
      {"original 2",
       preset_settings(0).original(2),
       32000,
       {"A030:Invalid audio original setting (2), range is 0 .. 1"}},
  };
  for (const refusal_row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh host for each row, so that lookups and messages start empty and the exact
    // comparisons hold.
    recording_host host;
    EXPECT_EQ(mpegOutAudioNew(host.lookup(), &row.settings, 0, 0, row.rate), nullptr);
    EXPECT_EQ(host.texts("err_printf"), row.messages);  // first failure only
    // The settings are checked before malloc is even looked up, so a refusal has no block to give
    // back.
    EXPECT_EQ(host.lookups, texts{"err_printf"});
    EXPECT_EQ(host.allocations, 0);
  }
}

TEST(New, NullSettingsGivesA031AndNull) {
  recording_host host;
  EXPECT_EQ(mpegOutAudioNew(host.lookup(), nullptr, 0, 0, 44100), nullptr);
  EXPECT_EQ(host.texts("err_printf"), texts{"A031:Invalid mpeg_a_settings parameter"});
  EXPECT_EQ(host.lookups, texts{"err_printf"});
  EXPECT_EQ(host.allocations, 0);
  // With neither settings nor lookup there is no host sink for the error, and the call must still
  // return null.
  EXPECT_EQ(mpegOutAudioNew(nullptr, nullptr, 0, 0, 44100), nullptr);
}

TEST(New, AppliesNoFormatRules) {
  recording_host host;
  // Layer I at 48000 Hz breaks two VCD rules but no general rule.
  const mpeg_a_settings s = preset_settings(1).layer(1);
  // Confirms first that the format check objects to this combination; otherwise New accepting it
  // would prove nothing. The null lookup keeps that check's output away from the host, so the
  // empty message list below speaks for New alone.
  ASSERT_EQ(mpegOutAudioChkSettings(nullptr, &s, 1, 48000, 0), 0x200);
  mpeg_a_encoder* encoder = mpegOutAudioNew(host.lookup(), &s, 1, 1, 48000);
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(host.messages.empty());
  mpegOutAudioFree(encoder);
}

TEST(New, SeparateInstancesHaveSeparateBlocks) {
  recording_host host;
  const mpeg_a_settings s = preset_settings(0);
  mpeg_a_encoder* a = mpegOutAudioNew(host.lookup(), &s, 0, 0, 44100);
  mpeg_a_encoder* b = mpegOutAudioNew(host.lookup(), &s, 0, 0, 48000);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(a->sample_rate, 44100);
  EXPECT_EQ(b->sample_rate, 48000);
  EXPECT_EQ(host.allocations, 2);
  // Released in the opposite order to creation, and released_blocks must show b before a: each
  // Free returns its own block and leaves the other instance usable.
  mpegOutAudioFree(b);
  mpegOutAudioFree(a);
  EXPECT_EQ(host.released_blocks, (std::vector<void*>{b, a}));
  EXPECT_EQ(host.live_blocks(), 0u);
}

// An allocator that hands out blocks one byte past a malloc'ed address, and
// the deallocator that takes them back.
int misaligned_releases = 0;
// The latest address handed out, kept for comparison on release. There is one slot, so only one
// such block can be outstanding at a time.
void* misaligned_block = nullptr;

void* MPAENC_CALL misaligned_allocate(std::uint32_t size) {
  // malloc aligns for ordinary types, so one byte further on is an odd address. The extra byte
  // keeps the full size usable: 100 requested means 101 allocated, with offsets 1 to 100 handed
  // out. Widening to size_t before adding 1 avoids wrapping at the 32-bit maximum.
  auto* raw = static_cast<unsigned char*>(std::malloc(std::size_t{size} + 1));
  misaligned_block = raw + 1;
  return misaligned_block;
}

// Expects exactly the pointer that was handed out, then steps back one byte, because std::free
// accepts only the address malloc returned.
void MPAENC_CALL misaligned_release(void* block) {
  ++misaligned_releases;
  EXPECT_EQ(block, misaligned_block);
  std::free(static_cast<unsigned char*>(block) - 1);
}

mpaenc_function MPAENC_CALL misaligning_lookup(const char* name) {
  // A plain function pointer carries no state, so the host is reached through current(); a
  // recording_host must be alive during the call.
  recording_host* host = recording_host::current();
  const mpaenc_function answer = host->lookup()(name);  // records the name
  const std::string n = name;
  if (n == "malloc") return reinterpret_cast<mpaenc_function>(&misaligned_allocate);
  if (n == "free") return reinterpret_cast<mpaenc_function>(&misaligned_release);
  return answer;
}

TEST(New, HandsBackABlockNotAlignedForTheRecord) {
  // With an alignment of 1 no address could be misaligned, and the test would lose its meaning.
  static_assert(alignof(mpeg_a_encoder) > 1);
  recording_host host;
  // The counter is a global and outlives a single run, so it is reset for repeated runs in one
  // process.
  misaligned_releases = 0;
  const mpeg_a_settings s = preset_settings(0);
  EXPECT_EQ(mpegOutAudioNew(&misaligning_lookup, &s, 0, 0, 44100), nullptr);
  EXPECT_EQ(misaligned_releases, 1);
  // free has to be looked up before the block is rejected, since the rejected block is returned
  // through it. The sinks after it are not reached.
  EXPECT_EQ(host.lookups, (texts{"err_printf", "malloc", "free"}));
  EXPECT_TRUE(host.messages.empty());
}

TEST(Free, NullDoesNothing) {
  recording_host host;
  mpegOutAudioFree(nullptr);
  EXPECT_EQ(host.deallocations, 0);
  EXPECT_TRUE(host.lookups.empty());
}

}  // namespace
