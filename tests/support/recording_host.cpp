// SPDX-License-Identifier: BSD-2-Clause
// The recording test host: its lookup, sinks, allocator and deallocator.
#include "support/recording_host.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace mpaenc::test {
namespace {

// Gives the library a name lookup that answers with plain functions, and logs what passes through
// them. lookup_resource notes each name, checks the left-out list and returns a sink, allocate or
// release, which then write to the public records. These functions read this pointer anew at every
// call, so a record goes to the host current at that moment, not to the one whose lookup() was
// used. Constructor and destructor treat the pointer as a stack, so nested hosts must end in
// reverse order of creation.
thread_local recording_host* current_host = nullptr;

// Formats `format` with `args` as printf would.
std::string format_text(const char* format, va_list args) {
  // The measuring call consumes args, so the writing call needs a copy taken beforehand.
  va_list again;
  va_copy(again, args);
  // With a null buffer and size 0 this only measures: the result excludes the terminating null and
  // is negative on an encoding error. Zero and negative results both give an empty text.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  std::string text;
  if (length > 0) {
    // vsnprintf also writes a terminating null, so the buffer is one larger and then cut back:
    // "%d" with 1152 gives length 4, size 5, then 4 again.
    text.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return text;
}

void record_message(const char* sink, const char* format, va_list args) {
  recording_host* host = current_host;
  if (host == nullptr) return;
  host->messages.push_back({sink, format, format_text(format, args)});
}

// Variadic arguments cannot be passed on as such, so each sink opens a va_list and hands it over
// with its own name, the key that texts() and formats() filter by.
int MPAENC_CALL err_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_message("err_printf", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL prg_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_message("prg_printf", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL wrn_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_message("wrn_printf", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL inf_sink(const char* format, ...) {
  va_list args;
  va_start(args, format);
  record_message("inf_printf", format, args);
  va_end(args);
  return 0;
}

}  // namespace

// Opens the private lists to lookup_resource, which has internal linkage and so cannot be named as
// a friend in the header.
struct host_access {
  static bool is_left_out(const recording_host& host, std::string_view name) {
    return std::find(host.left_out_.begin(), host.left_out_.end(), name) != host.left_out_.end();
  }
  static std::vector<void*>& live(recording_host& host) { return host.live_; }
};

namespace {

mpaenc_function MPAENC_CALL lookup_resource(const char* name) {
  recording_host* host = current_host;
  if (host == nullptr || name == nullptr) return nullptr;
  host->lookups.emplace_back(name);
  if (host_access::is_left_out(*host, name)) return nullptr;
  const std::string_view n = name;
  if (n == MPAENC_RESOURCE_MALLOC) {
    // Every answer is cast to one generic function type; the caller must cast it back to the real
    // signature before calling.
    return reinterpret_cast<mpaenc_function>(&recording_host::allocate);
  }
  if (n == MPAENC_RESOURCE_FREE) return reinterpret_cast<mpaenc_function>(&recording_host::release);
  if (n == MPAENC_RESOURCE_ERR_PRINTF) return reinterpret_cast<mpaenc_function>(&err_sink);
  if (n == MPAENC_RESOURCE_PRG_PRINTF) return reinterpret_cast<mpaenc_function>(&prg_sink);
  if (n == MPAENC_RESOURCE_WRN_PRINTF) return reinterpret_cast<mpaenc_function>(&wrn_sink);
  if (n == MPAENC_RESOURCE_INF_PRINTF) return reinterpret_cast<mpaenc_function>(&inf_sink);
  return nullptr;
}

}  // namespace

// previous_ must take the old pointer before the body overwrites it.
recording_host::recording_host() : previous_(current_host) { current_host = this; }

recording_host::~recording_host() { current_host = previous_; }

resource_lookup recording_host::lookup() const { return &lookup_resource; }

recording_host* recording_host::current() { return current_host; }

void recording_host::leave_out(std::string_view name) {
  // Keeps each name in the list at most once.
  if (!host_access::is_left_out(*this, name)) left_out_.emplace_back(name);
}

void recording_host::leave_out_all() {
  for (const char* name :
       {MPAENC_RESOURCE_MALLOC, MPAENC_RESOURCE_FREE, MPAENC_RESOURCE_ERR_PRINTF,
        MPAENC_RESOURCE_PRG_PRINTF, MPAENC_RESOURCE_WRN_PRINTF, MPAENC_RESOURCE_INF_PRINTF}) {
    leave_out(name);
  }
}

void recording_host::supply(std::string_view name) {
  left_out_.erase(std::remove(left_out_.begin(), left_out_.end(), name), left_out_.end());
}

std::vector<std::string> recording_host::texts(std::string_view sink) const {
  std::vector<std::string> out;
  for (const recorded_message& m : messages) {
    if (m.sink == sink) out.push_back(m.text);
  }
  return out;
}

std::vector<std::string> recording_host::formats(std::string_view sink) const {
  std::vector<std::string> out;
  for (const recorded_message& m : messages) {
    if (m.sink == sink) out.push_back(m.format);
  }
  return out;
}

int recording_host::lookup_count(std::string_view name) const {
  return static_cast<int>(std::count(lookups.begin(), lookups.end(), name));
}

// left_out_, live_ and fail_allocations are kept. A block allocated before the clearing and
// released after it gives allocations 0 and deallocations 1, while live_blocks() still drops
// correctly.
void recording_host::clear_records() {
  lookups.clear();
  messages.clear();
  allocations = 0;
  allocation_sizes.clear();
  deallocations = 0;
  released_blocks.clear();
}

void* MPAENC_CALL recording_host::allocate(std::uint32_t size) {
  recording_host* host = current_host;
  if (host != nullptr) {
    // Counted before the failure switch, so refused requests appear in the records too.
    ++host->allocations;
    host->allocation_sizes.push_back(size);
    if (host->fail_allocations) return nullptr;
  }
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, 0xA5, size);
  // Without a current host the block is still handed out, only untracked.
  if (host != nullptr) host->live_.push_back(block);
  return block;
}

void MPAENC_CALL recording_host::release(void* block) {
  recording_host* host = current_host;
  if (host != nullptr) {
    ++host->deallocations;
    // A null pointer is counted and recorded too; std::free ignores it.
    host->released_blocks.push_back(block);
    std::vector<void*>& live = host_access::live(*host);
    // Only the current host's list is searched, so a block should be released under the host that
    // allocated it.
    live.erase(std::remove(live.begin(), live.end(), block), live.end());
  }
  std::free(block);
}

}  // namespace mpaenc::test
