// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the mpaenc command-line tests: running the binary, writing
// inputs with libsndfile, encoding the same PCM through the library directly,
// walking and decoding the streams.
#pragma once

#include <gtest/gtest.h>
#include <mpaenc/mpaenc.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace tools_test {

struct run_result {
  int exit_code = -1;     // the process's exit status, or 128 + signal
  std::string out;        // standard output
  std::string err;        // standard error
  long peak_rss_kib = 0;  // the child's peak resident set (ru_maxrss)
};

struct run_options {
  const std::string* stdin_data = nullptr;  // through a pipe; null: /dev/null
  // Called with the write end of the standard-input pipe (instead of
  // stdin_data) to stream data of any length; the pipe is closed after.
  std::function<void(int fd)> stdin_writer = nullptr;
  long file_size_limit = -1;  // RLIMIT_FSIZE in bytes, -1: none
};

// Runs the mpaenc binary with `args` and waits for it.
run_result run_cli(const std::vector<std::string>& args, const run_options& opts = {});
// "a b c ": the arguments as a trace line.
std::string shown_args(const std::vector<std::string>& args);
// Runs `argv` (argv[0] a path) the same way.
run_result run_program(std::vector<std::string> argv, const run_options& opts = {});
// The path of the mpaenc binary under test.
const char* cli_path();
// Writes all of `data` to `fd`; false when the reader went away.
bool write_all_to(int fd, const void* data, std::size_t size);

// A running mpaenc whose standard input is a pipe the test writes to.
struct spawned_cli {
  pid_t pid = -1;
  int stdin_fd = -1;
  std::filesystem::path err_path;
};
spawned_cli spawn_cli(const std::vector<std::string>& args, const std::filesystem::path& dir);
// Waits for the process; returns its result as run_cli does (err read back).
run_result wait_cli(spawned_cli& cli);

// Interleaved 16-bit test PCM: a different tone per channel plus seeded noise.
std::vector<std::int16_t> make_pcm(int frames, int channels, int rate, std::uint32_t seed);
// A sine of `hz` at amplitude 0.5, `channels` identical channels.
std::vector<std::int16_t> make_tone(int frames, int channels, int rate, double hz);

// Writes interleaved 16-bit PCM with libsndfile in `format` (SF_FORMAT_*).
void write_audio(const std::filesystem::path& path, const std::vector<std::int16_t>& pcm, int rate,
                 int channels, int format);
// Writes interleaved doubles (full scale 1.0) as a float or 24-bit file.
void write_audio_double(const std::filesystem::path& path, const std::vector<double>& values,
                        int rate, int channels, int format);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
std::vector<std::uint8_t> to_le_bytes(const std::vector<std::int16_t>& pcm);

// The stream the library makes of `pcm` with `settings` at `rate`, pushed in
// one call and finished, through an in-memory out_stream.
std::vector<std::uint8_t> encode_direct(const mpeg_a_settings& settings, int rate,
                                        const std::vector<std::int16_t>& pcm);
mpeg_a_settings preset_settings(std::int32_t preset);

// The fields of an MPEG-1 audio header word, read by the test itself.
struct header_fields {
  int layer = 0;     // 1 or 2
  bool crc = false;  // protection_bit 0
  int bitrate_index = 0;
  int rate = 0;  // Hz
  bool padding = false;
  bool private_bit = false;
  int mode = 0;
  bool copyright = false;
  bool original = false;
  int emphasis = 0;
};

// Walks the stream frame by frame from the header lengths; `ok` is false
// unless every frame begins with a valid header and the last ends the stream.
struct stream_walk {
  bool ok = false;
  int frames = 0;
  header_fields first;
};
stream_walk walk_stream(const std::vector<std::uint8_t>& bytes);

// Decodes a stream with libmpg123 into interleaved 16-bit PCM.
struct decoded {
  bool ok = false;
  long rate = 0;
  int channels = 0;
  std::vector<std::int16_t> pcm;
};
decoded decode(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& scratch);

// Names in `dir` (files and hidden temporaries alike).
std::vector<std::string> list_dir(const std::filesystem::path& dir);

// A test with its own temporary directory, removed afterwards.
class cli_test : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }
  // Writes a 16-bit WAV of `frames` test frames and returns its path.
  std::string wav(const std::string& name, int frames, int channels, int rate,
                  std::uint32_t seed = 1);
  std::filesystem::path dir_;
};

}  // namespace tools_test
