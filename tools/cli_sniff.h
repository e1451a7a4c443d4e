// SPDX-License-Identifier: BSD-2-Clause
// What the command-line encoder learns from the first bytes of an input
// before libsndfile reads it: the container a magic number names, and for a
// WAV or RF64 file the layout and length its header declares. And the relay
// that lets libsndfile read a pipe whose first bytes have been looked at.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mpaenc_cli {

// The container a file's first bytes name ("WAV", "FLAC", ...), or null.
const char* container_magic(const std::uint8_t* bytes, std::size_t size);

// What a RIFF/WAVE or RF64 header declares, up to the start of its data.
struct wav_header {
  bool found = false;  // fmt and the start of data were found
  bool length_placeholder =
      false;  // the data length is a placeholder of a writer that could not seek
  std::uint64_t data_offset = 0;  // where the samples start
  std::uint64_t data_bytes = 0;   // their length as declared
  int format_tag = 0;             // 1 integer PCM, 3 float (WAVE_FORMAT_EXTENSIBLE resolved)
  int channels = 0;
  int sample_rate = 0;
  int bits = 0;
  int block_align = 0;
  bool has_mask = false;
  std::uint32_t channel_mask = 0;  // WAVE_FORMAT_EXTENSIBLE dwChannelMask
};
wav_header parse_wav_header(const std::uint8_t* bytes, std::size_t size);

// libsndfile's SF_CHANNEL_MAP_* positions of the channels a WAVE channel
// mask names, lowest bit first; empty when the mask does not name exactly
// `channels` positions.
std::vector<int> positions_of_mask(std::uint32_t mask, int channels);

// "no such file", "permission denied": errno in the words of a message.
std::string errno_text(int error);

// Reads from `fd` (a pipe, FIFO or device) until `want` bytes are in
// `prefix` or the input ends. False with errno set on a read error.
bool read_prefix(int fd, std::size_t want, std::vector<std::uint8_t>& prefix);

// Copies `prefix`, then everything else `fd` delivers, into an unnamed
// temporary file (in $TMPDIR, else /tmp) and returns it positioned at its
// start, or -1 with errno set. Closes `fd`.
int spool_to_file(int fd, const std::vector<std::uint8_t>& prefix);

// A pipe that carries `prefix` from byte `skip` on, then everything else
// `fd` delivers (at most `limit` bytes in all when limit > 0), for
// libsndfile to read as it reads any pipe. A thread copies; the destructor
// stops it. Owns `fd`.
class pipe_relay {
 public:
  pipe_relay() = default;
  pipe_relay(const pipe_relay&) = delete;
  pipe_relay& operator=(const pipe_relay&) = delete;
  ~pipe_relay();
  // Starts the copy; the read end to hand to libsndfile (closed by its
  // reader), or -1 with errno set.
  int start(int fd, std::vector<std::uint8_t> prefix, std::size_t skip, std::uint64_t limit);

 private:
  void copy();
  bool send(const std::uint8_t* p, std::size_t n);
  int in_ = -1;
  int out_ = -1;        // write end of the pipe
  int stop_read_ = -1;  // wakes the copier when the reader is done
  int stop_write_ = -1;
  std::vector<std::uint8_t> prefix_;
  std::size_t skip_ = 0;
  std::uint64_t left_ = 0;  // bytes still to carry when limited_
  bool limited_ = false;
  std::thread thread_;
};

}  // namespace mpaenc_cli
