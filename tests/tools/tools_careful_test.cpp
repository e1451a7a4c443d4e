// SPDX-License-Identifier: BSD-2-Clause
// End-to-end tests of mpaenc as a careful user meets it: settings written the
// way other encoders take them, the program's own messages, outputs that are
// devices, FIFOs or links, inputs that are pipes, short or odd files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tools_harness.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

using Careful = cli_test;

// Reads everything from `fd` until its end, then closes it.
std::vector<std::uint8_t> drain(int fd) {
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

// True when `dir` holds a temporary output file.
bool has_temporary(const fs::path& dir) {
  for (const std::string& name : list_dir(dir)) {
    if (name.rfind(".mpaenc-", 0) == 0) return true;
  }
  return false;
}

TEST_F(Careful, DevicesAreWrittenInPlace) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  // Made here, never the system's /dev: 1,3 is the null device, 1,7 full.
  if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
      ::mknod(path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "device nodes need CAP_MKNOD: " << std::strerror(errno);
  }
  const run_result to_null = run_cli({"-q", in, path("null").string()});
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  const run_result to_full = run_cli({"-q", in, path("full").string()});
  EXPECT_EQ(to_full.exit_code, 5);
  EXPECT_NE(to_full.err.find("cannot write " + path("full").string() + ": No space left on device"),
            std::string::npos)
      << to_full.err;
  for (const char* node : {"null", "full"}) {
    struct stat st {};
    ASSERT_EQ(::lstat(path(node).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << node << " was replaced";
  }
  EXPECT_FALSE(has_temporary(dir_));
}

TEST_F(Careful, FifosAndSocketsAreWrittenInPlace) {
  const auto pcm = make_pcm(3000, 2, 44100, 3);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  {
    SCOPED_TRACE("FIFO");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = drain(::open(path("fifo").c_str(), O_RDONLY)); });
    const run_result r = run_cli({"-q", path("in.wav").string(), path("fifo").string()});
    reader.join();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(got, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(path("fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
  {
    SCOPED_TRACE("Unix socket");
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string name = path("sock").string();
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = drain(::accept(listener, nullptr, nullptr)); });
    const run_result r = run_cli({"-q", path("in.wav").string(), name});
    reader.join();
    ::close(listener);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(got, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  EXPECT_FALSE(has_temporary(dir_));
}

TEST_F(Careful, SymbolicLinksStayLinksAndTheirTargetsGetTheStream) {
  const auto pcm = make_pcm(3000, 2, 44100, 4);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  fs::create_directory(path("elsewhere"));
  write_bytes(path("elsewhere/old.mp2"), {'o', 'l', 'd'});
  struct row {
    const char* what;
    const char* link;
    const char* target;  // as the link stores it
    const char* lands;   // where the stream must appear
  };
  const row rows[] = {
      {"to an existing file in another directory", "a.mp2", "elsewhere/old.mp2",
       "elsewhere/old.mp2"},
      {"dangling, relative", "b.mp2", "elsewhere/new.mp2", "elsewhere/new.mp2"},
      {"a chain of two links", "c.mp2", "a.mp2", "elsewhere/old.mp2"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    fs::create_symlink(c.target, path(c.link));
    const run_result r = run_cli({"-q", path("in.wav").string(), path(c.link).string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(path(c.link)));
    EXPECT_EQ(fs::read_symlink(path(c.link)), c.target);
    EXPECT_EQ(read_bytes(path(c.lands)), expected);
    EXPECT_FALSE(has_temporary(dir_));
    EXPECT_FALSE(has_temporary(path("elsewhere")));
  }
}

TEST_F(Careful, ExistingOutputsFollowTheClobberPolicy) {
  const auto pcm = make_pcm(3000, 2, 44100, 5);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto stream = encode_direct(preset_settings(0), 44100, pcm);
  const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
  struct row {
    const char* what;
    bool exists;
    bool protect;
    std::vector<std::string> flags;
    int exit_code;
    bool replaced;
    const char* message;
  };
  const row rows[] = {
      {"writable file: replaced", true, false, {}, 0, true, ""},
      {"write-protected file: refused",
       true,
       true,
       {},
       5,
       false,
       "is write-protected; --force (-f) replaces it"},
      {"write-protected file with -f", true, true, {"-f"}, 0, true, ""},
      {"write-protected file with --force", true, true, {"--force"}, 0, true, ""},
      {"writable file with -n: kept", true, false, {"-n"}, 0, false, "exists; kept (--no-clobber)"},
      {"protected file with --no-clobber", true, true, {"--no-clobber"}, 0, false, "kept"},
      {"no file with -n: written", false, false, {"-n"}, 0, true, ""},
      {"-f and -n together", true, false, {"-f", "-n"}, 2, false, "exclude each other"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    const fs::path out = path("out.mp2");
    fs::remove(out);
    if (c.exists) {
      write_bytes(out, old);
      if (c.protect) fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
    }
    std::vector<std::string> args = c.flags;
    args.push_back(path("in.wav").string());
    args.push_back(out.string());
    const run_result r = run_cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.replaced) {
      EXPECT_EQ(read_bytes(out), stream);
    } else if (c.exists) {
      EXPECT_EQ(read_bytes(out), old);
    }
    EXPECT_FALSE(has_temporary(dir_));
  }
}

TEST_F(Careful, LongOutputNamesWork) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  for (std::size_t length : {250u, 255u}) {
    SCOPED_TRACE(length);
    const std::string name = std::string(length - 4, 'n') + ".mp2";
    const run_result r = run_cli({"-q", in, path(name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(walk_stream(read_bytes(path(name))).ok);
  }
  // The default name of an input whose name is long takes the same path.
  const std::string long_in = std::string(251, 'w') + ".wav";
  fs::copy_file(in, path(long_in));
  const run_result r = run_cli({"-q", path(long_in).string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(path(std::string(251, 'w') + ".mp2")));
  EXPECT_FALSE(has_temporary(dir_));
}

TEST_F(Careful, AnOutputNamedLikeAnotherFormatIsWarnedAbout) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  struct row {
    const char* name;
    bool warned;
  };
  for (const row& c : {row{"out.wav", true}, row{"out.FLAC", true}, row{"out.mp3", true},
                       row{"out.mp2", false}, row{"out.mpa", false}, row{"out", false}}) {
    SCOPED_TRACE(c.name);
    const run_result r = run_cli({in, path(c.name).string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("will hold an MPEG audio stream, not the format its extension") !=
                  std::string::npos,
              c.warned)
        << r.err;
  }
}

TEST_F(Careful, BitRatesAsUsersWriteThem) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  std::vector<std::uint8_t> first;
  for (const char* typed : {"192", "192k", "192K", "192000"}) {
    SCOPED_TRACE(typed);
    const run_result r = run_cli({"-q", "-b", typed, in, path("o.mp2").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_bytes(path("o.mp2"));
    EXPECT_EQ(walk_stream(bytes).first.bitrate_index, 10);  // 192 kbit/s in Layer II
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  for (const char* typed : {"192kk", "192001", "0", "-5", "k", "1.5k", ""}) {
    SCOPED_TRACE(typed);
    const run_result r = run_cli({"-q", "-b", typed, in, path("bad.mp2").string()});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("--bitrate takes a bit rate in kbit/s such as 192, 192k or 192000"),
              std::string::npos)
        << r.err;
  }
  EXPECT_FALSE(fs::exists(path("bad.mp2")));
}

TEST_F(Careful, DefaultBitRateByLayerAndMode) {
  const std::string stereo44 = wav("s44.wav", 3000, 2, 44100);
  const std::string mono44 = wav("m44.wav", 3000, 1, 44100);
  const std::string stereo48 = wav("s48.wav", 3000, 2, 48000);
  struct row {
    std::vector<std::string> args;
    int layer;
    int bitrate_index;
    int mode;
  };
  const row rows[] = {
      {{stereo44}, 2, 11, 0},                             // the preset's 224 kbit/s
      {{"-l", "1", stereo44}, 1, 7, 0},                   // 224 kbit/s in Layer I, not code 11
      {{mono44}, 2, 7, 3},                                // mono: half, 112 kbit/s
      {{"-m", "mono", stereo44}, 2, 7, 3},                // mixed down: the same
      {{"-l", "1", mono44}, 1, 4, 3},                     // Layer I has no 112: 128
      {{"-P", "svcd", mono44}, 2, 7, 3},                  // svcd mono takes 112
      {{"-P", "vcd", mono44}, 2, 11, 3},                  // vcd fixes 224 kbit/s
      {{"-P", "hdv", "-m", "mono", stereo48}, 2, 14, 3},  // hdv fixes 384 kbit/s
      {{"-P", "mmv", "-m", "mono", stereo48}, 2, 12, 3},  // mmv fixes 256 kbit/s
      {{"-b", "64", mono44}, 2, 4, 3},                    // an explicit rate stays
  };
  for (const row& c : rows) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(path("o.mp2").string());
    const run_result r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const stream_walk w = walk_stream(read_bytes(path("o.mp2")));
    ASSERT_TRUE(w.ok);
    EXPECT_EQ(w.first.layer, c.layer);
    EXPECT_EQ(w.first.bitrate_index, c.bitrate_index);
    EXPECT_EQ(w.first.mode, c.mode);
  }
}

TEST_F(Careful, PresetsWithOneRateResampleToIt) {
  write_audio(path("s48.wav"), make_tone(48000, 2, 48000, 1000.0), 48000, 2,
              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_audio(path("s44.wav"), make_tone(44100, 2, 44100, 1000.0), 44100, 2,
              SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  struct row {
    const char* preset;
    const char* input;
    long rate;
  };
  for (const row& c : {row{"vcd", "s48.wav", 44100}, row{"svcd", "s48.wav", 44100},
                       row{"dvd", "s44.wav", 48000}, row{"hdv", "s44.wav", 48000}}) {
    SCOPED_TRACE(c.preset);
    const run_result r = run_cli({"-P", c.preset, path(c.input).string(), path("o.mp2").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string(" Hz to ") + std::to_string(c.rate) + " Hz for the " +
                         c.preset + " preset"),
              std::string::npos)
        << r.err;
    const decoded d = decode(read_bytes(path("o.mp2")), dir_);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, c.rate);
    EXPECT_NEAR(static_cast<double>(d.pcm.size()) / 2.0 / static_cast<double>(d.rate), 1.0, 0.05);
  }
}

TEST_F(Careful, MessagesAreTheProgramsOwn) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  struct row {
    std::vector<std::string> args;
    int exit_code;
    const char* message;
  };
  const row rows[] = {
      {{"--bitrat", "192", in}, 2, "mpaenc: unknown option --bitrat; did you mean --bitrate?"},
      {{"--qiet", in}, 2, "unknown option --qiet; did you mean --quiet?"},
      {{"--no-clober", in}, 2, "did you mean --no-clobber?"},
      {{"--frobnicate", in}, 2, "mpaenc: unknown option --frobnicate\n"},
      {{"-m", "sterio", in}, 2, "mpaenc: --mode takes stereo, joint, dual or mono, not 'sterio'"},
      {{"-e", "50", in}, 2, "--emphasis takes none, 50/15 or ccitt, not '50'"},
      {{"-l", "3", in}, 2, "--layer takes 1 or 2, not '3'"},
      {{"-r", "22050", in}, 2, "--rate takes 32000, 44100 or 48000, not '22050'"},
      {{"-P", "vdc", in}, 2, "unknown format 'vdc' (did you mean vcd?); valid: default, vcd,"},
      {{in, "-b"}, 2, "mpaenc: option -b needs a value"},
      {{"-b", "250", in}, 3, "--bitrate 250: 250 kbit/s is not a Layer II bit rate; valid:"},
      {{"-m", "joint-stereo", "-b", "48", in},
       3,
       "A025:Invalid audio bitrate code (2), range is 4 .. 14 (--bitrate 48)"},
      {{"-q", "-m", "mono", "-b", "48", in, path("ok.mp2").string()}, 0, ""},
  };
  for (const row& c : rows) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const run_result r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Every line is the program's: its name first, or the pointer to --help.
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.rfind("mpaenc: ", 0) == 0 || line == "Run mpaenc --help for the options.")
          << line;
    }
  }
}

TEST_F(Careful, HelpFitsEightyColumnsAndVersionNamesTheLibrary) {
  const run_result help = run_cli({"-h"});
  ASSERT_EQ(help.exit_code, 0);
  std::istringstream lines(help.out);
  int usage_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    EXPECT_LE(line.size(), 80u) << line;
    if (line.rfind("Usage:", 0) == 0) ++usage_lines;
    // No parser annotations.
    for (const char* noise : {"INT", "TEXT", "{", "[1 -", "Positionals"}) {
      EXPECT_EQ(line.find(noise), std::string::npos) << line;
    }
  }
  EXPECT_EQ(usage_lines, 1);
  for (const char* word : {"--force", "--no-clobber", "dvd-dual", "write-protected", "symbolic"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const run_result version = run_cli({"-V"});
  ASSERT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, std::string("mpaenc ") + MPAENC_VERSION_STRING + "\nlibmpaenc " +
                             MPAENC_VERSION_STRING + " (MPEG-1 audio Layer I/II encoder)\n");
}

}  // namespace
}  // namespace tools_test
