// SPDX-License-Identifier: BSD-2-Clause
// One input on several workers: mpaenc -j 8 cuts it into segments, each
// encoded by its own instance after a warm-up, and must give exactly the
// bytes of -j 1. The hidden --segment-frames makes the segments short, so
// that short clips are cut many times; --warm-up-frames shows that the
// warm-up the tool uses is the shortest one that joins.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tools_harness.h"

namespace tools_test {
namespace {

namespace fs = std::filesystem;

constexpr int wav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// The lines of `text` for which `keep` holds, each ended by a newline.
template <class Keep>
std::string lines_where(const std::string& text, Keep keep) {
  std::string lines;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(from, end - from);
    if (keep(line)) lines += line + "\n";
    from = end + 1;
  }
  return lines;
}

// The lines of standard error that come from the library.
std::string library_lines(const std::string& err) {
  return lines_where(err, [](const std::string& line) {
    return line.find(": info: ") != std::string::npos ||
           line.find(": error: ") != std::string::npos;
  });
}

// Standard error without the notes that only a split run shows.
std::string without_split_notes(const std::string& err) {
  return lines_where(err, [](const std::string& line) {
    return line.find("segments side by side") == std::string::npos &&
           line.find("encoding it on one worker") == std::string::npos;
  });
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class Segments : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/mpaenc_segments_test_XXXXXX";
    dir_ = ::mkdtemp(name);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }

  // Encodes `input` with `args` and returns the stream; `err` gets standard error.
  std::vector<std::uint8_t> encode(std::vector<std::string> args, const std::string& input,
                                   std::string* err = nullptr) {
    const std::string out = path("out.mp2").string();
    fs::remove(out);
    args.push_back(input);
    args.push_back(out);
    const run_result r = run_cli(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    if (err != nullptr) *err = r.err;
    return read_bytes(out);
  }

  // -j 8 with segments of `segment` frames against -j 1; returns whether the
  // input was split.
  bool check_split(const std::vector<std::string>& settings, const std::string& input, int segment,
                   const std::string& warm_up = "") {
    std::vector<std::string> one = settings;
    one.insert(one.end(), {"-v", "-j", "1"});
    std::vector<std::string> many = settings;
    many.insert(many.end(), {"-v", "-j", "8", "--segment-frames", std::to_string(segment)});
    if (!warm_up.empty()) many.insert(many.end(), {"--warm-up-frames", warm_up});
    std::string one_err;
    const std::vector<std::uint8_t> expected = encode(one, input, &one_err);
    std::string err;
    const std::vector<std::uint8_t> got = encode(many, input, &err);
    EXPECT_FALSE(expected.empty());
    EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size();
    // The library's lines are those of one instance: its statistics line
    // for the whole input.
    EXPECT_EQ(library_lines(err), library_lines(one_err));
    EXPECT_NE(library_lines(err).find("Avg slots/frame"), std::string::npos) << err;
    return err.find("segments side by side") != std::string::npos;
  }

  fs::path dir_;
};

struct split_case {
  int layer;
  const char* mode;
  int model;
  bool crc;
  int rate;
  int kbps;
  int frames;  // whole frames of input
  int extra;   // and this many samples more
  int segment;
};

std::string describe(const split_case& c) {
  return "layer " + std::to_string(c.layer) + " " + c.mode + " model " + std::to_string(c.model) +
         (c.crc ? " crc " : " ") + std::to_string(c.rate) + " Hz " + std::to_string(c.kbps) +
         " kbit/s, " + std::to_string(c.frames) + " frames + " + std::to_string(c.extra);
}

std::vector<split_case> split_cases() {
  std::vector<split_case> cases;
  // Every mode, both models, CRC on and off, both layers.
  for (int layer : {1, 2}) {
    for (const char* mode : {"stereo", "joint", "dual", "mono"}) {
      for (int model : {1, 2}) {
        for (bool crc : {false, true}) {
          const bool mono = std::string(mode) == "mono";
          const int kbps = layer == 1 ? (mono ? 128 : 256) : (mono ? 96 : 192);
          cases.push_back({layer, mode, model, crc, 44100, kbps, layer == 1 ? 330 : 110, 17, 6});
        }
      }
    }
  }
  // Each rate: no padding at 32 and 48 kHz, so every frame may start a segment.
  for (int rate : {32000, 48000}) {
    for (int layer : {1, 2}) {
      cases.push_back({layer, "joint", 2, true, rate, layer == 1 ? 192 : 128, 60, 5, 4});
      cases.push_back({layer, "mono", 1, false, rate, layer == 1 ? 96 : 64, 60, 300, 3});
    }
  }
  // Every bit rate at 44.1 kHz, each with its own padding pattern (Layer I
  // 32 and 64 kbit/s are refused by the general rules).
  for (int kbps : {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}) {
    const bool mono = kbps < 64 || kbps == 80;
    cases.push_back({2, mono ? "mono" : "stereo", 2, false, 44100, kbps, 170, 1000, 8});
  }
  for (int kbps : {96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448}) {
    cases.push_back({1, kbps == 96 ? "mono" : "stereo", 1, false, 44100, kbps, 480, 100, 8});
  }
  // An exact number of frames, and one sample more.
  for (int layer : {1, 2}) {
    for (int extra : {0, 1}) cases.push_back({layer, "stereo", 2, false, 48000, 192, 40, extra, 5});
  }
  return cases;
}

TEST_F(Segments, EverySettingGivesTheSequentialBytes) {
  for (const split_case& c : split_cases()) {
    SCOPED_TRACE(describe(c));
    const int channels = std::string(c.mode) == "mono" ? 1 : 2;
    const int samples = c.frames * (c.layer == 1 ? 384 : 1152) + c.extra;
    const std::string in = path("in.wav").string();
    write_audio(in, make_pcm(samples, channels, c.rate, 7), c.rate, channels, wav16);
    std::vector<std::string> settings = {"-l",
                                         std::to_string(c.layer),
                                         "-m",
                                         c.mode,
                                         "-p",
                                         std::to_string(c.model),
                                         "-b",
                                         std::to_string(c.kbps),
                                         c.crc ? "--crc" : "--no-crc"};
    EXPECT_TRUE(check_split(settings, in, c.segment)) << "not split";
  }
}

TEST_F(Segments, EveryInputPathGivesTheSequentialBytes) {
  // 16-bit as read, wider samples converted, FLAC decoded, and channels
  // mapped on the way.
  struct path_case {
    const char* name;
    int format;
    int channels;
    const char* mode;
  };
  for (const path_case& c :
       {path_case{"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, "joint"},
        path_case{"in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, "stereo"},
        path_case{"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_32, 2, "dual"},
        path_case{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, "stereo"},
        path_case{"in.wav", wav16, 1, "stereo"}, path_case{"in.wav", wav16, 2, "mono"},
        path_case{"in.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, "mono"}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.format) + " " + c.mode);
    const std::string in = path(c.name).string();
    write_audio(in, make_pcm(150 * 1152 + 77, c.channels, 44100, 9), 44100, c.channels, c.format);
    EXPECT_TRUE(check_split({"-m", c.mode, "-b", "192"}, in, 9)) << "not split";
  }
}

TEST_F(Segments, ADownmixFollowsTheDeclaredLayoutInEverySegment) {
  // Four channels declared FL FR BL BR, not the default order FL FR FC LFE.
  const std::vector<std::int16_t> quad = make_pcm(120 * 1152, 4, 48000, 6);
  const std::string in = path("quad.wav").string();
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 4;
  info.format = SF_FORMAT_WAVEX | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(in.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  int layout[4] = {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_REAR_LEFT,
                   SF_CHANNEL_MAP_REAR_RIGHT};
  ASSERT_EQ(sf_command(f, SFC_SET_CHANNEL_MAP_INFO, layout, sizeof layout), SF_TRUE);
  sf_writef_short(f, quad.data(), static_cast<sf_count_t>(quad.size() / 4));
  sf_close(f);
  EXPECT_TRUE(check_split({"--downmix", "mix"}, in, 10)) << "not split";
}

TEST_F(Segments, ABatchOfFewerInputsThanWorkersIsSplitToo) {
  const std::vector<std::string> inputs = {path("a.wav").string(), path("b.wav").string(),
                                           path("c.wav").string()};
  write_audio(inputs[0], make_pcm(120 * 1152 + 5, 2, 44100, 1), 44100, 2, wav16);
  write_audio(inputs[1], make_pcm(300 * 1152, 1, 48000, 2), 48000, 1, wav16);
  write_audio(inputs[2], make_pcm(3 * 1152, 2, 32000, 3), 32000, 2, wav16);
  std::vector<std::string> many = {
      "-v", "-j", "8", "--segment-frames", "10", "-o", path("many").string()};
  std::vector<std::string> one = {"-q", "-j", "1", "-o", path("one").string()};
  many.insert(many.end(), inputs.begin(), inputs.end());
  one.insert(one.end(), inputs.begin(), inputs.end());
  const run_result m = run_cli(many);
  ASSERT_EQ(m.exit_code, 0) << m.err;
  ASSERT_EQ(run_cli(one).exit_code, 0);
  // The two long inputs are split, the short one is not.
  EXPECT_NE(m.err.find("a.wav: 12 segments"), std::string::npos) << m.err;
  EXPECT_NE(m.err.find("b.wav: 30 segments"), std::string::npos) << m.err;
  EXPECT_EQ(occurrences(m.err, "segments side by side"), 2u) << m.err;
  EXPECT_NE(m.err.find("3 of 3 files encoded"), std::string::npos) << m.err;
  for (const char* name : {"a.mp2", "b.mp2", "c.mp2"}) {
    SCOPED_TRACE(name);
    const auto bytes = read_bytes(path("many") / name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == read_bytes(path("one") / name));
  }
}

TEST_F(Segments, AFailedWriteShowsTheMessagesOfOneWorker) {
  // The file may not grow past a limit: within the sequential run's first
  // buffer (the library's A002 then shows too) or only at its last write.
  // The split run must show the same lines, exit code and no output.
  const std::string in = path("in.wav").string();
  write_audio(in, make_pcm(200 * 1152, 2, 44100, 2), 44100, 2, wav16);
  const std::size_t size = encode({}, in).size();
  fs::create_directory(path("out"));
  const std::string out = path("out/o.mp2").string();
  for (const long limit : {8192L, static_cast<long>(size) - 1000}) {
    SCOPED_TRACE(limit);
    const run_result one = run_cli({"-v", "-j", "1", in, out}, {.file_size_limit = limit});
    const run_result many =
        run_cli({"-v", "-j", "8", "--segment-frames", "20", in, out}, {.file_size_limit = limit});
    EXPECT_EQ(one.exit_code, 5) << one.err;
    EXPECT_EQ(many.exit_code, one.exit_code) << many.err;
    EXPECT_NE(many.err.find("segments side by side"), std::string::npos) << many.err;
    EXPECT_EQ(without_split_notes(many.err), one.err);
    EXPECT_EQ(occurrences(one.err, "A002:Could not write to audio file"), limit == 8192 ? 1u : 0u)
        << one.err;
    EXPECT_TRUE(list_dir(path("out")).empty());
  }
}

TEST_F(Segments, SegmentsThatDoNotJoinAreEncodedOnOneWorker) {
  // The hidden --mismatch-segment takes one segment's frames as not the
  // planned ones, as when the input changes while it is read: the input is
  // encoded again on one worker, with one note.
  const std::string in = path("in.wav").string();
  write_audio(in, make_pcm(120 * 1152, 2, 44100, 5), 44100, 2, wav16);
  std::string one_err;
  const std::vector<std::uint8_t> expected = encode({"-v", "-j", "1"}, in, &one_err);
  std::string err;
  const std::vector<std::uint8_t> got =
      encode({"-v", "-j", "8", "--segment-frames", "20", "--mismatch-segment", "2"}, in, &err);
  EXPECT_TRUE(got == expected) << "sizes " << got.size() << " and " << expected.size();
  EXPECT_NE(err.find("segments side by side"), std::string::npos) << err;
  EXPECT_EQ(occurrences(err, "the segments did not join; encoding it on one worker"), 1u) << err;
  EXPECT_EQ(library_lines(err), library_lines(one_err));
  EXPECT_EQ(occurrences(err, " -> "), 1u) << err;
}

TEST_F(Segments, ShortInputsStayWhole) {
  // Shorter than two segments: one worker, the same bytes.
  for (int layer : {1, 2}) {
    SCOPED_TRACE(layer);
    const int samples = 30 * (layer == 1 ? 384 : 1152) + 3;
    const std::string in = path("short.wav").string();
    write_audio(in, make_pcm(samples, 2, 44100, 3), 44100, 2, wav16);
    EXPECT_FALSE(check_split({"-l", std::to_string(layer)}, in, 16));
  }
  // And by default (no segment length given) a minute stays whole too.
  const std::string in = path("minute.wav").string();
  write_audio(in, make_pcm(44100 * 60, 2, 44100, 4), 44100, 2, wav16);
  std::string err;
  encode({"-v", "-j", "8"}, in, &err);
  EXPECT_EQ(err.find("segments side by side"), std::string::npos) << err;
}

TEST_F(Segments, AnHourJoinsWherePaddingIsFarFromItsStart) {
  // An hour of 44.1 kHz mono, written piece by piece, and its first 20
  // minutes: the padding decisions of their last segments lie some 138 000
  // frames from the stream's start in Layer II and in Layer I.
  const std::string hour = path("hour.wav").string();
  const std::string part = path("twenty_minutes.wav").string();
  SF_INFO info{};
  info.samplerate = 44100;
  info.channels = 1;
  info.format = wav16;
  SNDFILE* f = sf_open(hour.c_str(), SFM_WRITE, &info);
  SNDFILE* g = sf_open(part.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  ASSERT_NE(g, nullptr) << sf_strerror(nullptr);
  std::vector<std::int16_t> piece(44100);
  std::uint32_t state = 5;
  double phase = 0.0;
  for (int second = 0; second < 3600; ++second) {
    for (std::int16_t& v : piece) {
      state = state * 1664525u + 1013904223u;
      phase += 0.0431 + 0.02 * (second % 7);
      v = static_cast<std::int16_t>(9000.0 * std::sin(phase) + static_cast<double>(state >> 20) -
                                    2048.0);
    }
    ASSERT_EQ(sf_writef_short(f, piece.data(), 44100), 44100);
    if (second < 1200) {
      ASSERT_EQ(sf_writef_short(g, piece.data(), 44100), 44100);
    }
  }
  sf_close(f);
  sf_close(g);
  EXPECT_TRUE(check_split({"-l", "2", "-p", "2", "-b", "64"}, hour, 1000)) << "not split";
  EXPECT_TRUE(check_split({"-l", "1", "-p", "2", "-b", "416"}, part, 1000)) << "not split";
}

// Strong tones over noise, and a loud burst at the start of every segment
// after the first: the onset makes the previous analyses' thresholds count.
std::vector<std::int16_t> onsets(int samples, int period) {
  std::vector<std::int16_t> pcm(static_cast<std::size_t>(samples));
  std::uint32_t state = 1;
  auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
  };
  for (int i = 0; i < samples; ++i) {
    double v = 8000.0 * std::sin(i * 0.05) + 3000.0 * std::sin(i * 0.31) + 4000.0 * uniform();
    if (i >= period && i % period < 192) v += 30000.0 * uniform();
    pcm[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return pcm;
}

TEST_F(Segments, WarmUpIsTheShortestThatJoins) {
  // 48 kHz: no padding, so the segments start exactly every 8 frames, each
  // with a burst at its start. The tool's warm-up joins; one frame less does not.
  struct warm_case {
    int layer;
    int model;
    int warm_up;
  };
  for (const warm_case& c :
       {warm_case{1, 1, 2}, warm_case{1, 2, 5}, warm_case{2, 1, 1}, warm_case{2, 2, 2}}) {
    SCOPED_TRACE("layer " + std::to_string(c.layer) + " model " + std::to_string(c.model));
    const int frame = c.layer == 1 ? 384 : 1152;
    const std::string in = path("onsets.wav").string();
    write_audio(in, onsets(20 * 8 * frame + 100, 8 * frame), 48000, 1, wav16);
    const std::vector<std::string> settings = {
        "-l", std::to_string(c.layer), "-p", std::to_string(c.model), "-b", "192"};
    EXPECT_TRUE(check_split(settings, in, 8));
    EXPECT_TRUE(check_split(settings, in, 8, std::to_string(c.warm_up)));
    const std::vector<std::uint8_t> expected =
        encode({"-q", "-j", "1", "-l", std::to_string(c.layer), "-p", std::to_string(c.model), "-b",
                "192"},
               in);
    const std::vector<std::uint8_t> short_warm_up =
        encode({"-q", "-j", "8", "--segment-frames", "8", "--warm-up-frames",
                std::to_string(c.warm_up - 1), "-l", std::to_string(c.layer), "-p",
                std::to_string(c.model), "-b", "192"},
               in);
    EXPECT_EQ(short_warm_up.size(), expected.size());
    EXPECT_FALSE(short_warm_up == expected) << "one warm-up frame less joins too";
  }
}

}  // namespace
}  // namespace tools_test
