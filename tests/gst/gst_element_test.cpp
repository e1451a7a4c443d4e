// SPDX-License-Identifier: BSD-2-Clause
// Tests of the GStreamer element mpaenc: whole pipelines through a decoder,
// byte and time-stamp equality with the library driven directly on the same
// PCM, flushing, renegotiation, end of stream, the decoder delay and padding
// marked on the buffers and posted at the end, through Matroska and MPEG-TS,
// and settings refused by the library's rules with their messages on the bus.

#include <glib/gstdio.h>
#include <gst/app/gstappsrc.h>
#include <gst/audio/audio.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mpaenc/mpaenc.h"

// In a sanitizer build: GStreamer and GLib keep one-time allocations until
// the process ends, which the leak checker would report.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

// ---------------------------------------------------------------------------
// The library driven directly: the reference every element output is compared
// with.

struct reference_frame {
  std::vector<uint8_t> bytes;
  // Counted in 27 MHz ticks from the start of the stream; `ticks_to_ns` turns it into GStreamer
  // time.
  int64_t time_stamp;
};

// The library is handed only `&c.slots`, and its callbacks cast that pointer back to the whole
// struct. This works only while `slots` is the first member.
struct collecting_stream {
  out_stream slots;
  std::vector<uint8_t> area;
  // Bytes committed since the last frame report, not yet assigned to a frame.
  std::vector<uint8_t> pending;
  std::vector<reference_frame> frames;
};

collecting_stream* as_collector(out_stream* s) { return reinterpret_cast<collecting_stream*>(s); }

// The returned pointer is good only until the next request, because `assign` may reallocate
// `area`.
uint8_t* ref_request_area(out_stream* s, uint32_t size) {
  collecting_stream* c = as_collector(s);
  c->area.assign(size, 0);
  return c->area.data();
}

// Keeps just the first `count` bytes of the area, so a commit may be shorter than the request
// before it. A count beyond the area is refused with 0 and appends nothing.
uint32_t ref_commit_area(out_stream* s, uint32_t count) {
  collecting_stream* c = as_collector(s);
  if (count > c->area.size()) {
    return 0;
  }
  c->pending.insert(c->pending.end(), c->area.begin(), c->area.begin() + count);
  return count;
}

uint32_t ref_get_area_size(out_stream*) { return 4096; }

// A frame report closes a frame: everything committed since the previous report becomes its bytes.
// The split is right only if the library reports a frame after committing all of it. Reports with
// other ids leave the pending bytes alone.
void ref_report_info(out_stream* s, uint32_t, uint32_t id, const void* record, uint32_t) {
  if (id != MPAENC_INFO_ID_FRAME) {
    return;
  }
  collecting_stream* c = as_collector(s);
  frame_info info;
  // The record arrives as an untyped pointer, so it is copied out instead of being read through a
  // cast.
  std::memcpy(&info, record, sizeof info);
  c->frames.push_back({c->pending, info.time_stamp});
  c->pending.clear();
}

void ref_reserved(out_stream*) {}

// Runs one whole stream through the library in a single put: create, init, put, done, free. The
// frames are read after `mpegOutAudioDone` because that call brings out the last, partly filled
// frame. `c` has to outlive the encoder, which writes through its slots.
std::vector<reference_frame> encode_directly(const mpeg_a_settings& s, int rate_hz,
                                             const std::vector<uint8_t>& pcm) {
  collecting_stream c{};
  // Filled by position, so the order here must follow the members of `out_stream`; two of the
  // slots get the callback that does nothing.
  c.slots = {ref_reserved, ref_request_area,  ref_commit_area,
             ref_reserved, ref_get_area_size, ref_report_info};
  mpeg_a_encoder* enc = mpegOutAudioNew(nullptr, &s, 0, 0, rate_hz);
  EXPECT_NE(enc, nullptr);
  if (enc == nullptr) {
    return {};
  }
  EXPECT_EQ(mpegOutAudioInit(enc, &c.slots), 0);
  EXPECT_EQ(mpegOutAudioPutBytes(enc, pcm.data(), static_cast<uint32_t>(pcm.size())), 0);
  mpegOutAudioDone(enc, 0);
  mpegOutAudioFree(enc);
  return c.frames;
}

// ---------------------------------------------------------------------------
// What the element produced.

struct element_frame {
  std::vector<uint8_t> bytes;
  GstClockTime pts;
  GstClockTime duration;
};

// Copies the data and times out; the caller keeps its reference to the buffer and still has to
// drop it.
element_frame frame_of(GstBuffer* buffer) {
  element_frame f;
  f.bytes.resize(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, f.bytes.data(), f.bytes.size());
  f.pts = GST_BUFFER_PTS(buffer);
  f.duration = GST_BUFFER_DURATION(buffer);
  return f;
}

// Compares element frames with the library's frames of one stream of
// `samples` samples per channel at rate_hz that began at base_ns: the same
// bytes, and times that are the base class's: frame k starts at sample
// k * spf, rounded down to the nanosecond, the instant that the library's
// time_stamp gives rounded down to a 27 MHz tick; the last frame ends with
// the input's last sample.
void expect_same_stream(const std::vector<element_frame>& got,
                        const std::vector<reference_frame>& want, GstClockTime base_ns, int rate_hz,
                        uint64_t spf, uint64_t samples) {
  ASSERT_EQ(got.size(), want.size());
  const auto rate = static_cast<uint64_t>(rate_hz);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].bytes, want[i].bytes);
    const uint64_t first = i * spf;
    EXPECT_EQ(static_cast<uint64_t>(want[i].time_stamp), first * 27000000 / rate);
    EXPECT_EQ(got[i].pts, base_ns + first * GST_SECOND / rate);
    const uint64_t end = i + 1 < got.size() ? first + spf : samples;
    EXPECT_EQ(got[i].pts + got[i].duration, base_ns + end * GST_SECOND / rate);
  }
}

// Seeded stereo or mono PCM, a sum of two tones and noise.
std::vector<uint8_t> make_pcm(std::size_t samples_per_channel, int channels, uint32_t seed) {
  std::vector<uint8_t> pcm;
  pcm.reserve(samples_per_channel * static_cast<std::size_t>(channels) * 2);
  // A linear congruential generator whose wrap at 32 bits is intended: the same seed gives the
  // same PCM in every run.
  uint32_t state = seed;
  for (std::size_t i = 0; i < samples_per_channel; ++i) {
    for (int ch = 0; ch < channels; ++ch) {
      state = state * 1664525u + 1013904223u;
      // The top 12 bits give 0 to 4095, hence noise from -2048 to 2047. The sawtooth below runs
      // from -8000 to 7960, so the sum stays within -10048 to 10007 and fits 16 bits without
      // clipping.
      const int noise = static_cast<int>(state >> 20) - 2048;
      const int tone =
          static_cast<int>((i * static_cast<std::size_t>(37 + 11 * ch)) % 400) * 40 - 8000;
      const auto v = static_cast<int16_t>(tone + noise);
      // Low byte first whatever the host's byte order, to match the S16LE caps; the inner loop
      // over channels makes the samples interleaved.
      pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) & 0xff));
      pcm.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
    }
  }
  return pcm;
}

// Starts from the default preset so that fields not passed in hold the library's defaults, which
// the element is expected to use too.
mpeg_a_settings settings_for(int layer, int mode, int bitrate_code, int crc, int model) {
  mpeg_a_settings s;
  mpegOutAudioDefaults(&s, MPAENC_PRESET_DEFAULT);
  s.layer = layer;
  s.mode = mode;
  s.bitrate_code = bitrate_code;
  s.crc_state = crc;
  s.psy_model = model;
  return s;
}

class GstEnvironment : public ::testing::Environment {
 public:
  // The variables must be set before `gst_init`, which reads them when it loads the registry and
  // scans for plugins.
  void SetUp() override {
    // The plugin from this build, a registry of this build's own, and plugin
    // scanning in this process (a sanitizer build's plugin loads only here).
    g_setenv("GST_PLUGIN_PATH", MPAENC_GST_PLUGIN_DIR, TRUE);
    g_setenv("GST_REGISTRY", MPAENC_GST_REGISTRY, TRUE);
    g_setenv("GST_REGISTRY_FORK", "no", TRUE);
    gst_init(nullptr, nullptr);
  }
};

// Registered during static initialisation, so that `SetUp` runs before the first test. googletest
// takes ownership of the object.
const auto* const gst_environment = ::testing::AddGlobalTestEnvironment(new GstEnvironment);

bool have_element(const char* name) {
  GstElementFactory* f = gst_element_factory_find(name);
  if (f == nullptr) {
    return false;
  }
  gst_object_unref(f);
  return true;
}

const char* mode_nick(int mode) {
  switch (mode) {
    case 0:
      return "stereo";
    case 1:
      return "joint";
    case 2:
      return "dual";
    default:
      return "mono";
  }
}

// ---------------------------------------------------------------------------
// audiotestsrc ! mpaenc ! mpg123audiodec ! fakesink for every layer and mode.

struct pipeline_row {
  int layer;
  int mode;
  int kbps;
  // Must name the same rate as `kbps`: the element is given `kbps`, the direct run this code. The
  // code depends on the layer: in the rows below, 12 is 256 kbit/s for Layer II and 384 for Layer
  // I.
  int bitrate_code;
  int rate_hz;
  int crc;
  int model;
};

// Filled by the pad probes while the pipeline runs and read by the test after `run_to_end` has
// stopped it, which is why there is no lock.
struct pipeline_capture {
  std::vector<uint8_t> pcm;
  std::vector<element_frame> frames;
  std::vector<std::pair<GstClockTime, GstClockTime>> decoded;  // pts, duration
  uint64_t decoded_samples = 0;
  // Bytes per sample over all channels; 0 until the decoder's caps have been read.
  int decoded_bpf = 0;
};

// The raw audio format of the pad's current caps.
bool audio_info_of(GstPad* pad, GstAudioInfo* info) {
  GstCaps* caps = gst_pad_get_current_caps(pad);
  const bool known = caps != nullptr && gst_audio_info_from_caps(info, caps);
  if (caps != nullptr) {
    gst_caps_unref(caps);
  }
  return known;
}

// Records exactly what the element was fed, so the reference run can encode the same samples
// without reproducing the test source's noise.
GstPadProbeReturn capture_pcm(GstPad*, GstPadProbeInfo* info, gpointer data) {
  auto* cap = static_cast<pipeline_capture*>(data);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  const std::size_t old = cap->pcm.size();
  cap->pcm.resize(old + gst_buffer_get_size(b));
  gst_buffer_extract(b, 0, cap->pcm.data() + old, gst_buffer_get_size(b));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn capture_frame(GstPad*, GstPadProbeInfo* info, gpointer data) {
  static_cast<pipeline_capture*>(data)->frames.push_back(frame_of(GST_PAD_PROBE_INFO_BUFFER(info)));
  return GST_PAD_PROBE_OK;
}

GstPadProbeReturn capture_decoded(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* cap = static_cast<pipeline_capture*>(data);
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  GstAudioInfo ai;
  if (cap->decoded_bpf == 0 && audio_info_of(pad, &ai)) {
    cap->decoded_bpf = GST_AUDIO_INFO_BPF(&ai);
  }
  cap->decoded.emplace_back(GST_BUFFER_PTS(b), GST_BUFFER_DURATION(b));
  if (cap->decoded_bpf > 0) {
    cap->decoded_samples += gst_buffer_get_size(b) / static_cast<gsize>(cap->decoded_bpf);
  }
  return GST_PAD_PROBE_OK;
}

// Runs the pipeline to its end and returns the first error's text, or "".
std::string run_to_end(GstElement* pipeline) {
  // Does not wait for PLAYING to be reached: a later failure arrives as an error message on the
  // bus.
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits at most 60 seconds so that a stalled pipeline fails the test instead of hanging it.
  // Messages of other types are dropped while waiting.
  GstMessage* msg = gst_bus_timed_pop_filtered(
      bus, 60 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  std::string error;
  if (msg == nullptr) {
    error = "timed out";
  } else if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    error = err->message;
    g_error_free(err);
  }
  if (msg != nullptr) {
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  // Going to NULL stops the streaming thread, so no probe runs after this returns. It is also
  // required before the caller drops its last reference to the pipeline.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return error;
}

void PrintTo(const pipeline_row& r, std::ostream* os) {
  *os << "layer " << r.layer << " mode " << r.mode << " " << r.kbps << " kbit/s " << r.rate_hz
      << " Hz crc " << r.crc << " model " << r.model;
}

class DecodedPipeline : public ::testing::TestWithParam<pipeline_row> {};

TEST_P(DecodedPipeline, FramesAndTimesAreTheLibrarysAndDecode) {
  ASSERT_TRUE(have_element("mpg123audiodec")) << "mpg123audiodec (gst-plugins-good) is missing";
  const pipeline_row& row = GetParam();
  const int channels = row.mode == 3 ? 1 : 2;
  // 23 buffers of 1000 samples: frames span buffers and the last is partial.
  gchar* description = g_strdup_printf(
      "audiotestsrc name=src num-buffers=23 samplesperbuffer=1000 wave=white-noise ! "
      "audio/x-raw,format=S16LE,rate=%d,channels=%d ! "
      "mpaenc name=enc layer=%d mode=%s bitrate=%d crc=%s psy-model=%d ! "
      "mpg123audiodec name=dec ! fakesink name=sink",
      row.rate_hz, channels, row.layer, mode_nick(row.mode), row.kbps, row.crc ? "on" : "off",
      row.model);
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description, &error);
  g_free(description);
  ASSERT_NE(pipeline, nullptr) << (error != nullptr ? error->message : "");
  ASSERT_EQ(error, nullptr) << error->message;

  pipeline_capture cap;
  GstElement* enc = gst_bin_get_by_name(GST_BIN(pipeline), "enc");
  GstElement* dec = gst_bin_get_by_name(GST_BIN(pipeline), "dec");
  GstPad* enc_sink = gst_element_get_static_pad(enc, "sink");
  GstPad* enc_src = gst_element_get_static_pad(enc, "src");
  GstPad* dec_src = gst_element_get_static_pad(dec, "src");
  gst_pad_add_probe(enc_sink, GST_PAD_PROBE_TYPE_BUFFER, capture_pcm, &cap, nullptr);
  gst_pad_add_probe(enc_src, GST_PAD_PROBE_TYPE_BUFFER, capture_frame, &cap, nullptr);
  gst_pad_add_probe(dec_src, GST_PAD_PROBE_TYPE_BUFFER, capture_decoded, &cap, nullptr);
  gst_object_unref(enc_sink);
  gst_object_unref(enc_src);
  gst_object_unref(dec_src);
  gst_object_unref(enc);
  gst_object_unref(dec);

  EXPECT_EQ(run_to_end(pipeline), "");
  gst_object_unref(pipeline);

  const std::size_t samples = 23 * 1000;
  ASSERT_EQ(cap.pcm.size(), samples * static_cast<std::size_t>(channels) * 2);
  const auto want =
      encode_directly(settings_for(row.layer, row.mode, row.bitrate_code, row.crc, row.model),
                      row.rate_hz, cap.pcm);
  const std::size_t spf = row.layer == 1 ? 384 : 1152;
  EXPECT_EQ(want.size(), (samples + spf - 1) / spf);
  expect_same_stream(cap.frames, want, 0, row.rate_hz, spf, samples);

  // The decoder sees every frame and drops what the element marked: the
  // decoder delay at the start, and, the stream not being gapless, the
  // padding after the input when the last frame holds more than the delay.
  // A Layer I delay spans the whole first frame: the first output is the
  // second frame's.
  ASSERT_FALSE(cap.decoded.empty());
  const uint64_t delay = row.layer == 1 ? 545 : 481;
  EXPECT_EQ(cap.decoded[0].first,
            delay / spf * spf * GST_SECOND / static_cast<uint64_t>(row.rate_hz));
  const uint64_t held = want.size() * spf - delay;
  EXPECT_EQ(cap.decoded_samples, held < samples ? held : samples);
}

// Each layer is paired with each of the four modes. The values are positional, in the order of the
// members of `pipeline_row`.
const pipeline_row pipeline_rows[] = {
    {2, 0, 224, 11, 44100, 0, 2}, {2, 1, 192, 10, 48000, 1, 1}, {2, 2, 256, 12, 32000, 0, 2},
    {2, 3, 96, 6, 44100, 1, 2},   {1, 0, 384, 12, 44100, 1, 1}, {1, 1, 256, 8, 48000, 0, 2},
    {1, 2, 448, 14, 32000, 1, 2}, {1, 3, 128, 4, 48000, 0, 1},
};

// googletest wants unique names made of letters and digits. Layer and mode already tell the rows
// apart; the second row becomes `Layer2JointStereo48000`.
std::string pipeline_row_name(const ::testing::TestParamInfo<pipeline_row>& info) {
  const char* modes[] = {"Stereo", "JointStereo", "DualChannel", "Mono"};
  return "Layer" + std::to_string(info.param.layer) + modes[info.param.mode] +
         std::to_string(info.param.rate_hz);
}

INSTANTIATE_TEST_SUITE_P(LayersAndModes, DecodedPipeline, ::testing::ValuesIn(pipeline_rows),
                         pipeline_row_name);

// ---------------------------------------------------------------------------
// A known input through the element, a container and GStreamer's decoder:
// the decoded stream, less the delay the element reports at its start and
// the padding it posts at its end, is the input, sample for sample in length
// and with its impulse in place.

struct trim_row {
  const char* container;  // muxer ! demuxer, or "" for the decoder straight after the element
  int layer;
  int rate_hz;
  int channels;
  std::size_t samples;
  bool gapless;
};

void PrintTo(const trim_row& r, std::ostream* os) {
  *os << (*r.container != '\0' ? r.container : "direct") << ", layer " << r.layer << ", "
      << r.rate_hz << " Hz, " << r.channels << " channel(s), " << r.samples << " samples"
      << (r.gapless ? ", gapless" : "");
}

// Silence with one impulse in every channel at sample `at`.
std::vector<uint8_t> impulse_pcm(std::size_t samples, int channels, std::size_t at) {
  std::vector<uint8_t> pcm(samples * static_cast<std::size_t>(channels) * 2, 0);
  for (int ch = 0; ch < channels; ++ch) {
    const std::size_t i = (at * static_cast<std::size_t>(channels) + static_cast<std::size_t>(ch));
    pcm[2 * i] = 0x20;  // 20000 = 0x4e20
    pcm[2 * i + 1] = 0x4e;
  }
  return pcm;
}

struct decoded_capture {
  std::vector<int16_t> left;  // channel 0 of the decoded S16LE output
  int channels = 0;
};

GstPadProbeReturn capture_left(GstPad* pad, GstPadProbeInfo* info, gpointer data) {
  auto* cap = static_cast<decoded_capture*>(data);
  GstAudioInfo ai;
  if (cap->channels == 0 && audio_info_of(pad, &ai)) {
    cap->channels = GST_AUDIO_INFO_CHANNELS(&ai);
  }
  GstBuffer* b = GST_PAD_PROBE_INFO_BUFFER(info);
  std::vector<int16_t> values(gst_buffer_get_size(b) / 2);
  gst_buffer_extract(b, 0, values.data(), values.size() * 2);
  const auto step = static_cast<std::size_t>(cap->channels > 0 ? cap->channels : 1);
  for (std::size_t i = 0; i < values.size(); i += step) {
    cap->left.push_back(values[i]);
  }
  return GST_PAD_PROBE_OK;
}

void add_probe(GstElement* pipeline, const char* element, const char* pad,
               GstPadProbeCallback callback, gpointer data) {
  GstElement* e = gst_bin_get_by_name(GST_BIN(pipeline), element);
  ASSERT_NE(e, nullptr);
  GstPad* p = gst_element_get_static_pad(e, pad);
  gst_pad_add_probe(p, GST_PAD_PROBE_TYPE_BUFFER, callback, data, nullptr);
  gst_object_unref(p);
  gst_object_unref(e);
}

std::size_t peak_of(const std::vector<int16_t>& v, std::size_t from, std::size_t count) {
  std::size_t best = from;
  for (std::size_t i = from; i < from + count && i < v.size(); ++i) {
    if (std::abs(v[i]) > std::abs(v[best])) {
      best = i;
    }
  }
  return best - from;
}

// Runs the pipeline to its end; returns the first error's text, or "", and
// the mpaenc-stream message's delay and padding.
std::string run_and_report(GstElement* pipeline, gint* delay, gint64* padding) {
  EXPECT_NE(gst_element_set_state(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
  GstBus* bus = gst_element_get_bus(pipeline);
  std::string error = "timed out";
  while (
      GstMessage* msg = gst_bus_timed_pop_filtered(
          bus, 60 * GST_SECOND,
          static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_ELEMENT))) {
    const GstMessageType type = GST_MESSAGE_TYPE(msg);
    if (type == GST_MESSAGE_ELEMENT) {
      const GstStructure* s = gst_message_get_structure(msg);
      if (gst_structure_has_name(s, "mpaenc-stream")) {
        EXPECT_TRUE(gst_structure_get_int(s, "delay", delay));
        EXPECT_TRUE(gst_structure_get_int64(s, "padding", padding));
      }
    } else {
      error = "";
      if (type == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gst_message_parse_error(msg, &err, nullptr);
        error = err->message;
        g_error_free(err);
      }
    }
    gst_message_unref(msg);
    if (type != GST_MESSAGE_ELEMENT) {
      break;
    }
  }
  gst_object_unref(bus);
  gst_element_set_state(pipeline, GST_STATE_NULL);
  return error;
}

GstElement* launch(const std::string& description) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  EXPECT_EQ(error, nullptr) << error->message;
  if (error != nullptr) {
    g_error_free(error);
  }
  return pipeline;
}

class TrimmedDecode : public ::testing::TestWithParam<trim_row> {};

TEST_P(TrimmedDecode, GivesBackTheInput) {
  const trim_row& row = GetParam();
  const std::size_t at = 1000;
  const auto pcm = impulse_pcm(row.samples, row.channels, at);
  const std::string raw = "appsrc name=src format=time caps=audio/x-raw,format=S16LE,layout=" +
                          std::string("interleaved,rate=") + std::to_string(row.rate_hz) +
                          ",channels=" + std::to_string(row.channels);
  const std::string enc = " ! mpaenc name=enc layer=" + std::to_string(row.layer) +
                          " bitrate=256 gapless=" + (row.gapless ? "true" : "false");
  const std::string decode =
      " mpegaudioparse ! mpg123audiodec ! audioconvert ! audio/x-raw,format=S16LE ! "
      "fakesink name=sink";
  const bool direct = *row.container == '\0';
  gchar* file = g_build_filename(g_get_tmp_dir(), "mpaenc_trim_XXXXXX", nullptr);
  const gint fd = g_mkstemp(file);
  ASSERT_GE(fd, 0);
  close(fd);
  const std::string mux = direct ? "" : std::string(row.container);
  const std::string muxer = mux.substr(0, mux.find(' '));
  const std::string demuxer = mux.substr(mux.find(' ') + 1);

  GstElement* encode =
      launch(raw + enc + " ! " + (direct ? decode : muxer + " ! filesink location=" + file));
  ASSERT_NE(encode, nullptr);
  decoded_capture cap;
  if (direct) {
    add_probe(encode, "sink", "sink", capture_left, &cap);
  }
  GstElement* src = gst_bin_get_by_name(GST_BIN(encode), "src");
  GstBuffer* buffer = gst_buffer_new_memdup(pcm.data(), pcm.size());
  GST_BUFFER_PTS(buffer) = 0;
  EXPECT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src), buffer), GST_FLOW_OK);
  EXPECT_EQ(gst_app_src_end_of_stream(GST_APP_SRC(src)), GST_FLOW_OK);
  gst_object_unref(src);
  gint delay = -1;
  gint64 padding = -1;
  EXPECT_EQ(run_and_report(encode, &delay, &padding), "");
  gst_object_unref(encode);

  if (!direct) {
    GstElement* dec =
        launch(std::string("filesrc location=") + file + " ! " + demuxer + " ! " + decode);
    ASSERT_NE(dec, nullptr);
    add_probe(dec, "sink", "sink", capture_left, &cap);
    gint unused_delay = 0;
    gint64 unused_padding = 0;
    EXPECT_EQ(run_and_report(dec, &unused_delay, &unused_padding), "");
    gst_object_unref(dec);
  }
  g_unlink(file);
  g_free(file);

  const std::size_t spf = row.layer == 1 ? 384 : 1152;
  EXPECT_EQ(delay, row.layer == 1 ? 545 : 481);
  ASSERT_GE(padding, 0) << "the stream ends before the input";
  if (direct) {
    // The decoder has dropped what the element marked.
    ASSERT_EQ(cap.left.size(), row.samples);
    EXPECT_EQ(peak_of(cap.left, 0, row.samples), at);
  } else {
    // The containers keep no marks: the decoded stream holds every frame,
    // and the pipeline trims the delay and the padding itself.
    const std::size_t frames =
        (row.samples + static_cast<std::size_t>(delay) + static_cast<std::size_t>(padding)) / spf;
    ASSERT_EQ(cap.left.size(), frames * spf);
    const std::size_t kept =
        cap.left.size() - static_cast<std::size_t>(delay) - static_cast<std::size_t>(padding);
    EXPECT_EQ(kept, row.samples);
    EXPECT_EQ(peak_of(cap.left, static_cast<std::size_t>(delay), kept), at);
  }
}

// Lengths: whole frames (the delay needs a frame more), and a last frame
// whose padding holds the delay (the stream as it is is enough).
const trim_row trim_rows[] = {
    {"", 2, 48000, 2, 1152 * 8, true},
    {"", 1, 44100, 1, 384 * 20 + 10, true},
    {"", 2, 32000, 1, 1152 * 6 + 100, false},
    {"matroskamux matroskademux", 2, 48000, 2, 1152 * 8, true},
    {"matroskamux matroskademux", 1, 32000, 2, 384 * 25 + 383, true},
    {"matroskamux matroskademux", 2, 44100, 2, 1152 * 7 + 500, false},
    {"mpegtsmux tsdemux", 2, 48000, 2, 1152 * 8, true},
    {"mpegtsmux tsdemux", 1, 48000, 1, 384 * 30 + 1, true},
    {"mpegtsmux tsdemux", 2, 44100, 2, 1152 * 7 + 600, false},
};

std::string trim_row_name(const ::testing::TestParamInfo<trim_row>& info) {
  const std::string c = info.param.container;
  return (c.empty() ? std::string("Direct") : c.substr(0, c.find("mux"))) + "Layer" +
         std::to_string(info.param.layer) + "At" + std::to_string(info.param.rate_hz) +
         (info.param.gapless ? "Gapless" : "") + "Row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Containers, TrimmedDecode, ::testing::ValuesIn(trim_rows), trim_row_name);

// ---------------------------------------------------------------------------
// The element alone in a harness: flushing, renegotiation, end of stream.

GstBuffer* pcm_buffer(const std::vector<uint8_t>& pcm, std::size_t from, std::size_t bytes,
                      GstClockTime pts) {
  // `from` and `bytes` count bytes, not samples. The data is copied, so the buffer does not depend
  // on `pcm` staying alive.
  GstBuffer* b = gst_buffer_new_memdup(pcm.data() + from, bytes);
  GST_BUFFER_PTS(b) = pts;
  return b;
}

std::vector<element_frame> pull_all(GstHarness* h) {
  std::vector<element_frame> frames;
  // Does not wait: a null result means that no output is queued at the moment.
  while (GstBuffer* b = gst_harness_try_pull(h)) {
    frames.push_back(frame_of(b));
    gst_buffer_unref(b);
  }
  return frames;
}

GstCaps* raw_caps(int rate_hz, int channels) {
  return gst_caps_new_simple("audio/x-raw", "format", G_TYPE_STRING, "S16LE", "layout",
                             G_TYPE_STRING, "interleaved", "rate", G_TYPE_INT, rate_hz, "channels",
                             G_TYPE_INT, channels, nullptr);
}

TEST(ElementStreams, FlushDropsStagedPcmAndStartsNewStream) {
  GstHarness* h = gst_harness_new("mpaenc");
  gst_harness_set_src_caps(h, raw_caps(48000, 2));
  const auto before = make_pcm(1152 * 2 + 500, 2, 1);
  ASSERT_EQ(gst_harness_push(h, pcm_buffer(before, 0, before.size(), 0)), GST_FLOW_OK);
  const auto first = pull_all(h);
  EXPECT_EQ(first.size(), 2u);

  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_start()));
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_flush_stop(TRUE)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_TIME);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_segment(&segment)));

  // The 500 staged samples are gone: the new stream is the library's stream of
  // the new PCM alone, stamped from the new first buffer.
  const GstClockTime restart = 10 * GST_SECOND;
  const auto after = make_pcm(1152 * 3 + 100, 2, 2);
  ASSERT_EQ(gst_harness_push(h, pcm_buffer(after, 0, 1001 * 4, restart)), GST_FLOW_OK);
  ASSERT_EQ(
      gst_harness_push(h, pcm_buffer(after, 1001 * 4, after.size() - 1001 * 4,
                                     restart + gst_util_uint64_scale(1001, GST_SECOND, 48000))),
      GST_FLOW_OK);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
  const auto second = pull_all(h);
  expect_same_stream(second, encode_directly(settings_for(2, 0, 11, 0, 2), 48000, after), restart,
                     48000, 1152, 1152 * 3 + 100);
  gst_harness_teardown(h);
}

TEST(ElementStreams, RenegotiationEndsStreamAndStartsAnother) {
  GstHarness* h = gst_harness_new_parse("mpaenc bitrate=128");
  gst_harness_set_src_caps(h, raw_caps(44100, 2));
  const auto stereo = make_pcm(1152 * 2 + 300, 2, 3);
  ASSERT_EQ(gst_harness_push(h, pcm_buffer(stereo, 0, stereo.size(), 0)), GST_FLOW_OK);

  // New caps drain the first stream: its partial frame comes out padded.
  gst_harness_set_src_caps(h, raw_caps(32000, 1));
  const GstClockTime second_start = gst_util_uint64_scale(1152 * 2 + 300, GST_SECOND, 44100);
  const auto mono = make_pcm(1152 * 2 + 7, 1, 4);
  ASSERT_EQ(gst_harness_push(h, pcm_buffer(mono, 0, mono.size(), second_start)), GST_FLOW_OK);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
  const auto frames = pull_all(h);
  ASSERT_EQ(frames.size(), 6u);

  const auto want1 = encode_directly(settings_for(2, 0, 8, 0, 2), 44100, stereo);
  const auto want2 = encode_directly(settings_for(2, 3, 8, 0, 2), 32000, mono);
  expect_same_stream({frames.begin(), frames.begin() + 3}, want1, 0, 44100, 1152, 1152 * 2 + 300);
  expect_same_stream({frames.begin() + 3, frames.end()}, want2, second_start, 32000, 1152,
                     1152 * 2 + 7);

  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  ASSERT_NE(caps, nullptr);
  gchar* text = gst_caps_to_string(caps);
  EXPECT_STREQ(text,
               "audio/mpeg, mpegversion=(int)1, layer=(int)2, rate=(int)32000, channels=(int)1, "
               "parsed=(boolean)true");
  g_free(text);
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

TEST(ElementStreams, PresetFillsCrcAndBitRate) {
  // HDV: Layer II, 384 kbit/s, CRC on, 48000 Hz.
  GstHarness* h = gst_harness_new_parse("mpaenc preset=hdv");
  gst_harness_set_src_caps(h, raw_caps(48000, 2));
  const auto pcm = make_pcm(1152 * 3, 2, 5);
  ASSERT_EQ(gst_harness_push(h, pcm_buffer(pcm, 0, pcm.size(), 0)), GST_FLOW_OK);
  ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
  mpeg_a_settings s;
  mpegOutAudioDefaults(&s, MPAENC_PRESET_HDV);
  const auto frames = pull_all(h);
  expect_same_stream(frames, encode_directly(s, 48000, pcm), 0, 48000, 1152, 1152 * 3);
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames[0].bytes.size(), 1152u);  // 144 * 384 / 48
  EXPECT_EQ(frames[0].bytes[1] & 1, 0);      // protection_bit 0: a CRC follows
  gst_harness_teardown(h);
}

// Whole frames of input: without gapless the stream is the library's and ends
// before the decoder has given out the input's last 481 samples, which the
// padding posted says (-481); gapless adds one frame of the delay's silence,
// stamped after the others, with the marks that trim it.
TEST(ElementStreams, GaplessAddsTheFrameThatHoldsTheDelay) {
  const auto pcm = make_pcm(1152 * 3, 2, 7);
  std::vector<std::vector<element_frame>> streams;
  for (const char* gapless : {"false", "true"}) {
    SCOPED_TRACE(gapless);
    GstHarness* h = gst_harness_new_parse((std::string("mpaenc gapless=") + gapless).c_str());
    GstBus* bus = gst_bus_new();
    gst_element_set_bus(h->element, bus);
    gst_harness_set_src_caps(h, raw_caps(48000, 2));
    ASSERT_EQ(gst_harness_push(h, pcm_buffer(pcm, 0, pcm.size(), 0)), GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(h, gst_event_new_eos()));
    std::vector<element_frame> frames;
    std::vector<std::pair<guint64, guint64>> clips;
    while (GstBuffer* b = gst_harness_try_pull(h)) {
      frames.push_back(frame_of(b));
      const GstAudioClippingMeta* meta = gst_buffer_get_audio_clipping_meta(b);
      clips.emplace_back(meta != nullptr ? meta->start : 0, meta != nullptr ? meta->end : 0);
      if (meta != nullptr) {
        EXPECT_EQ(meta->format, GST_FORMAT_DEFAULT);
      }
      gst_buffer_unref(b);
    }
    GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ELEMENT);
    ASSERT_NE(msg, nullptr);
    const GstStructure* s = gst_message_get_structure(msg);
    ASSERT_TRUE(gst_structure_has_name(s, "mpaenc-stream"));
    guint64 samples = 0;
    guint64 frame_count = 0;
    gint delay = 0;
    gint64 padding = 0;
    EXPECT_TRUE(gst_structure_get_uint64(s, "samples", &samples));
    EXPECT_TRUE(gst_structure_get_uint64(s, "frames", &frame_count));
    EXPECT_TRUE(gst_structure_get_int(s, "delay", &delay));
    EXPECT_TRUE(gst_structure_get_int64(s, "padding", &padding));
    gst_message_unref(msg);
    EXPECT_EQ(samples, 1152u * 3);
    EXPECT_EQ(frame_count, frames.size());
    EXPECT_EQ(delay, 481);
    const bool on = std::string(gapless) == "true";
    EXPECT_EQ(padding, on ? 1152 - 481 : -481);
    ASSERT_EQ(frames.size(), on ? 4u : 3u);
    const std::vector<std::pair<guint64, guint64>> want_clips =
        on ? std::vector<std::pair<guint64, guint64>>{{481, 0}, {0, 0}, {0, 0}, {0, 671}}
           : std::vector<std::pair<guint64, guint64>>{{481, 0}, {0, 0}, {0, 0}};
    EXPECT_EQ(clips, want_clips);
    if (on) {
      EXPECT_EQ(frames[3].pts, 72 * GST_MSECOND);
      EXPECT_EQ(frames[3].duration, 24 * GST_MSECOND);
    }
    streams.push_back(frames);
    gst_element_set_bus(h->element, nullptr);
    gst_object_unref(bus);
    gst_harness_teardown(h);
  }
  // The frames before the added one are the same stream.
  ASSERT_EQ(streams.size(), 2u);
  const auto want = encode_directly(settings_for(2, 0, 11, 0, 2), 48000, pcm);
  expect_same_stream(streams[0], want, 0, 48000, 1152, 1152 * 3);
  expect_same_stream({streams[1].begin(), streams[1].begin() + 3}, want, 0, 48000, 1152, 1152 * 3);
}

// ---------------------------------------------------------------------------
// Settings the library refuses: negotiation fails, every failing rule's
// message is on the bus with its code, nothing is encoded.

struct refused_row {
  const char* properties;
  int rate_hz;
  int channels;
  // Compared as a list, so the order and number of messages matter as well as the codes.
  std::vector<std::string> codes;  // "" for the element's own message
};

void PrintTo(const refused_row& r, std::ostream* os) {
  *os << "\"" << r.properties << "\" at " << r.rate_hz << " Hz, " << r.channels << " channel(s)";
}

class RefusedSettings : public ::testing::TestWithParam<refused_row> {};

TEST_P(RefusedSettings, FailNegotiationWithTheLibrarysMessages) {
  const refused_row& row = GetParam();
  GstHarness* h = gst_harness_new_parse((std::string("mpaenc ") + row.properties).c_str());
  GstBus* bus = gst_bus_new();
  // Gives the element a bus that the test can read, so its error messages can be popped below.
  gst_element_set_bus(h->element, bus);
  gst_harness_set_src_caps(h, raw_caps(row.rate_hz, row.channels));
  const auto pcm = make_pcm(1152 * 2, row.channels, 6);
  // The refusal is observed on the push: the caps are sent before it, but the buffer is what
  // returns the flow error.
  EXPECT_EQ(gst_harness_push(h, pcm_buffer(pcm, 0, pcm.size(), 0)), GST_FLOW_NOT_NEGOTIATED);
  EXPECT_EQ(gst_harness_buffers_received(h), 0u);

  std::vector<std::string> codes;
  while (GstMessage* msg = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    GError* err = nullptr;
    gst_message_parse_error(msg, &err, nullptr);
    const GstStructure* details = nullptr;
    // `details` points into the message, so it must not be used after the message is released; the
    // code is copied into `codes` before that.
    gst_message_parse_error_details(msg, &details);
    if (details == nullptr || !gst_structure_has_name(details, "mpaenc-message")) {
      // The base class's own report of the failed negotiation follows ours.
      EXPECT_TRUE(g_error_matches(err, GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION)) << err->message;
      g_error_free(err);
      gst_message_unref(msg);
      continue;
    }
    EXPECT_TRUE(g_error_matches(err, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_SETTINGS))
        << err->message;
    const gchar* code = gst_structure_get_string(details, "code");
    ASSERT_NE(code, nullptr);
    codes.emplace_back(code);
    // The code leads the text, as the library wrote it.
    if (*code != '\0') {
      // A code has four characters, so five cover it and the colon, as in `A006:`.
      EXPECT_EQ(std::string(err->message).substr(0, 5), std::string(code) + ":");
    }
    g_error_free(err);
    gst_message_unref(msg);
  }
  EXPECT_EQ(codes, row.codes);
  // Detached first, so the element holds no bus when the test drops its own reference.
  gst_element_set_bus(h->element, nullptr);
  gst_object_unref(bus);
  gst_harness_teardown(h);
}

const refused_row refused_rows[] = {
    {"preset=vcd layer=1", 44100, 2, {"A003", "A005"}},
    {"preset=vcd", 48000, 2, {"A006"}},
    {"preset=dvd", 44100, 2, {"A020"}},
    {"preset=dvd mode=dual", 48000, 2, {"A018"}},
    {"preset=dvd-dual mode=dual layer=1", 48000, 2, {"A013"}},
    {"preset=svcd mode=mono", 44100, 1, {"A010"}},
    {"preset=mmv crc=off emphasis=50/15", 48000, 2, {"A036", "A037"}},
    {"preset=hdv bitrate=320", 48000, 2, {"A048"}},
    {"preset=dvhs bitrate=112", 44100, 2, {"A043"}},
    {"layer=1 bitrate=96", 44100, 2, {"A025"}},
    {"bitrate=80", 32000, 2, {"A025"}},
    {"bitrate=100", 44100, 2, {""}},
};

// The property strings hold characters not allowed in test names, so rows are named by index.
std::string refused_row_name(const ::testing::TestParamInfo<refused_row>& info) {
  return "Row" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Rules, RefusedSettings, ::testing::ValuesIn(refused_rows),
                         refused_row_name);

TEST(RefusedSettingsPipeline, EndsWithAnErrorAndNoOutput) {
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(
      "audiotestsrc num-buffers=10 ! audio/x-raw,rate=48000,channels=2 ! "
      "mpaenc preset=vcd ! fakesink",
      &error);
  ASSERT_NE(pipeline, nullptr);
  // `run_to_end` returns the first error, so this also checks that the library's message is posted
  // ahead of the base class's general one.
  EXPECT_EQ(run_to_end(pipeline),
            "A006:Invalid audio sample rate (48000) for VCD, should be 44100");
  gst_object_unref(pipeline);
}

}  // namespace
