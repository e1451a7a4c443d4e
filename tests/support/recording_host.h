// SPDX-License-Identifier: BSD-2-Clause
// A test host for the library's resource lookup: it records every name the
// library asks for, every message sent to each of the four sinks (format and
// formatted text), and every allocation and release, and it can leave out any
// resource or make the allocator fail.
//
//   mpaenc::test::recording_host host;           // current host of this thread
//   mpeg_a_encoder* enc = mpegOutAudioNew(host.lookup(), &settings, 0, 0, 48000);
//   ...
//   EXPECT_EQ(host.texts("err_printf"), (std::vector<std::string>{"A002:..."}));
//   EXPECT_EQ(host.allocations, 1);
//
// The library's lookup takes no user pointer, so the callbacks reach the host
// through a thread-local pointer: constructing a host makes it the current one
// of its thread, and destroying it restores the one before. Use one host at a
// time per thread, and call the library only while the host lives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "mpaenc/mpaenc.h"

namespace mpaenc::test {

// One message a sink received.
struct recorded_message {
  std::string sink;    // "err_printf", "prg_printf", "wrn_printf" or "inf_printf"
  std::string format;  // the format exactly as passed
  std::string text;    // the format applied to its values with vsnprintf
};

class recording_host {
 public:
  recording_host();
  ~recording_host();
  recording_host(const recording_host&) = delete;
  recording_host& operator=(const recording_host&) = delete;

  // The callback to hand to the library. It records the name, then returns
  // null for a left-out name or one it does not know, else the host's
  // function for it.
  [[nodiscard]] resource_lookup lookup() const;

  // Makes the lookup answer null for `name` (one of the six resource names).
  void leave_out(std::string_view name);
  // Makes the lookup answer null for every name: a lookup that supplies
  // nothing (yet still records the names asked for).
  void leave_out_all();
  // Makes the lookup answer again for `name`.
  void supply(std::string_view name);

  // The messages of one sink, in order, as formatted text.
  [[nodiscard]] std::vector<std::string> texts(std::string_view sink) const;
  // The messages of one sink, in order, as the formats passed.
  [[nodiscard]] std::vector<std::string> formats(std::string_view sink) const;
  // How often the lookup was asked for `name`.
  [[nodiscard]] int lookup_count(std::string_view name) const;

  // Forgets everything recorded so far (switches and counters of live blocks
  // stay).
  void clear_records();

  // Records, in order of arrival.
  std::vector<std::string> lookups;        // every name asked for
  std::vector<recorded_message> messages;  // every message of every sink

  // Allocator: each call counts and records the size asked for; unless
  // fail_allocations is set it returns a fresh block from std::malloc filled
  // with the byte 0xA5 (so a test can see what the library zero-fills), else
  // null.
  bool fail_allocations = false;
  int allocations = 0;
  std::vector<std::uint32_t> allocation_sizes;
  // Deallocator: each call counts and records the pointer, then releases the
  // block with std::free.
  int deallocations = 0;
  std::vector<void*> released_blocks;
  // Blocks allocated and not yet released.
  [[nodiscard]] std::size_t live_blocks() const { return live_.size(); }

  // The host functions themselves, for tests that build their own lookup.
  static void* MPAENC_CALL allocate(std::uint32_t size);
  static void MPAENC_CALL release(void* block);

  // The current host of this thread; null when none lives.
  [[nodiscard]] static recording_host* current();

 private:
  friend struct host_access;
  std::vector<std::string> left_out_;
  std::vector<void*> live_;
  recording_host* previous_;
};

}  // namespace mpaenc::test
