// SPDX-License-Identifier: BSD-2-Clause
// End-to-end tests of mpaenc: each runs the built binary on inputs written
// here and compares its stream with the library's own encode of the PCM the
// tool should have fed it, or decodes it with libmpg123.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "tools_harness.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

// Drives the mpaenc binary through a fixture that gives each test its own temporary directory. A
// test typically synthesizes PCM, writes it as an audio file or pipes it in, runs the tool, and
// compares the bytes it wrote with what the library produces directly from the PCM the tool should
// have derived. Where no exact stream can be predicted, the output is decoded and its rate,
// length, pitch or channel count is checked. The failure tests look at the exit code, at text on
// standard error and at a directory listing, which shows whether a refused or broken run left a
// file behind.
constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

using Cli = cli_test;

// Counts upward zero crossings of channel 0 per second.
double tone_hz(const decoded& d) {
  // Counts on one channel by stepping a whole interleaved frame at a time. The clip must be longer
  // than the 4096 frames skipped, since the length left over is computed in unsigned arithmetic.
  int crossings = 0;
  const std::size_t step = static_cast<std::size_t>(d.channels);
  // Skip the encoder's and resampler's start-up.
  const std::size_t from = step * 4096;
  for (std::size_t i = from + step; i < d.pcm.size(); i += step) {
    // A sample of exactly zero belongs to the upper side, so -3, 0, 5 counts once, at the 0, and a
    // run such as 0, 0, 5 adds nothing.
    if (d.pcm[i - step] < 0 && d.pcm[i] >= 0) ++crossings;
  }
  // The time covers just the part that was scanned, in frames over the decoded rate, so the
  // skipped start does not lower the result.
  const double seconds =
      static_cast<double>((d.pcm.size() - from) / step) / static_cast<double>(d.rate);
  return crossings / seconds;
}

// The basic path: one file in, no output name and no encoder options, so the tool's defaults must
// match the library's default preset byte for byte.
TEST_F(Cli, WavInputGivesTheLibrarysStream) {
  const auto pcm = make_pcm(22050, 2, 44100, 7);
  write_audio(path("in.wav"), pcm, 44100, 2, wav16);
  // With -q a successful run must print nothing, which is why standard error is compared with the
  // empty string below.
  const run_result r = run_cli({"-q", path("in.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The default output name: the input's, with .mp2.
  const auto bytes = read_bytes(path("in.mp2"));
  EXPECT_EQ(bytes, encode_direct(preset_settings(MPAENC_PRESET_DEFAULT), 44100, pcm));
  const stream_walk w = walk_stream(bytes);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.frames, 20);  // ceil(22050 / 1152)
  EXPECT_EQ(w.first.layer, 2);
  // Index 11 in the Layer II table is 224 kbit/s.
  EXPECT_EQ(w.first.bitrate_index, 11);
  const decoded d = decode(bytes, dir_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.rate, 44100);
  EXPECT_EQ(d.channels, 2);
}

// Writes one signal in six files of different container or sample type and expects one stream, so
// a conversion that is off by a single 16-bit step in any of them shows up as a byte difference.
TEST_F(Cli, EveryContainerAndSampleFormatGivesTheSameStream) {
  const auto pcm = make_pcm(9000, 2, 48000, 3);
  write_audio(path("ref.wav"), pcm, 48000, 2, wav16);
  // 24-bit and float versions of the same values, off by less than half a
  // 16-bit step, so rounding must bring back the 16-bit values.
  std::vector<double> near24(pcm.size());
  std::vector<double> exact(pcm.size());
  for (std::size_t i = 0; i < pcm.size(); ++i) {
    // One 24-bit step is 1/256 of a 16-bit step, so the shift is 100/256, about 0.39 of a step. A
    // sample of 1000 becomes 1000.39 or 999.61 and must round back to 1000, where truncation would
    // give 999 for the second.
    const double off = (i % 3 == 0 ? 100.0 : i % 3 == 1 ? -100.0 : 0.0) / 256.0;
    near24[i] = (pcm[i] + off) / 32768.0;
    exact[i] = pcm[i] / 32768.0;
  }
  write_audio(path("in.flac"), pcm, 48000, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  write_audio(path("in.aiff"), pcm, 48000, 2, SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
  write_audio_double(path("in24.wav"), near24, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
  write_audio_double(path("infloat.wav"), near24, 48000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  // The double file holds the unshifted values; the shifted ones go through the 24-bit and float
  // files.
  write_audio_double(path("indouble.aiff"), exact, 48000, 2, SF_FORMAT_AIFF | SF_FORMAT_DOUBLE);

  ASSERT_EQ(run_cli({"-q", path("ref.wav").string()}).exit_code, 0);
  const auto expected = read_bytes(path("ref.mp2"));
  // The reference run is itself checked against the library first. Otherwise an error shared by
  // every format would pass the comparisons in the loop.
  ASSERT_EQ(expected, encode_direct(preset_settings(0), 48000, pcm));
  for (const char* name : {"in.flac", "in.aiff", "in24.wav", "infloat.wav", "indouble.aiff"}) {
    SCOPED_TRACE(name);
    // The output is named explicitly because in.flac and in.aiff would both default to in.mp2.
    const fs::path out = path(std::string(name) + ".mp2");
    const run_result r = run_cli({"-q", path(name).string(), out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(out), expected);
  }
}

// Fixes the float conversion rule: scale by 32768, round halves away from zero, then limit to the
// 16-bit range.
TEST_F(Cli, FloatInputIsRoundedAndClipped) {
  // Beyond full scale, just inside it, and halves of a 16-bit step.
  const std::vector<double> values = {1.5,           -1.5,           0.99999, -0.99996,
                                      2.5 / 32768.0, -2.5 / 32768.0, 0.25,    -1.0};
  // Worked out from the values above: 0.99999 * 32768 is 32767.67, which would round to 32768 and
  // is held at 32767; -0.99996 * 32768 is -32766.69 and gives -32767; 2.5 steps give 3 and -2.5
  // give -3.
  const std::vector<std::int16_t> expected_pcm = {32767, -32768, 32767, -32767,
                                                  3,     -3,     8192,  -32768};
  std::vector<double> in;
  std::vector<std::int16_t> pcm;
  // Repeating the 8 values 1200 times makes 4800 stereo frames, enough to fill more than four
  // Layer II frames of 1152.
  for (int rep = 0; rep < 1200; ++rep) {
    in.insert(in.end(), values.begin(), values.end());
    pcm.insert(pcm.end(), expected_pcm.begin(), expected_pcm.end());
  }
  write_audio_double(path("clip.wav"), in, 32000, 2, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  const run_result r = run_cli({"-q", path("clip.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("clip.mp2")), encode_direct(preset_settings(0), 32000, pcm));
}

// Compares the tool's conversion of wide samples with a plain rounding of doubles done here, over
// files that differ in sample type, container and byte order.
TEST_F(Cli, WideInputGivesWhatItsDoublesRoundTo) {
  // 24- and 32-bit integers and floats at halves of a 16-bit step, their
  // neighbours and the limits, which the CLI converts without doubles: the
  // stream must be the one the rounded doubles libsndfile reads would give.
  std::vector<std::int32_t> ints;
  for (int i = 0; i < 9600; ++i) {
    // 7919 is odd, so k takes a different value for each i below 65536 and the 9600 samples spread
    // over the whole 16-bit range. The product stays below 77 million and fits an int.
    const std::int32_t k = (i * 7919) % 65536 - 32768;
    // In 32-bit units a 16-bit step is 65536, so 32768 is exactly half of one, 256 is one 24-bit
    // step and 1 is one 32-bit step. With k = 0, an offset of 32768 rounds to 1 and 32768 - 256
    // rounds to 0; with k = -1 the half lies at -0.5 and rounds to -1.
    const std::int32_t offs[] = {32768, 32768 - 256, 32768 + 256, 0, 1 << 8, 32768 - 1, 32768 + 1};
    // This cannot overflow: the smallest sum is -32768 * 65536, which is INT32_MIN, and the
    // largest is 32767 * 65536 + 33024, still below INT32_MAX.
    ints.push_back(k * 65536 + offs[i % 7]);
  }
  // The top value is 32767.99998 in 16-bit steps and must be held at 32767 rather than wrap to
  // -32768.
  ints[0] = INT32_MAX;
  ints[1] = INT32_MIN;
  std::vector<float> floats(ints.size());
  for (std::size_t i = 0; i < ints.size(); ++i)
    floats[i] = static_cast<float>(ints[i] / 2147483648.0);
  // Integers cannot exceed full scale, so this sample tests clipping in the float file alone.
  floats[2] = 1.75f;
  struct row {
    const char* name;
    int format;
  };
  // 24-bit little-endian samples are converted from their bytes, big-endian
  // ones (RIFX, AIFF) from libsndfile's integers.
  for (const row& c : {row{"in24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                       row{"in24.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24},
                       row{"in24.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24},
                       row{"in24x.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24 | SF_ENDIAN_BIG},
                       row{"in24.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                       row{"in32.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32},
                       row{"inf.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT}}) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = c.format;
    SNDFILE* f = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    // The low bits of the format select the sample type. The counts passed to libsndfile are
    // stereo frames, hence the halved sizes.
    if ((c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_FLOAT)
      sf_writef_float(f, floats.data(), static_cast<sf_count_t>(floats.size() / 2));
    else
      sf_writef_int(f, ints.data(), static_cast<sf_count_t>(ints.size() / 2));
    sf_close(f);
    // What the file reads as in doubles, rounded and clipped as defined.
    info = SF_INFO{};
    // The expected PCM comes from the written file and not from the integers above, because a
    // 24-bit file cannot hold their low 8 bits and a float rounds them. An offset of 32768 - 1 may
    // therefore land on a different side of the half than the integer did.
    f = sf_open(path(c.name).c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    // The factor of 32768 below relies on full scale reading as 1.0.
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    std::vector<double> back(ints.size());
    ASSERT_EQ(sf_readf_double(f, back.data(), static_cast<sf_count_t>(back.size() / 2)),
              static_cast<sf_count_t>(back.size() / 2));
    sf_close(f);
    std::vector<std::int16_t> pcm;
    for (double v : back) {
      const double s = v * 32768.0;
      // The limits are tested before rounding, since 32767.5 would round to 32768 and not fit in
      // 16 bits.
      pcm.push_back(s >= 32767.0    ? 32767
                    : s <= -32768.0 ? -32768
                                    : static_cast<std::int16_t>(std::lround(s)));
    }
    const fs::path out = path(std::string(c.name) + ".mp2");
    const run_result r = run_cli({"-q", path(c.name).string(), out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(out), encode_direct(preset_settings(0), 48000, pcm));
  }
}

// Covers the ways of naming input and output: "-" on either side, a directory as output, and
// headerless samples. The first three cases must give the same stream as a plain file encode.
TEST_F(Cli, StandardInputAndOutput) {
  const auto stereo = make_pcm(6000, 2, 44100, 5);
  write_audio(path("in.wav"), stereo, 44100, 2, wav16);
  const auto expected = encode_direct(preset_settings(0), 44100, stereo);
  {
    SCOPED_TRACE("WAV through a pipe, stream to standard output");
    // Kept in a named string because the run options hold a pointer to it, so it has to outlive
    // the call.
    const std::string data = [&] {
      const auto b = read_bytes(path("in.wav"));
      return std::string(b.begin(), b.end());
    }();
    const run_result r = run_cli({"-q", "-"}, {.stdin_data = &data});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Comparing the whole of standard output also shows that no message is mixed into the stream.
    EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.end()), expected);
  }
  {
    SCOPED_TRACE("an existing directory as OUTPUT");
    fs::create_directory(path("into"));
    const run_result r = run_cli({"-q", path("in.wav").string(), path("into").string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Inside a directory the output takes the input's base name with the new extension.
    EXPECT_EQ(read_bytes(path("into/in.mp2")), expected);
  }
  {
    SCOPED_TRACE("file to standard output");
    const run_result r = run_cli({"-q", path("in.wav").string(), "-"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.end()), expected);
  }
  {
    SCOPED_TRACE("raw mono PCM through a pipe");
    const auto mono = make_pcm(5000, 1, 48000, 9);
    // Raw samples carry no header, so rate and channel count come from the options and the bytes
    // are 16-bit little-endian.
    const auto le = to_le_bytes(mono);
    const std::string data(le.begin(), le.end());
    const run_result r =
        run_cli({"-q", "--raw-rate", "48000", "--raw-channels", "1", "-", path("raw.mp2").string()},
                {.stdin_data = &data});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    mpeg_a_settings s = preset_settings(0);
    // Mode 3 is mono in the MPEG audio header. The tool gets no -m here, so it has to choose mono
    // from the channel count.
    s.mode = 3;
    s.bitrate_code = 7;  // mono: half the preset's 224 kbit/s
    EXPECT_EQ(read_bytes(path("raw.mp2")), encode_direct(s, 48000, mono));
  }
}

// Gives each option a value that can be told apart in the stream, so an option that is dropped or
// wired to the wrong field changes the result.
TEST_F(Cli, SettingsOptionsReachEveryHeaderField) {
  const auto pcm = make_pcm(4000, 2, 44100, 11);
  write_audio(path("in.wav"), pcm, 44100, 2, wav16);
  const run_result r =
      run_cli({"-q", "-l", "1", "-m", "joint", "-b", "384", "-p", "1", "--crc", "-e", "50/15",
               "--private", "--copyright", "--original", path("in.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Layer I gets .mp1.
  const auto bytes = read_bytes(path("in.mp1"));
  const mpeg_a_settings s{.mode = 1,
                          .layer = 1,
                          .psy_model = 1,
                          .bitrate_code = 12,
                          .emphasis = 1,
                          .private_bit = 1,
                          .crc_state = 1,
                          .copyright = 1,
                          .original = 1};
  // The psychoacoustic model has no header field, so this comparison is what covers -p; the header
  // checks below confirm that the other settings reached the bits.
  EXPECT_EQ(bytes, encode_direct(s, 44100, pcm));
  const stream_walk w = walk_stream(bytes);
  ASSERT_TRUE(w.ok);
  EXPECT_EQ(w.first.layer, 1);
  EXPECT_TRUE(w.first.crc);
  EXPECT_EQ(w.first.bitrate_index, 12);
  EXPECT_EQ(w.first.mode, 1);
  EXPECT_EQ(w.first.emphasis, 1);
  EXPECT_TRUE(w.first.private_bit);
  EXPECT_TRUE(w.first.copyright);
  EXPECT_TRUE(w.first.original);

  // --no-crc and -m override a preset's values.
  const run_result r2 = run_cli({"-q", "-P", "dvb", "--no-crc", "-m", "dual",
                                 path("in.wav").string(), path("o.mp2").string()});
  // The refusal is the evidence here: had the preset's own CRC setting won over --no-crc, this
  // rule would have had nothing to report.
  ASSERT_NE(r2.exit_code, 0);  // DVB demands a CRC
  EXPECT_NE(r2.err.find("A033:"), std::string::npos) << r2.err;
}

// Runs four presets on 48 kHz input with no other encoder option, expecting each to be accepted as
// it stands.
TEST_F(Cli, PresetsWithoutViolationsEncode) {
  const auto pcm = make_pcm(5000, 2, 48000, 13);
  write_audio(path("in48.wav"), pcm, 48000, 2, wav16);
  struct row {
    const char* preset;
    std::int32_t code;
    int bitrate_index;
  };
  // The last column is the Layer II bitrate index: 11 is 224 kbit/s, 12 is 256 and 14 is 384.
  for (const row& c : {row{"dvd", MPAENC_PRESET_DVD, 11}, row{"hdv", MPAENC_PRESET_HDV, 14},
                       row{"mmv", MPAENC_PRESET_MMV, 12}, row{"dvb", MPAENC_PRESET_DVB, 11}}) {
    SCOPED_TRACE(c.preset);
    const fs::path out = path(std::string(c.preset) + ".mp2");
    const run_result r =
        run_cli({"-q", "--preset", c.preset, path("in48.wav").string(), out.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_bytes(out);
    EXPECT_EQ(bytes, encode_direct(preset_settings(c.code), 48000, pcm));
    const stream_walk w = walk_stream(bytes);
    ASSERT_TRUE(w.ok);
    EXPECT_TRUE(w.first.crc);
    EXPECT_EQ(w.first.bitrate_index, c.bitrate_index);
  }
}

// Checks that settings a preset or the library rejects end with exit code 3, and that the message
// carries the rule's number and the option the user typed.
TEST_F(Cli, PresetViolationsAreAllReported) {
  const std::string in48 = wav("in48.wav", 3000, 2, 48000);
  {
    SCOPED_TRACE("vcd at --rate 48000 and 256 kbit/s: both rules report, naming the options");
    // Two settings break the preset at once, and both messages are looked for, so stopping at the
    // first violation would fail.
    const run_result r = run_cli({"--preset", "vcd", "-b", "256k", "--rate", "48000", in48});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("A005:Invalid audio bitrate (256 kbps) for VCD, should be 224 kbps "
                         "(--bitrate 256k)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("A006:Invalid audio sample rate (48000) for VCD, should be 44100 "
                         "(--rate 48000)"),
              std::string::npos)
        << r.err;
  }
  {
    SCOPED_TRACE("dvd refuses dual channel, dvd-dual takes it");
    const run_result r = run_cli({"--preset", "dvd", "-m", "dual", in48});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("A018:"), std::string::npos) << r.err;
    // This run succeeds without an output name, which is where the in48.mp2 in the directory
    // listing at the end comes from.
    const run_result ok = run_cli({"-q", "--preset", "dvd-dual", "-m", "dual", in48});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
  }
  {
    SCOPED_TRACE("--check without input: svcd mono at the stereo 224 kbit/s");
    // --check needs no input file. The rate is given explicitly here, so it is not halved for mono
    // and breaks the mono rule.
    const run_result r = run_cli({"--check", "--preset", "svcd", "-m", "mono", "-b", "224"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("A010:Invalid mono audio bitrate (224 kbps) for SVCD"), std::string::npos)
        << r.err;
    // Without -b mono takes half the preset's rate, which svcd accepts.
    const run_result ok = run_cli({"--check", "--preset", "svcd", "-m", "mono"});
    EXPECT_EQ(ok.exit_code, 0) << ok.err;
    EXPECT_NE(ok.out.find("mono, 112 kbit/s"), std::string::npos) << ok.out;
  }
  {
    SCOPED_TRACE("a general rule: Layer II stereo at 80 kbit/s");
    // 80 kbit/s is a real Layer II rate with index 5, so it gets past the parsing of --bitrate and
    // is refused later, by the rule for two-channel modes.
    const run_result r = run_cli({"-b", "80", in48});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.err.find("A025:Invalid audio bitrate code (5), range is 6 .. 14"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("Layer II stereo takes 64, 96, 112, 128, 160, 192, 224, 256, 320, 384 "
                         "kbit/s (--bitrate 80)"),
              std::string::npos)
        << r.err;
  }
  // Nothing was written for any refused encode.
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"in48.mp2", "in48.wav"}));
}

// --check reports the verdict through its exit code and text, on standard output when the settings
// are valid and on standard error when they are not.
TEST_F(Cli, CheckEncodesNothing) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  const run_result r = run_cli({"--check", "--preset", "vcd", in});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("valid for the vcd preset"), std::string::npos) << r.out;
  // The input is still the sole file, so neither an output nor a temporary file was made.
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"in.wav"});
  const run_result bad = run_cli({"--check", "--preset", "dvd", "--rate", "44100", in});
  EXPECT_EQ(bad.exit_code, 3);
  EXPECT_NE(bad.err.find("A020:"), std::string::npos) << bad.err;
}

// Compares a decoded tone with the original instead of comparing bytes, since the resampled PCM is
// not computed here. Treating samples as if they had another rate would shift both length and
// pitch.
TEST_F(Cli, ResamplesToTheRightRate) {
  struct row {
    int in_rate;
    std::vector<std::string> extra;
    long out_rate;
  };
  const row rows[] = {
      {22050, {}, 32000},                   // nearest supported rate
      {96000, {}, 48000},                   // nearest supported rate
      {22050, {"--preset", "dvd"}, 48000},  // the preset's rate
      {44100, {"--rate", "32000"}, 32000},  // asked for
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.in_rate);
    // Half a second at any input rate, for example 11025 frames at 22050 Hz, so the same duration
    // limits serve every row.
    const int frames = c.in_rate / 2;  // half a second of 1 kHz
    write_audio(path("tone.wav"), make_tone(frames, 2, c.in_rate, 1000.0), c.in_rate, 2, wav16);
    std::vector<std::string> args = c.extra;
    args.push_back(path("tone.wav").string());
    args.push_back(path("tone.mp2").string());
    // Run without -q, because the resampling notice read from standard error is part of what is
    // checked.
    const run_result r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("resampling " + std::to_string(c.in_rate) + " Hz to " +
                         std::to_string(c.out_rate) + " Hz"),
              std::string::npos)
        << r.err;
    const decoded d = decode(read_bytes(path("tone.mp2")), dir_);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.rate, c.out_rate);
    // The same duration (up to the last frame's padding) and the same pitch.
    const double seconds = static_cast<double>(d.pcm.size() / 2) / static_cast<double>(d.rate);
    EXPECT_GE(seconds, 0.49);
    // The last frame may be padded by up to 1152 samples, 36 ms at 32000 Hz and 24 ms at 48000 Hz,
    // which puts the limit at 0.546 s or 0.534 s.
    EXPECT_LE(seconds, 0.5 + 1152.0 / static_cast<double>(d.rate) + 0.01);
    // Roughly 0.4 s is left after the skipped start, so one crossing more or less moves the result
    // by 2 to 3 Hz. The tolerance leaves room for a few of them and for the silent padding at the
    // end.
    EXPECT_NEAR(tone_hz(d), 1000.0, 15.0);
  }
}

// Rebuilds in plain code the PCM each conversion should yield and encodes it directly, so the
// tool's samples must match exactly.
TEST_F(Cli, ChannelConversions) {
  const auto mono = make_pcm(6000, 1, 44100, 21);
  const auto stereo = make_pcm(6000, 2, 44100, 22);
  write_audio(path("mono.wav"), mono, 44100, 1, wav16);
  write_audio(path("stereo.wav"), stereo, 44100, 2, wav16);
  mpeg_a_settings mono_mode = preset_settings(0);
  mono_mode.mode = 3;
  mono_mode.bitrate_code = 7;  // half the preset's 224 kbit/s
  mpeg_a_settings joint = preset_settings(0);
  joint.mode = 1;

  std::vector<std::int16_t> doubled;
  // Each mono sample is written to both channels at full level, with no scaling.
  for (std::int16_t v : mono) doubled.insert(doubled.end(), {v, v});
  // (L + R) / 2, halves rounded away from zero.
  std::vector<std::int16_t> mixed;
  for (std::size_t i = 0; i < stereo.size(); i += 2) {
    const int sum = stereo[i] + stereo[i + 1];
    // Integer division truncates toward zero, so the rounding is done on the magnitude: a sum of 3
    // gives 2, -3 gives -2 and 2 gives 1. Two samples of -32768 give -32768, so the result fits in
    // 16 bits.
    mixed.push_back(static_cast<std::int16_t>(sum >= 0 ? (sum + 1) / 2 : -((-sum + 1) / 2)));
  }

  struct row {
    const char* what;
    std::vector<std::string> args;
    mpeg_a_settings settings;
    const std::vector<std::int16_t>* pcm;
  };
  const row rows[] = {
      {"mono input codes as mono", {"mono.wav"}, mono_mode, &mono},
      {"mono input duplicated for joint stereo", {"-m", "joint", "mono.wav"}, joint, &doubled},
      {"stereo input mixed down", {"-m", "mono", "stereo.wav"}, mono_mode, &mixed},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"-q"};
    // Arguments that name a WAV file get the temporary directory in front; options such as -m pass
    // through unchanged.
    for (const std::string& a : c.args)
      args.push_back(a.size() > 4 && a.find(".wav") != std::string::npos ? path(a).string() : a);
    args.push_back(path("out.mp2").string());
    const run_result r = run_cli(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("out.mp2")), encode_direct(c.settings, 44100, *c.pcm));
  }
}

// Without a --downmix choice a six-channel file is refused as bad input, with a message that names
// the option to use.
TEST_F(Cli, MoreThanTwoChannelsNeedADownmix) {
  const auto six = make_pcm(4000, 6, 48000, 31);
  write_audio(path("six.wav"), six, 48000, 6, wav16);
  const run_result refused = run_cli({path("six.wav").string()});
  EXPECT_EQ(refused.exit_code, 4);
  EXPECT_NE(refused.err.find("6 channels"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("--downmix"), std::string::npos) << refused.err;
  // The refusal came before an output file was left behind.
  EXPECT_EQ(list_dir(dir_), std::vector<std::string>{"six.wav"});

  // front: exactly the first two channels.
  std::vector<std::int16_t> front;
  for (std::size_t i = 0; i < six.size(); i += 6) front.insert(front.end(), {six[i], six[i + 1]});
  const run_result r = run_cli({"-q", "--downmix", "front", path("six.wav").string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("six.mp2")), encode_direct(preset_settings(0), 48000, front));

  // The mix weights are not reproduced here, so this output is checked by decoding it and counting
  // its channels.
  const run_result m =
      run_cli({"-q", "--downmix", "mix", path("six.wav").string(), path("mix.mp2").string()});
  ASSERT_EQ(m.exit_code, 0) << m.err;
  const decoded d = decode(read_bytes(path("mix.mp2")), dir_);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.channels, 2);
}

// The inputs differ in length, rate and channel count, and one needs resampling, so state carried
// from one encode into the next or shared between workers would change some of the bytes.
TEST_F(Cli, BatchModeGivesTheSameBytesAsOneAtATime) {
  std::vector<std::string> inputs = {
      wav("a.wav", 9000, 2, 44100, 1),  wav("b.wav", 7000, 1, 48000, 2),
      wav("c.wav", 11000, 2, 32000, 3), wav("d.wav", 5000, 2, 22050, 4),
      wav("e.wav", 8000, 2, 48000, 5),
  };
  // Neither output directory exists yet, so the tool has to create what -o names.
  std::vector<std::string> parallel = {"-q", "-j", "4", "-m", "joint", "-o", path("par").string()};
  // No -q in the serial run, because its closing count of files is checked below.
  std::vector<std::string> serial = {"-j", "1", "-m", "joint", "-o", path("ser").string()};
  parallel.insert(parallel.end(), inputs.begin(), inputs.end());
  serial.insert(serial.end(), inputs.begin(), inputs.end());
  const run_result p = run_cli(parallel);
  ASSERT_EQ(p.exit_code, 0) << p.err;
  const run_result s = run_cli(serial);
  ASSERT_EQ(s.exit_code, 0) << s.err;
  EXPECT_NE(s.err.find("5 of 5 files encoded"), std::string::npos) << s.err;
  for (const char* name : {"a.mp2", "b.mp2", "c.mp2", "d.mp2", "e.mp2"}) {
    SCOPED_TRACE(name);
    const auto bytes = read_bytes(path("par") / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, read_bytes(path("ser") / name));
    // And the same as a single encode of that input.
    const std::string in = path(std::string(name).substr(0, 1) + ".wav").string();
    ASSERT_EQ(run_cli({"-q", "-m", "joint", in, path("one.mp2").string()}).exit_code, 0);
    EXPECT_EQ(bytes, read_bytes(path("one.mp2")));
  }
  EXPECT_EQ(list_dir(path("par")),
            (std::vector<std::string>{"a.mp2", "b.mp2", "c.mp2", "d.mp2", "e.mp2"}));

  // One bad input among good ones: the others are still encoded, the exit
  // code is the bad one's.
  write_bytes(path("bad.wav"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o'});
  const run_result mixed = run_cli({"-q", "-j", "3", "-o", path("mixed").string(), inputs[0],
                                    path("bad.wav").string(), inputs[2]});
  EXPECT_EQ(mixed.exit_code, 4);
  // The unreadable input leaves no empty or partial bad.mp2 next to the good outputs.
  EXPECT_EQ(list_dir(path("mixed")), (std::vector<std::string>{"a.mp2", "c.mp2"}));
}

// Ties each kind of failure to its exit code: 2 for the command line, 3 for encoder settings, 4
// for the input and 5 for the output.
TEST_F(Cli, FailuresHaveTheirMessagesAndExitCodes) {
  const std::string in = wav("in.wav", 3000, 2, 44100);
  write_bytes(path("garbage.wav"), std::vector<std::uint8_t>(5000, 0x5a));
  // A regular file where a directory is needed. Creating anything beneath it fails whatever the
  // user's permissions, so the output rows also work when run as root.
  write_bytes(path("plainfile"), {'x'});
  struct row {
    std::vector<std::string> args;
    int exit_code;
    std::string message;
  };
  // Messages are matched as fragments. The bit rate rows expect the list of valid values too,
  // which depends on the layer and, for Layer I, on the mode.
  const row rows[] = {
      {{"--no-such-option", in}, 2, "--no-such-option"},
      {{}, 2, "no INPUT"},
      {{in, "a.mp2", "b.mp2"}, 2, "-o DIR"},
      {{"-l", "3", in}, 2, "--layer"},
      {{"-b", "100", in},
       3,
       "--bitrate 100: 100 kbit/s is not a Layer II bit rate; valid: 32, 48, 56, 64, 80, 96, "
       "112, 128, 160, 192, 224, 256, 320, 384"},
      {{"-l", "1", "-m", "stereo", "-b", "48", in},
       3,
       "not a Layer I bit rate; valid in stereo: 128, 160, 192, 224, 256, 288, 320, 352, 384, "
       "416, 448"},
      {{path("missing.wav").string()},
       4,
       "cannot open " + path("missing.wav").string() + ": no such file"},
      {{path("garbage.wav").string()}, 4, "garbage.wav: not an audio format libsndfile reads"},
      {{in, path("plainfile/out.mp2").string()}, 5, "cannot create"},
      {{"-o", path("plainfile/sub").string(), in}, 5, "cannot create the directory"},
  };
  for (const row& c : rows) {
    SCOPED_TRACE(shown_args(c.args));
    const run_result r = run_cli(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // Input on a pipe with no recognizable header and no raw option must be refused rather than
  // guessed at.
  const std::string raw(4000, '\x11');
  const run_result r = run_cli({"-", path("raw.mp2").string()}, {.stdin_data = &raw});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_NE(r.err.find("needs --raw"), std::string::npos) << r.err;
  // Just the three files made at the top remain, so none of the failing runs left an output.
  EXPECT_EQ(list_dir(dir_), (std::vector<std::string>{"garbage.wav", "in.wav", "plainfile"}));
}

// Makes a write fail partway through an encode by limiting the file size, then requires the
// unfinished output to be removed.
TEST_F(Cli, FailedWriteLeavesNoFile) {
  fs::create_directory(path("out"));
  // The stream is about 84 kB, more than the tool buffers; the process may
  // write 8 kB.
  const run_result r =
      run_cli({MPAENC_SAMPLE_PATH, path("out/in.mp2").string()}, {.file_size_limit = 8192});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  // Two messages are expected: the library's numbered one and the tool's own.
  EXPECT_NE(r.err.find("A002:Could not write to audio file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot write"), std::string::npos) << r.err;
  EXPECT_TRUE(list_dir(path("out")).empty());
}

// Interrupts a running encode. Standard input stays open after the first samples, so the tool
// cannot reach the end of its input and finish before the signal arrives.
TEST_F(Cli, InterruptLeavesNoFile) {
  fs::create_directory(path("out"));
  spawned_cli cli = spawn_cli({"--raw", "-", path("out/live.mp2").string()}, dir_);
  const auto pcm = to_le_bytes(make_pcm(20000, 2, 44100, 41));
  // This is 80000 bytes, more than the 64 KiB a Linux pipe holds by default, so the write returns
  // once the tool has begun to read.
  ASSERT_EQ(::write(cli.stdin_fd, pcm.data(), pcm.size()), static_cast<ssize_t>(pcm.size()));
  // Wait for the temporary file, then interrupt while the tool waits for more.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for the output's appearance instead of sleeping a fixed time. After 20 seconds the loop
  // gives up and the assertion below fails.
  while (list_dir(path("out")).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(list_dir(path("out")).empty());
  ::kill(cli.pid, SIGINT);
  const run_result r = wait_cli(cli);
  // 130 is 128 plus SIGINT's number 2. A process killed outright by the signal would be reported
  // with the same code, so the message and the empty directory are what show that the tool cleaned
  // up itself.
  EXPECT_EQ(r.exit_code, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(list_dir(path("out")).empty());
}

// Checks what goes to which stream: help and version on standard output, the encode summary on
// standard error.
TEST_F(Cli, HelpVersionAndSummary) {
  const run_result help = run_cli({"--help"});
  EXPECT_EQ(help.exit_code, 0);
  for (const char* word :
       {"--preset", "--bitrate", "vcd", "svcd", "dvd", "dvb", "mmv", "dvhs", "hdv", "Exit codes"}) {
    EXPECT_NE(help.out.find(word), std::string::npos) << word;
  }
  const run_result version = run_cli({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_NE(version.out.find(MPAENC_VERSION_STRING), std::string::npos) << version.out;

  // The summary names the output, the frames, the duration and the rate; the
  // library's information lines appear with --verbose only.
  const run_result plain = run_cli({MPAENC_SAMPLE_PATH, path("s.mp2").string()});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_NE(plain.err.find(path("s.mp2").string() + ": Layer II, stereo, 224 kbit/s, 44100 Hz"),
            std::string::npos)
      << plain.err;
  // 115 frames of 1152 samples at 44100 Hz last 3.004 s, shown as 3.00.
  EXPECT_NE(plain.err.find("115 frames, 3.00 s, avg 224.0 kbit/s"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("Avg slots/frame"), std::string::npos) << plain.err;
  const run_result verbose = run_cli({"-v", MPAENC_SAMPLE_PATH, path("s.mp2").string()});
  EXPECT_NE(verbose.err.find("info: Avg slots/frame"), std::string::npos) << verbose.err;
  const run_result quiet = run_cli({"-q", MPAENC_SAMPLE_PATH, path("s.mp2").string()});
  EXPECT_EQ(quiet.err, "");
}

}  // namespace
}  // namespace tools_test
