// SPDX-License-Identifier: BSD-2-Clause
// Container magic numbers, the WAV/RF64 header walk, and the pipe relay.
#include "cli_sniff.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "cli_io.h"

namespace mpaenc_cli {
namespace {

// Names an audio container from its first bytes, walks a WAV or RF64 header held in memory, and
// passes on a pipe whose start has already been read. Bytes taken from a pipe cannot be read
// again, so read_prefix keeps them in a buffer that container_magic and parse_wav_header can
// inspect. spool_to_file and pipe_relay then put that buffer in front of the remaining input, the
// first through a temporary file, the second through a new pipe fed by a thread. That thread alone
// uses the relay's copying state until the destructor has joined it.
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::uint64_t le64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(le32(p)) | static_cast<std::uint64_t>(le32(p + 4)) << 32;
}

// Compares exactly four bytes, so the caller must have checked that four are readable at `p`.
bool is(const std::uint8_t* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

bool write_all(int fd, const std::uint8_t* p, std::size_t n) { return write_fully(fd, p, n) == 0; }

}  // namespace

// The result is a string literal or null, so nobody frees it. Specific forms are tested before
// general ones: RIFF with WAVE at byte 8 gives "WAV", while the same four letters with another
// form type, or with fewer than 12 bytes at hand, give "RIFF".
const char* container_magic(const std::uint8_t* b, std::size_t n) {
  if (n < 4) return nullptr;
  if (n >= 12 && is(b, "RIFF") && is(b + 8, "WAVE")) return "WAV";
  if (is(b, "RIFF") || is(b, "RIFX")) return "RIFF";
  if (is(b, "RF64") || is(b, "BW64")) return "RF64";
  if (n >= 12 && is(b, "FORM") && (is(b + 8, "AIFF") || is(b + 8, "AIFC"))) return "AIFF";
  if (is(b, "FORM")) return "IFF";
  if (is(b, "fLaC")) return "FLAC";
  if (is(b, "OggS")) return "Ogg";
  if (is(b, "caff")) return "CAF";
  if (is(b, "wvpk")) return "WavPack";
  if (is(b, ".snd")) return "Sun/NeXT audio";
  if (is(b, "MThd")) return "MIDI";
  // The fourth byte is the tag's major version, so "ID3" followed by any other value is not
  // recognised.
  if (is(b, "ID3\x03") || is(b, "ID3\x04") || is(b, "ID3\x02")) return "ID3-tagged MPEG audio";
  // Sony Wave64 starts with the GUID of its "riff" chunk.
  if (n >= 16 && is(b, "riff") && b[4] == 0x2e && b[5] == 0x91 && b[6] == 0xcf && b[7] == 0x11)
    return "W64";
  return nullptr;
}

// Walks the chunks in the buffer and stops at "data". If the buffer ends first, `found` stays
// false, though the format fields may already be filled in.
wav_header parse_wav_header(const std::uint8_t* b, std::size_t n) {
  wav_header h;
  if (n < 12 || !is(b + 8, "WAVE") || !(is(b, "RIFF") || is(b, "RF64") || is(b, "BW64"))) return h;
  const bool rf64 = !is(b, "RIFF");
  std::uint64_t rf64_data = 0;
  bool have_fmt = false;
  std::size_t at = 12;
  // Only the 8-byte chunk header has to fit here; each branch that reads a chunk body checks its
  // own length against `n`.
  while (at + 8 <= n) {
    const std::uint8_t* c = b + at;
    const std::uint32_t size = le32(c + 4);
    if (is(c, "ds64") && size >= 16 && at + 8 + 16 <= n) {
      // The second 64-bit field of ds64 is the data size; the first is the size of the whole
      // file's RIFF chunk.
      rf64_data = le64(c + 8 + 8);
    } else if (is(c, "fmt ") && size >= 16 && at + 8 + 16 <= n) {
      const std::uint8_t* f = c + 8;
      h.format_tag = le16(f);
      h.channels = le16(f + 2);
      h.sample_rate = static_cast<int>(le32(f + 4));
      h.block_align = le16(f + 12);
      h.bits = le16(f + 14);
      // The extension is read only when all 40 bytes are declared and present; otherwise the tag
      // stays 0xfffe and no mask is reported.
      if (h.format_tag == 0xfffe && size >= 40 && at + 8 + 40 <= n) {
        h.has_mask = true;
        h.channel_mask = le32(f + 20);
        h.format_tag = le16(f + 24);  // the first two bytes of the subformat GUID
      }
      have_fmt = true;
    } else if (is(c, "data")) {
      if (!have_fmt) return h;
      h.found = true;
      h.data_offset = at + 8;
      // RF64 moves the length to ds64 only when the 32-bit field is all ones; any other value
      // there is used as it stands.
      h.data_bytes = rf64 && size == 0xffffffffu ? rf64_data : size;
      // Writers that cannot seek back leave these in the length field.
      h.length_placeholder =
          (!rf64 && (size == 0xffffffffu || size == 0x7ffff000u || size == 0)) ||
          (rf64 && size == 0xffffffffu && (rf64_data == 0 || rf64_data >= (1ull << 62)));
      return h;
    }
    // Chunks are padded to even length. A 16-byte fmt chunk at 12 leads to 12 + 8 + 16 = 36, so
    // samples after a data header there start at 44; a 5-byte chunk advances by 14.
    at += 8 + static_cast<std::size_t>(size) + (size & 1u);
  }
  return h;
}

std::vector<int> positions_of_mask(std::uint32_t mask, int channels) {
  // The WAVE speaker positions, bit 0 upwards.
  static constexpr int bit_position[] = {
      SF_CHANNEL_MAP_LEFT,
      SF_CHANNEL_MAP_RIGHT,
      SF_CHANNEL_MAP_CENTER,
      SF_CHANNEL_MAP_LFE,
      SF_CHANNEL_MAP_REAR_LEFT,
      SF_CHANNEL_MAP_REAR_RIGHT,
      SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
      SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
      SF_CHANNEL_MAP_REAR_CENTER,
      SF_CHANNEL_MAP_SIDE_LEFT,
      SF_CHANNEL_MAP_SIDE_RIGHT,
      SF_CHANNEL_MAP_TOP_CENTER,
      SF_CHANNEL_MAP_TOP_FRONT_LEFT,
      SF_CHANNEL_MAP_TOP_FRONT_CENTER,
      SF_CHANNEL_MAP_TOP_FRONT_RIGHT,
      SF_CHANNEL_MAP_TOP_REAR_LEFT,
      SF_CHANNEL_MAP_TOP_REAR_CENTER,
      SF_CHANNEL_MAP_TOP_REAR_RIGHT,
  };
  std::vector<int> positions;
  for (unsigned bit = 0; bit < 32; ++bit) {
    if ((mask >> bit & 1u) == 0) continue;
    // A bit beyond the table still takes a place, so the count and the order of the other channels
    // stay right.
    positions.push_back(bit < std::size(bit_position) ? bit_position[bit] : SF_CHANNEL_MAP_INVALID);
  }
  // Mask 0x3 with 2 channels gives left and right; with 6 channels it gives an empty list.
  if (static_cast<int>(positions.size()) != channels) positions.clear();
  return positions;
}

std::string errno_text(int error) {
  switch (error) {
    case ENOENT:
      return "no such file";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ENOTDIR:
      return "a part of the path is not a directory";
    case ELOOP:
      return "too many symbolic links";
    case ENAMETOOLONG:
      return "name too long";
    case ENXIO:
      return "no such device or address";
    default: {
      // Lowers an initial ASCII capital so that the system's text fits in with the phrases above.
      std::string text = std::strerror(error);
      if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] + 32);
      return text;
    }
  }
}

// An input that ends early is still a success, so the caller must look at prefix.size(). Bytes
// already in `prefix` count towards `want`.
bool read_prefix(int fd, std::size_t want, std::vector<std::uint8_t>& prefix) {
  while (prefix.size() < want) {
    const std::size_t have = prefix.size();
    prefix.resize(want);
    const ssize_t n = ::read(fd, prefix.data() + have, want - have);
    if (n < 0 && errno == EINTR) {
      // Undoes the growth, so that `prefix` holds only bytes really read.
      prefix.resize(have);
      continue;
    }
    if (n < 0) {
      prefix.resize(have);
      return false;
    }
    prefix.resize(have + static_cast<std::size_t>(n));
    if (n == 0) break;
  }
  return true;
}

int spool_to_file(int fd, const std::vector<std::uint8_t>& prefix) {
  const char* env = std::getenv("TMPDIR");
  const std::string dir = env != nullptr && env[0] != '\0' ? env : "/tmp";
  // O_TMPFILE creates a file with no name; where that fails, a named file is made and unlinked at
  // once, which leaves it reachable only through `out`.
  int out = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (out < 0) {
    std::string name = dir + "/.mpaenc-XXXXXX";
    out = ::mkostemp(name.data(), O_CLOEXEC);
    if (out >= 0) ::unlink(name.c_str());
  }
  bool ok = out >= 0 && write_all(out, prefix.data(), prefix.size());
  std::vector<std::uint8_t> buf(ok ? 1 << 16 : 0);
  while (ok) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = write_all(out, buf.data(), static_cast<std::size_t>(n));
  }
  // Saved before the close calls, which may overwrite errno.
  const int saved = errno;
  ::close(fd);
  if (ok && ::lseek(out, 0, SEEK_SET) == 0) return out;
  if (out >= 0) ::close(out);
  errno = saved != 0 ? saved : EIO;
  return -1;
}

// The order matters: the stop byte wakes the copier from either poll, the join waits for it to
// leave, and only then are the descriptors it used closed.
pipe_relay::~pipe_relay() {
  if (stop_write_ >= 0) {
    const std::uint8_t byte = 1;
    write_all(stop_write_, &byte, 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {in_, out_, stop_read_, stop_write_}) {
    if (fd >= 0) ::close(fd);
  }
}

// Call once per object, as assigning to a running std::thread ends the program. `fd` is stored
// first, so the destructor closes it even when this returns -1.
int pipe_relay::start(int fd, std::vector<std::uint8_t> prefix, std::size_t skip,
                      std::uint64_t limit) {
  in_ = fd;
  prefix_ = std::move(prefix);
  skip_ = skip;
  left_ = limit;
  limited_ = limit > 0;
  int data[2];
  int stop[2];
  if (::pipe2(data, O_CLOEXEC) != 0) return -1;
  if (::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(data[0]);
    ::close(data[1]);
    return -1;
  }
  // Only the write end is made non-blocking, so that send can wait in poll for room and the stop
  // byte together; the reader's end still blocks.
  out_ = data[1];
  ::fcntl(out_, F_SETFL, ::fcntl(out_, F_GETFL) | O_NONBLOCK);
  stop_read_ = stop[0];
  stop_write_ = stop[1];
  thread_ = std::thread([this] { copy(); });
  return data[0];
}

// Writes all of `n` bytes to the non-blocking `out`, waiting for room, until
// `stop` is readable. False when stopped or the reader has gone.
bool pipe_relay::send(const std::uint8_t* p, std::size_t n) {
  if (limited_) {
    // With a limit of 100 and 4052 bytes offered, 100 are sent and `left_` becomes 0, which also
    // ends the loop in copy.
    if (n > left_) n = static_cast<std::size_t>(left_);
    left_ -= n;
  }
  while (n > 0) {
    const ssize_t w = ::write(out_, p, n);
    if (w > 0) {
      p += w;
      n -= static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN) return false;
    pollfd wait[2] = {{out_, POLLOUT, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0 && errno != EINTR) return false;
    // The entries start with revents 0, so an interrupted poll falls through to another write
    // attempt.
    if (wait[1].revents != 0) return false;
  }
  return true;
}

// Runs on the relay's thread. It ends on a stop, end of input, an error, a spent limit or a failed
// send, and closes the write end in each case.
void pipe_relay::copy() {
  const bool sent_prefix =
      skip_ >= prefix_.size() || send(prefix_.data() + skip_, prefix_.size() - skip_);
  prefix_ = {};
  std::vector<std::uint8_t> buf(65536);
  while (sent_prefix && !(limited_ && left_ == 0)) {
    pollfd wait[2] = {{in_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
    if (::poll(wait, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (wait[1].revents != 0) break;
    const ssize_t n = ::read(in_, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // A reader that stopped (libsndfile at the declared end) closes the
    // pipe; the write then fails and the copy ends.
    if (!send(buf.data(), static_cast<std::size_t>(n))) break;
    if (limited_ && left_ == 0) break;
  }
  // The end of the input is the end of the pipe.
  ::close(out_);
  // Keeps the destructor from closing the same descriptor number again.
  out_ = -1;
}

}  // namespace mpaenc_cli
