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

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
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
  // Collects the stream on the reader side of a FIFO or socket. The loop ends when the last writer
  // closes its end, so it returns once mpaenc has closed the output or exited.
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal that interrupts the read is no end of stream, so the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    // End of stream (0) and an error (-1) both stop here. A descriptor of -1 from a failed open or
    // accept therefore yields an empty vector, and the caller's comparison with the expected
    // stream reports it.
    if (n <= 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

// True when `dir` holds a temporary output file.
bool has_temporary(const fs::path& dir) {
  for (const std::string& name : list_dir(dir)) {
    // rfind with position 0 can match at the very start alone, so this is a prefix test:
    // "x.mpaenc-1" does not count.
    if (name.rfind(".mpaenc-", 0) == 0) return true;
  }
  return false;
}

// Runs mpaenc onto character devices and checks with lstat that the nodes survive. An output
// written to a temporary file and renamed over the node would leave a regular file in its place.
TEST_F(Careful, DevicesAreWrittenInPlace) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  // Made here, never the system's /dev: 1,3 is the null device, 1,7 full.
  if (::mknod(path("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 ||
      ::mknod(path("full").c_str(), S_IFCHR | 0666, ::makedev(1, 7)) != 0) {
    GTEST_SKIP() << "device nodes need CAP_MKNOD: " << std::strerror(errno);
  }
  const run_result to_null = run_cli({"-q", in, path("null").string()});
  EXPECT_EQ(to_null.exit_code, 0) << to_null.err;
  // Every write to the full device fails with ENOSPC, so the run must end with exit code 5 and
  // carry the system's own error text after the path.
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

// Sends one input to a FIFO, a listening socket and /dev/stdout, and compares each result with
// what encode_direct makes of the same samples. Special files must be opened or connected to as
// they stand, since renaming a file over them would leave the reader waiting.
TEST_F(Careful, FifosAndSocketsAreWrittenInPlace) {
  const auto pcm = make_pcm(3000, 2, 44100, 3);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  {
    SCOPED_TRACE("FIFO");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<std::uint8_t> got;
    // Opening a FIFO blocks until the other end is opened too, so the reader needs its own thread,
    // started before mpaenc runs. Keep ASSERT macros out of the stretch up to join: they return
    // from the test, and destroying a joinable thread calls std::terminate.
    std::thread reader([&] { got = drain(::open(path("fifo").c_str(), O_RDONLY)); });
    const run_result r = run_cli({"-q", path("in.wav").string(), path("fifo").string()});
    // The join also orders the memory accesses: got is written by the reader thread and may be
    // read here only after it has finished.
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
    // Strictly less, because the copy below takes name.size() + 1 bytes: the path and its
    // terminating zero must both fit in sun_path.
    ASSERT_LT(name.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // The socket must be listening before mpaenc starts. A connection made before the reader
    // thread reaches accept then waits in the queue instead of being refused.
    ASSERT_EQ(::listen(listener, 1), 0);
    std::vector<std::uint8_t> got;
    std::thread reader([&] { got = drain(::accept(listener, nullptr, nullptr)); });
    // open() does not work on a socket's path, so mpaenc has to connect to it as a client to
    // deliver the stream.
    const run_result r = run_cli({"-q", path("in.wav").string(), name});
    reader.join();
    ::close(listener);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(got, expected);
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
  }
  {
    SCOPED_TRACE("/dev/stdout on a pipe: a link whose target names no path");
    // The status of a pipeline is that of its last command, here cat, so PIPESTATUS[0] hands back
    // mpaenc's own. That is a bash feature, hence /bin/bash. Both paths stand in single quotes and
    // must not contain one themselves.
    const run_result r =
        run_program({"/bin/bash", "-c",
                     std::string("cd '") + dir_.string() + "' && '" + cli_path() +
                         "' -q in.wav /dev/stdout | cat > piped.mp2 && exit ${PIPESTATUS[0]}"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("piped.mp2")), expected);
  }
  EXPECT_FALSE(has_temporary(dir_));
}

// Writes through links and checks three things per row: the link is still a link, its stored text
// is unchanged, and the stream is found at the target.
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
  // The order of the rows matters: the third link points at a.mp2, which the first row creates. A
  // relative target is resolved from the directory of the link, so "elsewhere/new.mp2" lies below
  // the test directory.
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
    // A temporary file could be made beside the link or beside the target, so both directories are
    // searched.
    EXPECT_FALSE(has_temporary(path("elsewhere")));
  }
}

// Each row sets up out.mp2 afresh, runs mpaenc with the row's flags, and then compares exit code,
// message and file content. The file must hold either the whole new stream or exactly the old
// bytes.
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
    // True when out.mp2 must hold the new stream afterwards; false on an existing file means its
    // old bytes must remain.
    bool replaced;
    const char* message;
  };
  // Keeping a file because of -n counts as success (0). Refusing a write-protected one is an
  // output failure (5), and contradictory flags are a usage error (2).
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
    // Clears what the row before left behind. Removing a file needs write permission on its
    // directory, not on the file, so this works for a write-protected one too, and a missing file
    // is no error.
    fs::remove(out);
    if (c.exists) {
      write_bytes(out, old);
      // fs::permissions replaces the whole mode by default, leaving 0440: no write bit for anyone.
      if (c.protect) fs::permissions(out, fs::perms::owner_read | fs::perms::group_read);
    }
    std::vector<std::string> args = c.flags;
    args.push_back(path("in.wav").string());
    args.push_back(out.string());
    const run_result r = run_cli(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    // An empty message is found at position 0 of any text, so rows with "" check the exit code and
    // the content but not what was printed.
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    if (c.replaced) {
      EXPECT_EQ(read_bytes(out), stream);
    } else if (c.exists) {
      EXPECT_EQ(read_bytes(out), old);
    }
    EXPECT_FALSE(has_temporary(dir_));
  }
}

// Tries names at the usual limit of 255 bytes per path component. With 250 bytes, putting the 8
// characters of ".mpaenc-" in front would already make 258, so a temporary name cannot be formed
// by prefixing the full output name.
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
  // 251 letters and ".wav" make 255 bytes. The default output name swaps the extension for ".mp2"
  // and so has the same length.
  fs::copy_file(in, path(long_in));
  const run_result r = run_cli({"-q", path(long_in).string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(path(std::string(251, 'w') + ".mp2")));
  EXPECT_FALSE(has_temporary(dir_));
}

// The extension draws a warning and nothing more: the run still succeeds. "out.FLAC" shows that
// case does not matter, and a name without an extension is accepted silently.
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
    // Compares presence with the expected flag, so a warning on out.mp2 fails the test just as a
    // missing one on out.wav does.
    EXPECT_EQ(r.err.find("will hold an MPEG audio stream, not the format its extension") !=
                  std::string::npos,
              c.warned)
        << r.err;
  }
}

// The accepted spellings must give byte-identical files; the refused ones must name the accepted
// forms and leave no output.
TEST_F(Careful, BitRatesAsUsersWriteThem) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  std::vector<std::uint8_t> first;
  for (const char* typed : {"192", "192k", "192K", "192000"}) {
    SCOPED_TRACE(typed);
    const run_result r = run_cli({"-q", "-b", typed, in, path("o.mp2").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_bytes(path("o.mp2"));
    EXPECT_EQ(walk_stream(bytes).first.bitrate_index, 10);  // 192 kbit/s in Layer II
    // The first spelling sets the reference that the later ones are held against.
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  // These fail while the option is parsed, hence exit code 2. A well-formed number that the layer
  // does not offer, such as 250, ends with 3 instead; see MessagesAreTheProgramsOwn. 192001 is
  // refused rather than rounded to 192.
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

// Reads layer, bit rate code and mode back from the first frame header, so what is tested is the
// stream and not what the program says about it.
TEST_F(Careful, DefaultBitRateByLayerAndMode) {
  const std::string stereo44 = wav("s44.wav", 3000, 2, 44100);
  const std::string mono44 = wav("m44.wav", 3000, 1, 44100);
  const std::string stereo48 = wav("s48.wav", 3000, 2, 48000);
  struct row {
    std::vector<std::string> args;
    int layer;
    // The 4-bit code in the frame header, whose meaning depends on the layer: 224 kbit/s is code
    // 11 in Layer II but 7 in Layer I, where each step is 32 kbit/s (7 * 32 = 224, 4 * 32 = 128).
    int bitrate_index;
    // The mode field of the frame header: 0 is stereo, 3 is a single channel.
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
    SCOPED_TRACE(shown_args(c.args));
    std::vector<std::string> args = {"-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The output goes last because the row's own arguments end with the input, and the two are
    // told apart by position.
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

// Feeds each preset one second of sound at a rate it does not use, then checks the message, the
// decoded rate and the duration.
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
    // d.pcm holds interleaved stereo, so size / 2 / rate is the length in seconds. The margin of
    // 0.05 s leaves room for whole frames of 1152 samples (about 26 ms at 44.1 kHz). Relabelling
    // without resampling would fall outside it: 48000 / 44100 is 1.088 s and 44100 / 48000 is
    // 0.919 s.
    EXPECT_NEAR(static_cast<double>(d.pcm.size()) / 2.0 / static_cast<double>(d.rate), 1.0, 0.05);
  }
}

// Checks the wording and exit code of typical mistakes, and that no line on standard error comes
// from a library or parser in its own style. Code 2 marks arguments that cannot be understood, 3
// settings that are well formed but not encodable.
TEST_F(Careful, MessagesAreTheProgramsOwn) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  const std::string dashed = wav("-dashed.wav", 3000, 2, 44100);
  struct row {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // A message that ends in a newline also proves that no suggestion follows the name. The two rows
  // at 48 kbit/s belong together: it is code 2 in Layer II, below the allowed 4 for joint stereo,
  // yet accepted for mono.
  const row rows[] = {
      {{"--bitrat", "192", in}, 2, "mpaenc: unknown option --bitrat; did you mean --bitrate?"},
      {{"--qiet", in}, 2, "unknown option --qiet; did you mean --quiet?"},
      {{"--no-clober", in}, 2, "did you mean --no-clobber?"},
      {{"--frobnicate", in}, 2, "mpaenc: unknown option --frobnicate\n"},
      {{"-qz", in}, 2, "mpaenc: unknown option -z\n"},             // no guess from one letter
      {{"-q", "--", dashed, path("dashed.mp2").string()}, 0, ""},  // "--" is no option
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
      {{in, path("ok2.mp2").string()}, 0, "mpaenc: " + in + " -> " + path("ok2.mp2").string()},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(shown_args(c.args));
    const run_result r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Every line is the program's: its name first, or the pointer to --help.
    std::istringstream lines(r.err);
    // With nothing on standard error the loop body does not run, so silent rows pass.
    for (std::string line; std::getline(lines, line);) {
      EXPECT_TRUE(line.rfind("mpaenc: ", 0) == 0 || line == "Run mpaenc --help for the options.")
          << line;
    }
  }
}

// Scans the help line by line for width and leftover parser text, then compares the version output
// as a whole.
TEST_F(Careful, HelpFitsEightyColumnsAndVersionNamesTheLibrary) {
  const run_result help = run_cli({"-h"});
  ASSERT_EQ(help.exit_code, 0);
  std::istringstream lines(help.out);
  int usage_lines = 0;
  for (std::string line; std::getline(lines, line);) {
    // size() counts bytes, which equal columns as long as the help text is plain ASCII; a
    // multi-byte character would count more than once.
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
  // Both lines are built from the one version macro, so the program and the library must report
  // the same version.
  EXPECT_EQ(version.out, std::string("mpaenc ") + MPAENC_VERSION_STRING + "\nlibmpaenc " +
                             MPAENC_VERSION_STRING + " (MPEG-1 audio Layer I/II encoder)\n");
}

// A WAV header for `data_bytes` of samples (a placeholder length is passed
// as it is): integer PCM (tag 1) or float (tag 3); with a channel mask
// (mask >= 0) in the WAVE_FORMAT_EXTENSIBLE form.
std::vector<std::uint8_t> wav_header_bytes(int tag, int channels, int rate, int bits,
                                           std::uint32_t data_bytes, long mask = -1) {
  // The header ends right after the data chunk's length; callers append the samples themselves.
  // Nothing checks that data_bytes matches what they append, which lets tests write headers that
  // promise too much or too little.
  std::vector<std::uint8_t> h;
  // Lowest byte first, as RIFF requires: 0x33 becomes 33 00 00 00.
  const auto put32 = [&h](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  const auto put16 = [&h](int v) {
    h.push_back(static_cast<std::uint8_t>(v));
    h.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  // Copies exactly four characters without the terminating zero, so shorter tags need padding, as
  // in "fmt ".
  const auto tag4 = [&h](const char* t) { h.insert(h.end(), t, t + 4); };
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, 11 channels of 64 bits give
  // 88.
  const int align = channels * bits / 8;
  // The plain format block takes 16 bytes. The extensible one adds a 2-byte size field and 22
  // bytes of extension, 40 in all.
  const std::uint32_t fmt_bytes = mask >= 0 ? 40 : 16;
  tag4("RIFF");
  // The RIFF length counts all that follows it: "WAVE" (4), two chunk headers (8 each), the format
  // block and the data, so data + 36 for the plain form. Very large lengths get 0xffffffff
  // instead, because adding to 0xffffffff would wrap round to a small number.
  put32(data_bytes >= 0x7ffff000u ? 0xffffffffu : data_bytes + 20 + fmt_bytes);
  tag4("WAVE");
  tag4("fmt ");
  put32(fmt_bytes);
  // In the extensible form this field holds the marker 0xfffe, and the real tag moves into the
  // subformat GUID further down.
  put16(mask >= 0 ? 0xfffe : tag);
  put16(channels);
  put32(static_cast<std::uint32_t>(rate));
  put32(static_cast<std::uint32_t>(rate * align));
  put16(align);
  put16(bits);
  if (mask >= 0) {
    // Size of the extension: valid bits (2), channel mask (4) and GUID (16).
    put16(22);
    put16(bits);
    put32(static_cast<std::uint32_t>(mask));
    // The subformat GUID: the tag, then the fixed tail of every WAVE GUID.
    put16(tag);
    for (int b :
         {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71})
      h.push_back(static_cast<std::uint8_t>(b));
  }
  tag4("data");
  put32(data_bytes);
  return h;
}

// Neither input can be rewound or opened a second time: the bytes are gone once read, so detecting
// the format and decoding must share a single pass.
TEST_F(Careful, FifoAndProcessSubstitutionInputsAreReadOnce) {
  const auto pcm = make_pcm(8000, 2, 44100, 6);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  const auto wav_bytes = read_bytes(path("in.wav"));
  {
    SCOPED_TRACE("a FIFO");
    ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
    // The open blocks until mpaenc opens the FIFO for reading, hence the thread. It writes the
    // file once and closes; a second open by mpaenc would wait for a writer that no longer comes.
    std::thread writer([&] {
      const int fd = ::open(path("fifo").c_str(), O_WRONLY);
      write_all_to(fd, wav_bytes.data(), wav_bytes.size());
      ::close(fd);
    });
    const run_result r = run_cli({"-q", path("fifo").string(), path("fifo.mp2").string()});
    writer.join();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("fifo.mp2")), expected);
  }
  {
    SCOPED_TRACE("a process substitution");
    // The <(...) form is bash syntax and hands mpaenc a path to a pipe. With exec, mpaenc takes
    // the place of the shell, so the exit code is its own.
    const run_result r =
        run_program({"/bin/bash", "-c",
                     std::string("exec '") + cli_path() + "' -q <(cat '" + path("in.wav").string() +
                         "') '" + path("sub.mp2").string() + "'"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("sub.mp2")), expected);
  }
}

// Cuts a WAV in the middle of its data and leaves the header as it was. The result must equal an
// encode of the first half alone, with a warning that gives both lengths.
TEST_F(Careful, ATruncatedWavIsEncodedAsFarAsItGoesWithAWarning) {
  const auto pcm = make_pcm(44100, 2, 44100, 7);
  write_audio(path("full.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  auto bytes = read_bytes(path("full.wav"));
  // Whatever is not sample data counts as header: the file size less 2 bytes per sample. This
  // relies on the samples being the last thing in the file.
  const std::size_t header = bytes.size() - pcm.size() * 2;
  // 22050 frames of 4 bytes keep 88200 of the 176400 bytes the header still promises, which gives
  // the 0.500 s and 1.000 s in the warning.
  bytes.resize(header + 22050 * 4);  // half of the samples
  write_bytes(path("cut.wav"), bytes);
  const std::vector<std::int16_t> half(pcm.begin(), pcm.begin() + 22050 * 2);
  const auto expected = encode_direct(preset_settings(0), 44100, half);
  const std::string warning =
      "is shorter than its header says: it promised 1.000 s (44100 frames), 0.500 s (22050 "
      "frames) arrived; encoded what arrived";
  {
    SCOPED_TRACE("a file");
    const run_result r = run_cli({path("cut.wav").string(), path("cut.mp2").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("mpaenc: warning: " + path("cut.wav").string() + " " + warning),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_bytes(path("cut.mp2")), expected);
  }
  {
    SCOPED_TRACE("standard input");
    const std::string data(bytes.begin(), bytes.end());
    // run_options holds a pointer to the data, so the string must live until run_cli returns.
    const run_result r = run_cli({"-", path("pipe.mp2").string()}, {.stdin_data = &data});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("standard input " + warning), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(path("pipe.mp2")), expected);
  }
  // A complete file says nothing.
  const run_result r = run_cli({path("full.wav").string(), path("full.mp2").string()});
  EXPECT_EQ(r.err.find("shorter"), std::string::npos) << r.err;
}

// A writer that streams to a pipe cannot go back to fill in the length. Headers with such lengths
// must be read until the pipe ends, while a real length still limits what counts as audio.
TEST_F(Careful, PlaceholderLengthsOnAPipeAreReadToTheEnd) {
  const auto pcm = make_pcm(30000, 2, 44100, 8);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  const auto le = to_le_bytes(pcm);
  for (std::uint32_t placeholder : {0x7ffff000u, 0xffffffffu, 0u}) {
    SCOPED_TRACE(placeholder);
    auto bytes = wav_header_bytes(1, 2, 44100, 16, placeholder);
    bytes.insert(bytes.end(), le.begin(), le.end());
    const std::string data(bytes.begin(), bytes.end());
    const run_result r = run_cli({"-q", "-", path("o.mp2").string()}, {.stdin_data = &data});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("o.mp2")), expected);
  }
  // A real length on a pipe is kept: what follows the data is not audio.
  auto bytes = wav_header_bytes(1, 2, 44100, 16, static_cast<std::uint32_t>(le.size()));
  bytes.insert(bytes.end(), le.begin(), le.end());
  // A 12-byte LIST chunk after the samples. Taken for audio it would add three stereo frames of 4
  // bytes each, and the stream would no longer match.
  bytes.insert(bytes.end(), {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'});
  const std::string data(bytes.begin(), bytes.end());
  const run_result r = run_cli({"-q", "-", path("o.mp2").string()}, {.stdin_data = &data});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("o.mp2")), expected);
}

// Over 2 GiB of samples behind a placeholder length, generated while the
// encoder reads them: 11 channels of doubles at 48 kHz (8.4 minutes, so
// that the encode stays short), mixed down to mono.
TEST_F(Careful, APlaceholderLengthWavOver2GiBOnStandardInputIsReadToTheEnd) {
  constexpr int channels = 11;
  constexpr int rate = 48000;
  constexpr std::uint64_t frame_bytes = channels * 8;
  // 2200 * 1048576 / 88 is exactly 26214400 frames.
  constexpr std::uint64_t frames = (2200ull << 20) / frame_bytes;  // 2200 MiB of samples
  // Guards the point of the test if the constants change: the data must pass 2^31 bytes, where a
  // signed 32-bit byte count would overflow.
  static_assert(frames * frame_bytes > (1ull << 31));
  // One second of a tone, repeated.
  std::vector<double> second(static_cast<std::size_t>(rate) * channels);
  for (int f = 0; f < rate; ++f) {
    for (int c = 0; c < channels; ++c) {
      // The phase shift c makes the channels differ, so they are not eleven copies of one signal.
      second[static_cast<std::size_t>(f * channels + c)] = 0.25 * std::sin(f * 0.0577 + c);
    }
  }
  run_options opts;
  // Produces the input while mpaenc consumes it, sending the one-second buffer again and again, so
  // the 2200 MiB are never held in memory. A failed write ends it early; the exit code and frame
  // count below then show the loss.
  opts.stdin_writer = [&](int fd) {
    const auto header = wav_header_bytes(3, channels, rate, 64, 0x7ffff000u);
    if (!write_all_to(fd, header.data(), header.size())) return;
    for (std::uint64_t sent = 0; sent < frames;) {
      // Counts frames, not bytes. The last round is short: 26214400 is 546 times 48000 plus 6400.
      // The doubles go out in the machine's byte order, which has to be little-endian to match the
      // WAV header.
      const std::uint64_t n = std::min<std::uint64_t>(rate, frames - sent);
      if (!write_all_to(fd, second.data(), n * frame_bytes)) return;
      sent += n;
    }
  };
  const run_result r = run_cli(
      {"-q", "--downmix", "mix", "-m", "mono", "-p", "1", "-b", "64", "-", path("o.mp2").string()},
      opts);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const stream_walk w = walk_stream(read_bytes(path("o.mp2")));
  ASSERT_TRUE(w.ok);
  // Every sample arrived: the frames hold them all (plus the encoder's
  // flush), far more than the placeholder's 0x7ffff000 bytes would.
  const std::uint64_t needed = (frames + 1151) / 1152;
  // Rounded up, 26214400 samples per channel need 22756 frames of 1152. Stopping at the
  // placeholder's 0x7ffff000 bytes would give about 21184, well below this bound.
  EXPECT_GE(static_cast<std::uint64_t>(w.frames), needed);
  EXPECT_LE(static_cast<std::uint64_t>(w.frames), needed + 2);
}

// The claimed rate decides how much the samples grow. At 1 Hz, the 5000 frames would become 160
// million at 32000 Hz, so such a header must be refused before any memory is sized by it.
TEST_F(Careful, RateHeadersOutsideTheResamplersRangeAreRefusedInBoundedMemory) {
  // A 20 KB WAV whose header claims 1 Hz, and one at 1000 Hz, the lowest
  // accepted rate (resampled 32 times up).
  const auto pcm = make_pcm(5000, 2, 44100, 9);
  const auto le = to_le_bytes(pcm);
  struct row {
    int rate;
    int exit_code;
    const char* message;
  };
  // Bounded: within 32 MiB of what a plain 44.1 kHz encode of the same
  // samples takes (sanitizer builds have a large baseline).
  auto plain = wav_header_bytes(1, 2, 44100, 16, static_cast<std::uint32_t>(le.size()));
  plain.insert(plain.end(), le.begin(), le.end());
  write_bytes(path("plain.wav"), plain);
  const run_result base = run_cli({"-q", path("plain.wav").string(), path("plain.mp2").string()});
  ASSERT_EQ(base.exit_code, 0) << base.err;
  // One rate below the accepted range, one at its lower edge and one above it. At 1000 Hz the 5000
  // frames grow to a harmless 160000.
  for (const row& c : {row{1, 4, "the header says 1 Hz; mpaenc resamples 1000 to 768000 Hz only"},
                       row{1000, 0, "resampling 1000 Hz to 32000 Hz"},
                       row{800000, 4, "the header says 800000 Hz"}}) {
    SCOPED_TRACE(c.rate);
    auto bytes = wav_header_bytes(1, 2, c.rate, 16, static_cast<std::uint32_t>(le.size()));
    bytes.insert(bytes.end(), le.begin(), le.end());
    write_bytes(path("odd.wav"), bytes);
    const run_result r = run_cli({path("odd.wav").string(), path("odd.mp2").string()});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    std::printf("peak RSS of mpaenc for a %d Hz header: %ld KiB\n", c.rate, r.peak_rss_kib);
    std::printf("(a plain 44100 Hz encode: %ld KiB)\n", base.peak_rss_kib);
    // Both figures are in KiB, so 32 * 1024 is the 32 MiB margin. It holds for the refused files
    // as well as for the resampled one.
    EXPECT_LT(r.peak_rss_kib, base.peak_rss_kib + 32 * 1024);
  }
}

// Puts sound into a single channel and looks where it comes out, which shows that the mask and not
// just the channel count steers the mix.
TEST_F(Careful, DownmixFollowsTheDeclaredChannelLayout) {
  // A quad file (FL FR BL BR, WAVE channel mask 0x33) with a tone in its
  // rear right channel only.
  constexpr int frames = 20000;
  std::vector<std::int16_t> quad(frames * 4, 0);
  const auto tone = make_tone(frames, 1, 48000, 1000.0);
  // Samples are interleaved in the order of the mask's bits, so offset 3 in each group of four is
  // the last named position, rear right.
  for (int f = 0; f < frames; ++f)
    quad[static_cast<std::size_t>(f * 4 + 3)] = tone[static_cast<std::size_t>(f)];
  const auto write_with_mask = [&](const char* name, long mask) {
    // frames * 8 is the data size: 4 channels of 2 bytes each.
    auto bytes = wav_header_bytes(1, 4, 48000, 16, frames * 8, mask);
    const auto le = to_le_bytes(quad);
    bytes.insert(bytes.end(), le.begin(), le.end());
    write_bytes(path(name), bytes);
  };
  // 0x33 sets bits 0, 1, 4 and 5: four positions for four channels.
  write_with_mask("quad.wav", 0x33);  // FL FR BL BR
  const run_result r =
      run_cli({"-q", "--downmix", "mix", path("quad.wav").string(), path("quad.mp2").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const decoded d = decode(read_bytes(path("quad.mp2")), dir_);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.channels, 2);
  double left = 0.0;
  double right = 0.0;
  // Takes the peak of each side. The bound i + 1 keeps the right sample of the last pair inside
  // the vector.
  for (std::size_t i = 0; i + 1 < d.pcm.size(); i += 2) {
    left = std::max(left, std::abs(static_cast<double>(d.pcm[i])));
    right = std::max(right, std::abs(static_cast<double>(d.pcm[i + 1])));
  }
  // The rear right reaches the right side at -3 dB, normalised by the
  // side's weights 1 + 0.7071: 0.5 * 0.7071 / 1.7071 of full scale.
  EXPECT_NEAR(right / 32768.0, 0.5 * 0.7071 / 1.7071, 0.02);
  // The left side gets no signal, but lossy coding leaves a little noise, so the limit is 40 of
  // 32768, about -58 dB, rather than zero.
  EXPECT_LT(left, 40.0);

  // A layout with a height channel is refused, naming what is handled.
  write_with_mask("tall.wav", 0x5003);  // FL FR, top front left and right
  const run_result tall =
      run_cli({"--downmix", "mix", path("tall.wav").string(), path("t.mp2").string()});
  EXPECT_EQ(tall.exit_code, 4);
  EXPECT_NE(tall.err.find("a position the downmix does not place"), std::string::npos) << tall.err;
  EXPECT_NE(tall.err.find("mpaenc mixes front left and right, centre, LFE"), std::string::npos)
      << tall.err;
  EXPECT_FALSE(fs::exists(path("t.mp2")));
}

// Two kinds of input that must end with exit code 4 and no output file: containers announced as
// headerless PCM, and inputs without a single sample.
TEST_F(Careful, RawRefusesContainersAndEmptyInputsHaveNoAudio) {
  const auto pcm = make_pcm(3000, 2, 44100, 10);
  write_audio(path("in.flac"), pcm, 44100, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_audio(path("in.wav"), pcm, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_audio(path("none.wav"), {}, 44100, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  write_bytes(path("empty.raw"), {});
  // Serves two rows: with --raw it is recognised as a WAV header, and without --raw it is a valid
  // WAV whose data ends at once.
  const auto header_only = wav_header_bytes(1, 2, 44100, 16, 0xffffffffu);
  const std::string header_text(header_only.begin(), header_only.end());
  const std::string nothing;
  struct row {
    std::vector<std::string> args;
    // Points at one of the strings above, which must outlive the loop; null for rows that read a
    // file.
    const std::string* stdin_data;
    const char* message;
  };
  // The row with --raw-rate and no --raw shows that giving a raw rate is enough to have the input
  // treated as headerless.
  const row rows[] = {
      {{"--raw", path("in.flac").string()},
       nullptr,
       "starts with a FLAC header, not headerless PCM: leave out --raw"},
      {{"--raw-rate", "48000", path("in.wav").string()}, nullptr, "starts with a WAV header"},
      {{"--raw", "-"}, &header_text, "standard input starts with a WAV header"},
      {{path("none.wav").string()}, nullptr, "none.wav: no audio"},
      {{"--raw", path("empty.raw").string()}, nullptr, "empty.raw: no audio"},
      {{"--raw", "-"}, &nothing, "standard input: no audio"},
      {{"-"}, &header_text, "standard input: no audio"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(shown_args(c.args));
    std::vector<std::string> args = c.args;
    args.push_back(path("out.mp2").string());
    run_options opts;
    opts.stdin_data = c.stdin_data;
    const run_result r = run_cli(args, opts);
    EXPECT_EQ(r.exit_code, 4) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // out.mp2 is not removed between rows, so a file left by one row would make the later ones
    // fail too.
    EXPECT_FALSE(fs::exists(path("out.mp2")));
    EXPECT_FALSE(has_temporary(dir_));
  }
}

// Files and the same bytes on a pipe: libsndfile loses an RF64 stream's
// start and cannot read FLAC or CAF from a pipe at all; mpaenc reads them.
TEST_F(Careful, OtherContainersGiveTheWavsStreamFromFilesAndPipes) {
  // Every container stores the same 16-bit samples without loss, so a single expected stream
  // serves all rows, byte for byte.
  const auto pcm = make_pcm(6000, 2, 44100, 12);
  const auto expected = encode_direct(preset_settings(0), 44100, pcm);
  struct row {
    const char* name;
    int format;
  };
  for (const row& c : {row{"in.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
                       row{"in.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
                       row{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                       row{"in.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16},
                       row{"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16}}) {
    SCOPED_TRACE(c.name);
    write_audio(path(c.name), pcm, 44100, 2, c.format);
    const run_result file = run_cli({"-q", path(c.name).string(), path("f.mp2").string()});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    EXPECT_EQ(read_bytes(path("f.mp2")), expected);
    const auto bytes = read_bytes(path(c.name));
    // Built from a range, so zero bytes inside the file do not end the string.
    const std::string data(bytes.begin(), bytes.end());
    const run_result piped = run_cli({"-q", "-", path("p.mp2").string()}, {.stdin_data = &data});
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(read_bytes(path("p.mp2")), expected);
  }
}

}  // namespace
}  // namespace tools_test
