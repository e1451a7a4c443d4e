// SPDX-License-Identifier: BSD-2-Clause
// Standard error for the command-line encoder: locked whole lines, the
// progress line, and the library's message sinks.
#include "cli_console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "cli_io.h"

namespace mpaenc_cli {
namespace {

// Builds each message as a complete string and sends it to standard error under one mutex, so
// lines from parallel workers do not mix. The library reaches it through console_lookup, which
// hands out the sinks; a sink checks the verbosity, and library_line then formats the text, adds
// the calling thread's label and the option behind a coded message, and either stores the line in
// that thread's capture vector or passes it to console_line. Level and progress flags are shared
// under the lock, label and capture are per thread, and the typed options are read without a lock,
// so they must be set before workers start.
struct console_state {
  std::mutex lock;
  verbosity level = verbosity::normal;
  bool progress = false;
  // True while a progress text without a newline is on the screen; console_line reads it to know
  // whether that text must be erased first.
  bool progress_shown = false;
};

// A function-local static is built on first use, and C++ makes that initialization thread-safe.
console_state& state() {
  static console_state s;
  return s;
}

thread_local const std::string* current_label = nullptr;
thread_local std::vector<std::string>* current_capture = nullptr;

// The options as the user typed them, by what they set; set before any
// worker starts and read-only after.
const std::map<std::string, std::string>* typed_options = nullptr;

// What each coded settings message of the library is about.
struct message_cause {
  const char* key;
  const char* codes;
};
constexpr message_cause message_causes[] = {
    {"layer", "A003 A007 A013 A023 A032 A035 A040 A044"},
    {"mode", "A004 A018 A022"},
    {"bitrate", "A005 A010 A011 A017 A019 A025 A039 A043 A048"},
    {"rate", "A006 A012 A020 A021 A038 A047"},
    {"crc", "A008 A014 A028 A033 A036 A041 A045"},
    {"emphasis", "A009 A015 A026 A034 A037 A042 A046"},
    {"private", "A016 A027"},
    {"psy", "A024"},
};

// " (--bitrate 256)" for a message that an option the user typed caused.
std::string cause_of(const std::string& text) {
  // Only texts that begin like "A017:" qualify. For that one the code "A017" is found in the
  // "bitrate" row, and if the map holds "--bitrate 256" under that key the result is " (--bitrate
  // 256)"; without an entry it is empty.
  if (typed_options == nullptr || text.size() < 5 || text[0] != 'A' || text[4] != ':') return {};
  const std::string code = text.substr(0, 4);
  for (const message_cause& c : message_causes) {
    if (std::string(c.codes).find(code) == std::string::npos) continue;
    const auto it = typed_options->find(c.key);
    return it != typed_options->end() ? " (" + it->second + ")" : std::string();
  }
  return {};
}

// Nothing sensible is left to do when standard error itself fails.
void write_all(const std::string& text) {
  static_cast<void>(write_fully(STDERR_FILENO, text.data(), text.size()));
}

// Formats a library message; the library hands over the format and its
// values, exactly as printf would take them.
std::string format_message(const char* format, std::va_list args) {
  std::va_list copy;
  // The first vsnprintf uses up the list it is given, so it gets the copy and args stays fresh for
  // a second pass.
  va_copy(copy, args);
  char small[512];
  const int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return format;
  // n leaves out the terminating null: 511 characters still fit in small, while 512 need the heap
  // buffer of 513.
  if (static_cast<std::size_t>(n) < sizeof small)
    return std::string(small, static_cast<std::size_t>(n));
  std::vector<char> big(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), static_cast<std::size_t>(n));
}

void library_line(const char* kind, const char* format, std::va_list args) {
  std::string text = format_message(format, args);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  std::string line = "mpaenc: ";
  if (current_label != nullptr) line += *current_label + ": ";
  line += kind;
  line += ": ";
  line += text;
  // The cause is looked up in the bare text, since the code has to stand at its start; in the
  // assembled line the prefix would hide it.
  line += cause_of(text);
  // A captured line skips console_line, so it takes no lock and leaves the progress line alone.
  if (current_capture != nullptr) {
    current_capture->push_back(std::move(line));
    return;
  }
  console_line(line);
}

// Errors have no verbosity check, unlike the other three sinks.
int MPAENC_CALL err_sink(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  library_line("error", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL wrn_sink(const char* format, ...) {
  // This returns before va_start, so no list is left open. console_verbosity has released the
  // mutex by the time console_line takes it again, which matters because std::mutex is not
  // recursive.
  if (console_verbosity() == verbosity::quiet) return 0;
  std::va_list args;
  va_start(args, format);
  library_line("warning", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL inf_sink(const char* format, ...) {
  if (console_verbosity() != verbosity::verbose) return 0;
  std::va_list args;
  va_start(args, format);
  library_line("info", format, args);
  va_end(args);
  return 0;
}

int MPAENC_CALL prg_sink(const char* format, ...) {
  if (console_verbosity() != verbosity::verbose) return 0;
  std::va_list args;
  va_start(args, format);
  library_line("progress", format, args);
  va_end(args);
  return 0;
}

}  // namespace

void console_configure(verbosity level, bool progress) {
  console_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.level = level;
  s.progress = progress;
}

verbosity console_verbosity() {
  console_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.level;
}

bool console_progress_enabled() {
  console_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.progress;
}

void console_line(const std::string& text) {
  console_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  std::string out;
  // The erase sequence and the line go out in one write_all call. The progress text is not redrawn
  // here; it returns with the next console_progress call.
  if (s.progress_shown) {
    out = "\r\033[K";
    s.progress_shown = false;
  }
  out += text;
  out += '\n';
  write_all(out);
}

void console_error(const std::string& text) { console_line("mpaenc: " + text); }

void console_note(const std::string& text) {
  if (console_verbosity() == verbosity::quiet) return;
  console_line("mpaenc: " + text);
}

void console_progress(const std::string& text) {
  console_state& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (!s.progress) return;
  if (text.empty()) {
    // The erase is written only if something is shown, so repeated clearing produces no output.
    if (s.progress_shown) write_all("\r\033[K");
    s.progress_shown = false;
    return;
  }
  write_all("\r\033[K" + text);
  s.progress_shown = true;
}

void console_set_label(const std::string* label) { current_label = label; }

void console_set_typed_options(const std::map<std::string, std::string>* typed) {
  typed_options = typed;
}
void console_capture_library(std::vector<std::string>* lines) { current_capture = lines; }

mpaenc_function MPAENC_CALL console_lookup(const char* name) {
  const std::string n = name;
  // The sinks are variadic; the library casts the pointer back to
  // mpaenc_printf before it calls it.
  if (n == MPAENC_RESOURCE_ERR_PRINTF) return reinterpret_cast<mpaenc_function>(&err_sink);
  if (n == MPAENC_RESOURCE_WRN_PRINTF) return reinterpret_cast<mpaenc_function>(&wrn_sink);
  if (n == MPAENC_RESOURCE_INF_PRINTF) return reinterpret_cast<mpaenc_function>(&inf_sink);
  if (n == MPAENC_RESOURCE_PRG_PRINTF) return reinterpret_cast<mpaenc_function>(&prg_sink);
  return nullptr;
}

}  // namespace mpaenc_cli
