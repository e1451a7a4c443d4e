// SPDX-License-Identifier: BSD-2-Clause
// End-to-end tests of mpaenc as a careful user meets it: settings written the
// way other encoders take them, the program's own messages, outputs that are
// devices, FIFOs or links, inputs that are pipes, short or odd files.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <sstream>
#include <string>
#include <vector>

#include "tools_harness.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

using Careful = cli_test;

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
