// SPDX-License-Identifier: BSD-2-Clause
// Standard error as the command-line encoder shares it between workers: whole
// lines under one lock, a progress line that messages push aside, and the
// library's four message sinks behind the resource lookup.
#pragma once

#include <mpaenc/mpaenc.h>

#include <map>
#include <string>
#include <vector>

namespace mpaenc_cli {

enum class verbosity { quiet, normal, verbose };

// Sets what reaches standard error; call once before any worker starts.
// `progress` draws the progress line (only meaningful on a terminal).
void console_configure(verbosity level, bool progress);
verbosity console_verbosity();
bool console_progress_enabled();

// Writes one line (a newline is added) to standard error, moving an active
// progress line out of the way first.
void console_line(const std::string& text);
// Writes "mpaenc: " + text; error lines are shown whatever the verbosity.
void console_error(const std::string& text);
// Writes "mpaenc: " + text unless quiet.
void console_note(const std::string& text);

// Replaces the progress line with `text` (no newline); an empty text clears it.
void console_progress(const std::string& text);

// Names the input whose library messages the calling thread is about to
// cause; they are prefixed with it. Null for none. The pointer must stay
// valid until it is replaced.
void console_set_label(const std::string* label);

// The options as typed, by what they set (see options::typed): a coded
// library message caused by one of them gets it appended. Set once before
// any worker starts; the map must outlive the workers.
void console_set_typed_options(const std::map<std::string, std::string>* typed);

// Collects the library's lines that the calling thread causes into `lines`
// (formatted as they would be written) instead of writing them; null writes
// them again. The vector must stay valid until it is replaced.
void console_capture_library(std::vector<std::string>* lines);

// The resource lookup handed to the library: the four message sinks, and
// null (the library's defaults) for the allocator and deallocator.
mpaenc_function MPAENC_CALL console_lookup(const char* name);

}  // namespace mpaenc_cli
