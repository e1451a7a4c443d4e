// SPDX-License-Identifier: BSD-2-Clause
// Helpers of the mpaenc command-line tests.
#include "tools_harness.h"

#include <fcntl.h>
#include <mpg123.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace tools_test {
namespace fs = std::filesystem;

namespace {

// Supplies what the command-line tests share: running a program, making and writing audio, and
// producing or inspecting MPEG streams. A run forks a child whose output goes to files, feeds its
// standard input from a pipe or /dev/null, and reads the files back once the child has ended.
// Reference streams come from the library through callbacks that append to a vector, while streams
// are examined either by walking their frame headers or by decoding them with libmpg123. The
// fixture ties this to a temporary directory made before each test and deleted after it. File
// contents are read whole, and a file that cannot be opened reads as empty.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Follows the shell's convention: a normal exit keeps its code, and death by a signal gives 128
// plus its number, so SIGKILL gives 137.
int status_to_code(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// The pointers refer into the strings passed in, so that vector must stay alive and unchanged
// until execv. The closing null is how execv finds the end of the list.
std::vector<char*> argv_of(std::vector<std::string>& all) {
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

const char* cli_path() { return MPAENC_CLI_PATH; }

std::string shown_args(const std::vector<std::string>& args) {
  std::string shown;
  for (const std::string& a : args) shown += a + " ";
  return shown;
}

// One write may take just part of the data, so this loops until the rest is gone and retries when
// a signal interrupts it. Any other error, such as a closed reader, gives false.
bool write_all_to(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

run_result run_cli(const std::vector<std::string>& args, const run_options& opts) {
  std::vector<std::string> all{MPAENC_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return run_program(all, opts);
}

// Takes the arguments by value because execv wants pointers to writable characters. A child that
// cannot start the program exits with 127.
run_result run_program(std::vector<std::string> all, const run_options& opts) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir_template[] = "/tmp/mpaenc_run_XXXXXX";
  const fs::path dir = ::mkdtemp(dir_template);
  const fs::path out_path = dir / "out";
  const fs::path err_path = dir / "err";
  std::vector<char*> argv = argv_of(all);
  // With neither source set the child reads /dev/null and sees the end of its input at once.
  const bool piped = opts.stdin_data != nullptr || opts.stdin_writer;

  int in_pipe[2] = {-1, -1};
  if (piped && ::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    int in = piped ? in_pipe[0] : ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    // If the child kept this write end open, it would never see the end of its own input.
    if (piped) ::close(in_pipe[1]);
    ::dup2(::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 1);
    ::dup2(::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    // A negative value means no limit. Both the limit and the ignored signal survive execv, so
    // they can be set here for the program.
    if (opts.file_size_limit >= 0) {
      const rlimit lim{static_cast<rlim_t>(opts.file_size_limit),
                       static_cast<rlim_t>(opts.file_size_limit)};
      ::setrlimit(RLIMIT_FSIZE, &lim);
      // A write past the limit then fails with EFBIG instead of killing.
      ::signal(SIGXFSZ, SIG_IGN);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // With the read end closed here, a write after the child has gone fails with EPIPE, and ignoring
  // SIGPIPE keeps that from ending the test process.
  if (piped) {
    ::close(in_pipe[0]);
    // The writer may block while the child reads; writing on this thread is
    // fine since the child's output goes to files, not to pipes we must drain.
    std::signal(SIGPIPE, SIG_IGN);
    // The callback takes precedence over the data string. It must leave the descriptor open, since
    // it is closed below to signal the end of input.
    if (opts.stdin_writer) {
      opts.stdin_writer(in_pipe[1]);
    } else {
      // A reader that went away shows in the exit code.
      write_all_to(in_pipe[1], opts.stdin_data->data(), opts.stdin_data->size());
    }
    ::close(in_pipe[1]);
  }
  int status = 0;
  // wait4 reports the usage of this one child, so the peak memory is not mixed with that of
  // earlier runs. Linux gives it in KiB.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  run_result r;
  r.exit_code = status_to_code(status);
  r.peak_rss_kib = usage.ru_maxrss;
  r.out = slurp(out_path);
  r.err = slurp(err_path);
  fs::remove_all(dir);
  return r;
}

// Returns while the tool is still running. The caller writes to stdin_fd and must finish with
// wait_cli, which collects the process. The error file has a fixed name, so runs that overlap need
// separate directories.
spawned_cli spawn_cli(const std::vector<std::string>& args, const fs::path& dir) {
  spawned_cli cli;
  cli.err_path = dir / "spawned.err";
  std::vector<std::string> all{MPAENC_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv = argv_of(all);
  int in_pipe[2];
  if (::pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in_pipe[0], 0);
    ::close(in_pipe[1]);
    ::dup2(::open("/dev/null", O_WRONLY), 1);
    ::dup2(::open(cli.err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  std::signal(SIGPIPE, SIG_IGN);
  cli.pid = pid;
  cli.stdin_fd = in_pipe[1];
  return cli;
}

// Closes standard input first, so a tool still waiting for samples sees the end and can finish;
// otherwise the wait might not return. Standard output was discarded, so the result's out stays
// empty.
run_result wait_cli(spawned_cli& cli) {
  if (cli.stdin_fd >= 0) ::close(cli.stdin_fd);
  cli.stdin_fd = -1;
  int status = 0;
  ::waitpid(cli.pid, &status, 0);
  run_result r;
  r.exit_code = status_to_code(status);
  r.err = slurp(cli.err_path);
  return r;
}

// Gives each channel its own tone, 300 Hz for the first and 250 Hz more for each further one, plus
// noise. Swapped or mixed channels therefore change the stream, and a given seed repeats the same
// samples.
std::vector<std::int16_t> make_pcm(int frames, int channels, int rate, std::uint32_t seed) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * channels));
  std::uint32_t state = seed;
  for (int i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The top 24 bits
      // become noise of at most 0.05 either way, so the peak is 0.45 of full scale, about 14745,
      // and cannot clip.
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / 16777216.0 - 0.5) * 0.1;
      const double t = static_cast<double>(i) / rate;
      const double v = 0.4 * std::sin(2.0 * M_PI * (300.0 + 250.0 * c) * t) + noise;
      pcm[static_cast<std::size_t>(i * channels + c)] =
          static_cast<std::int16_t>(std::lround(v * 32767.0));
    }
  }
  return pcm;
}

// A pure sine with no noise, so zero crossings count its frequency directly.
std::vector<std::int16_t> make_tone(int frames, int channels, int rate, double hz) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(frames * channels));
  for (int i = 0; i < frames; ++i) {
    const double v = 0.5 * std::sin(2.0 * M_PI * hz * i / rate);
    for (int c = 0; c < channels; ++c) {
      pcm[static_cast<std::size_t>(i * channels + c)] =
          static_cast<std::int16_t>(std::lround(v * 32767.0));
    }
  }
  return pcm;
}

void write_audio(const fs::path& path, const std::vector<std::int16_t>& pcm, int rate, int channels,
                 int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  // After a failed open there is no handle to ask, and a null one makes libsndfile report the
  // error of that open.
  if (f == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  // The count is in frames, so the PCM must be interleaved and its size a multiple of the channel
  // count.
  sf_writef_short(f, pcm.data(), static_cast<sf_count_t>(pcm.size()) / channels);
  sf_close(f);
}

void write_audio_double(const fs::path& path, const std::vector<double>& values, int rate,
                        int channels, int format) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) throw std::runtime_error(std::string("sf_open: ") + sf_strerror(nullptr));
  // Values beyond full scale must reach a float file unchanged.
  sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
  sf_writef_double(f, values.data(), static_cast<sf_count_t>(values.size()) / channels);
  sf_close(f);
}

std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  const std::string s = slurp(path);
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Builds the bytes by shifting, so the order does not depend on the host: -2 is 0xfffe and becomes
// fe ff.
std::vector<std::uint8_t> to_le_bytes(const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> b(pcm.size() * 2);
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    const auto u = static_cast<std::uint16_t>(pcm[i]);
    b[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    b[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return b;
}

namespace {

// The slots must stay the first member: the callbacks receive a pointer to them and cast it back
// to the whole struct.
struct memory_stream {
  out_stream slots;
  std::vector<std::uint8_t>* bytes;
  std::uint8_t area[4096];
};

void MPAENC_CALL unused_slot(out_stream*) {}
// Hands out the same area each time, so its contents must be committed before the next request
// overwrites them.
std::uint8_t* MPAENC_CALL memory_request(out_stream* s, std::uint32_t) {
  return reinterpret_cast<memory_stream*>(s)->area;
}
// Copies the filled part to the vector and reports it as fully taken.
std::uint32_t MPAENC_CALL memory_commit(out_stream* s, std::uint32_t count) {
  auto* m = reinterpret_cast<memory_stream*>(s);
  m->bytes->insert(m->bytes->end(), m->area, m->area + count);
  return count;
}
// Must match the size of the area above, or the library could write past its end.
std::uint32_t MPAENC_CALL memory_area_size(out_stream*) { return 4096; }
void MPAENC_CALL memory_report(out_stream*, std::uint32_t, std::uint32_t, const void*,
                               std::uint32_t) {}

}  // namespace

// Returns an empty vector when the encoder cannot be created or initialized, so a comparison with
// a real stream then fails. The encoder is freed in both the initialized and the refused case.
std::vector<std::uint8_t> encode_direct(const mpeg_a_settings& settings, int rate,
                                        const std::vector<std::int16_t>& pcm) {
  std::vector<std::uint8_t> bytes;
  mpeg_a_encoder* enc = mpegOutAudioNew(nullptr, &settings, 0, 0, rate);
  if (enc == nullptr) return bytes;
  memory_stream m{};
  m.slots = {&unused_slot, &memory_request,   &memory_commit,
             &unused_slot, &memory_area_size, &memory_report};
  m.bytes = &bytes;
  if (mpegOutAudioInit(enc, &m.slots) == 0) {
    const std::vector<std::uint8_t> le = to_le_bytes(pcm);
    mpegOutAudioPutBytes(enc, le.data(), static_cast<std::uint32_t>(le.size()));
    mpegOutAudioDone(enc, 0);
  }
  mpegOutAudioFree(enc);
  return bytes;
}

mpeg_a_settings preset_settings(std::int32_t preset) {
  mpeg_a_settings s{};
  mpegOutAudioDefaults(&s, preset);
  return s;
}

// Follows the stream from header to header by computing each frame's length. It stops with ok
// unset at the first header it cannot accept, so junk between frames is noticed.
stream_walk walk_stream(const std::vector<std::uint8_t>& bytes) {
  // kbit/s by layer and bitrate index, Hz by sampling_frequency.
  static const int kbps[2][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};
  static const int rates[3] = {44100, 48000, 32000};
  stream_walk w;
  std::size_t pos = 0;
  while (pos + 4 <= bytes.size()) {
    const std::uint32_t h = static_cast<std::uint32_t>(bytes[pos]) << 24 |
                            static_cast<std::uint32_t>(bytes[pos + 1]) << 16 |
                            static_cast<std::uint32_t>(bytes[pos + 2]) << 8 | bytes[pos + 3];
    // Requires the 12-bit sync word and the ID bit that marks MPEG-1; the tables above hold for
    // that version alone.
    if ((h >> 20) != 0xfff || ((h >> 19) & 1) != 1) return w;
    header_fields f;
    const std::uint32_t layer_code = (h >> 17) & 3;
    if (layer_code != 3 && layer_code != 2) return w;
    f.layer = layer_code == 3 ? 1 : 2;
    // The header's protection bit is inverted: 0 means a CRC follows.
    f.crc = ((h >> 16) & 1) == 0;
    f.bitrate_index = static_cast<int>((h >> 12) & 15);
    const std::uint32_t sf = (h >> 10) & 3;
    // Index 0 leaves the rate open and 15 is forbidden, so neither gives a frame length; sampling
    // code 3 is reserved and would index past the table.
    if (f.bitrate_index == 0 || f.bitrate_index == 15 || sf == 3) return w;
    f.rate = rates[sf];
    f.padding = ((h >> 9) & 1) != 0;
    f.private_bit = ((h >> 8) & 1) != 0;
    f.mode = static_cast<int>((h >> 6) & 3);
    f.copyright = ((h >> 3) & 1) != 0;
    f.original = ((h >> 2) & 1) != 0;
    f.emphasis = static_cast<int>(h & 3);
    const long bps = 1000L * kbps[f.layer - 1][f.bitrate_index];
    const std::size_t length =
        f.layer == 1 ? static_cast<std::size_t>((12 * bps / f.rate + (f.padding ? 1 : 0)) * 4)
                     : static_cast<std::size_t>(144 * bps / f.rate + (f.padding ? 1 : 0));
    if (w.frames == 0) w.first = f;
    ++w.frames;
    pos += length;
  }
  // A cut-off last frame moves pos past the end, so it fails here just as an empty stream does.
  w.ok = pos == bytes.size() && w.frames > 0;
  return w;
}

// Decodes through a file in the scratch directory and removes it afterwards, so it does not appear
// in later listings. The result is ok only if the decoder reaches the end of the stream.
decoded decode(const std::vector<std::uint8_t>& bytes, const fs::path& scratch) {
  decoded d;
  const fs::path file = scratch / "decode.mp2";
  write_bytes(file, bytes);
  mpg123_init();
  int err = 0;
  mpg123_handle* mh = mpg123_new(nullptr, &err);
  if (mh == nullptr) return d;
  mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
  // Clears the accepted formats and then allows 16-bit output at the three MPEG-1 rates, so the
  // decoder keeps the stream's own rate and the cast to 16-bit samples below holds.
  mpg123_format_none(mh);
  for (long r : {32000L, 44100L, 48000L}) {
    mpg123_format(mh, r, MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
  }
  if (mpg123_open(mh, file.c_str()) == MPG123_OK) {
    int enc = 0;
    if (mpg123_getformat(mh, &d.rate, &d.channels, &enc) == MPG123_OK) {
      std::vector<unsigned char> buf(65536);
      for (;;) {
        std::size_t done = 0;
        const int rc = mpg123_read(mh, buf.data(), buf.size(), &done);
        const auto* s = reinterpret_cast<const std::int16_t*>(buf.data());
        // Samples are stored before the return code is examined, because the final call may
        // deliver data along with the end marker.
        d.pcm.insert(d.pcm.end(), s, s + done / 2);
        if (rc == MPG123_DONE) {
          d.ok = true;
          break;
        }
        if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) break;
      }
    }
    mpg123_close(mh);
  }
  mpg123_delete(mh);
  fs::remove(file);
  return d;
}

// Sorted because directory iteration has no defined order. Hidden names are listed too, so a
// leftover temporary file cannot go unnoticed.
std::vector<std::string> list_dir(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void cli_test::SetUp() {
  char name[] = "/tmp/mpaenc_cli_test_XXXXXX";
  dir_ = ::mkdtemp(name);
}

void cli_test::TearDown() { std::filesystem::remove_all(dir_); }

std::string cli_test::wav(const std::string& name, int frames, int channels, int rate,
                          std::uint32_t seed) {
  write_audio(path(name), make_pcm(frames, channels, rate, seed), rate, channels,
              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  return path(name).string();
}

}  // namespace tools_test
