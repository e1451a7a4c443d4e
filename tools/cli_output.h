// SPDX-License-Identifier: BSD-2-Clause
// The output side of the command-line encoder: an out_stream over a file
// descriptor with one reusable buffer, and output files that appear under
// their name only once complete (written to a temporary name in the target
// directory, renamed at the end, removed on failure or interruption).
#pragma once

#include <mpaenc/mpaenc.h>

#include <cstdint>
#include <memory>
#include <string>

namespace mpaenc_cli {

// Size of the areas the stream lends the library; larger than the longest
// frame (1728 bytes), so every frame fits one area.
inline constexpr std::uint32_t area_size_bytes = 4096;

// An out_stream that carves the library's areas out of one buffer and writes
// the buffer to `fd` when the next area would not fit, and at flush. It also
// counts the frames and bytes that report_info announces.
struct fd_stream {
  out_stream slots;  // first member: the library's pointer is this record's address
  int fd;
  std::uint8_t* buffer;
  std::uint32_t buffer_size;
  std::uint32_t used;       // bytes committed and not yet written
  std::uint32_t lent;       // offset of the area lent last
  int error;                // errno of the first failed write, 0 while working
  std::uint64_t frames;     // frame_info reports received
  std::uint64_t bytes;      // sum of their frame_bytes
  std::int64_t last_stamp;  // time_stamp of the last frame, 27 MHz ticks
};

class file_stream {
 public:
  explicit file_stream(int fd);
  file_stream(const file_stream&) = delete;
  file_stream& operator=(const file_stream&) = delete;
  ~file_stream();

  out_stream* stream() { return &rec_.slots; }
  // Writes what is buffered; false (and error() set) when a write failed.
  bool flush();
  int error() const { return rec_.error; }
  std::uint64_t frames() const { return rec_.frames; }
  std::uint64_t bytes() const { return rec_.bytes; }

 private:
  std::unique_ptr<std::uint8_t[]> storage_;
  fd_stream rec_;
};

// Installs the handling of SIGINT, SIGTERM and SIGHUP: a thread waits for
// them, removes every registered temporary file and ends the process with
// exit code 130. Also ignores SIGPIPE, so a closed pipe is a write error. Call
// once, before any other thread starts.
void install_interrupt_handling();
// True once an interrupt has arrived (the process is about to end).
bool interrupted();

// What an OUTPUT name stands for when the encode starts.
struct output_target {
  enum class kind {
    absent,     // nothing there yet: a new file
    regular,    // an existing regular file
    node,       // a device, FIFO or socket: written in place
    directory,  // an existing directory
    error       // cannot be examined; `error` says why
  };
  kind what = kind::absent;
  std::string path;      // the name after following symbolic links
  bool writable = true;  // for a regular file: neither mode nor access forbids writing
  bool socket = false;   // for a node: a Unix socket, connected rather than opened
  std::string error;
};
// Follows `name` through symbolic links (a dangling link names its target)
// and says what is there.
output_target examine_output(const std::string& name);

// Where the stream goes. A new or existing regular file is written to a
// short temporary name beside the file the name leads to (through symbolic
// links, which stay links) and takes its place only on commit(); a device,
// FIFO or socket is written in place.
class pending_file {
 public:
  pending_file() = default;
  pending_file(const pending_file&) = delete;
  pending_file& operator=(const pending_file&) = delete;
  ~pending_file();

  // Opens the output; false with `error` set when that fails. With
  // `keep_existing` the final rename never replaces a file that appeared
  // meanwhile.
  bool open(const std::string& name, bool keep_existing, std::string& error);
  int fd() const { return fd_; }
  // Closes, and for a file renames the temporary onto the target; false
  // with `error` set on failure (the temporary file is then removed).
  bool commit(std::string& error);
  // Closes, and removes the temporary file if there is one.
  void discard();

 private:
  std::string name_;        // as the user gave it, for messages
  std::string final_path_;  // the target after symbolic links
  std::string temp_path_;   // empty when written in place
  bool keep_existing_ = false;
  int fd_ = -1;
};

}  // namespace mpaenc_cli
