// SPDX-License-Identifier: BSD-2-Clause
// The GStreamer element "mpaenc": a GstAudioEncoder that encodes interleaved
// S16LE PCM into MPEG-1 audio Layer I or Layer II frames through the shared
// library's public interface. The element is the library's host: it supplies
// the resource lookup (message sinks routed to the element through a
// thread_local pointer) and the output stream, whose areas are the element's
// own GstBuffers, so every encoded byte is stored once, straight into the
// buffer that goes downstream.

#include <gst/audio/audio.h>
#include <gst/audio/gstaudioencoder.h>
#include <gst/gst.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "mpaenc/mpaenc.h"
#include "mpaenc_names.h"

#define MPAENC_GST_VERSION MPAENC_VERSION_STRING

GST_DEBUG_CATEGORY_STATIC(mpaenc_debug);
#define GST_CAT_DEFAULT mpaenc_debug

namespace {

// Areas larger than the largest frame (1728 bytes: Layer II, 32 kHz,
// 384 kbit/s) hold one whole frame each, so a frame is one buffer.
constexpr uint32_t area_size_bytes = 2048;

enum prop_id : guint {
  PROP_0,
  PROP_PRESET,
  PROP_LAYER,
  PROP_MODE,
  PROP_BITRATE,
  PROP_PSY_MODEL,
  PROP_CRC,
  PROP_EMPHASIS,
  PROP_PRIVATE,
  PROP_COPYRIGHT,
  PROP_ORIGINAL,
  PROP_GAPLESS,
  PROP_DELAY,
};

constexpr gint mode_auto = -1;
// Values of the crc property; auto keeps the preset's.
constexpr gint crc_auto = -1;
constexpr gint crc_off = 0;
constexpr gint crc_on = 1;

// Samples by which a decoder's output lags the input: the analysis and
// synthesis filterbanks of ISO/IEC 11172-3 together delay the signal by
// 512 - 32 + 1 = 481 samples, and a Layer I frame's filterbank input starts
// 64 samples before the frame's new samples.
constexpr gint filterbank_delay = 481;
constexpr gint layer1_overlap = 64;

gint decoder_delay(gint layer) { return filterbank_delay + (layer == 1 ? layer1_overlap : 0); }

}  // namespace

struct GstMpaEnc;

// The host's output stream: the library's record first, then the element.
struct mpaenc_host_stream {
  out_stream slots;
  GstMpaEnc* element;
};

struct GstMpaEnc {
  GstAudioEncoder parent;

  // Properties.
  gint preset;
  gint layer;
  gint mode;
  gint bitrate_kbps;
  gint psy_model;
  gint crc;
  gint emphasis;
  gboolean private_bit;
  gboolean copyright;
  gboolean original;
  gboolean gapless;
  gboolean layer_set;

  // The negotiated stream.
  gint rate_hz;
  gint channels;
  gint samples_per_frame;
  mpeg_a_encoder* encoder;
  mpaenc_host_stream stream;
  gboolean stream_open;

  // The area lent to the library, mapped for writing, and the bytes of the
  // current frame committed so far.
  GstBuffer* area;
  GstMapInfo area_map;
  GstBuffer* frame;

  // The current stream: the decoder delay of its layer, its frames so far,
  // the samples per channel handed to the library (all of them, and those not
  // yet given back to the base class with a finished frame), whether its
  // end is being encoded, and the time stamp of its first frame.
  gint delay;
  uint64_t frames_in_stream;
  uint64_t samples_in_stream;
  uint64_t samples_outstanding;
  gboolean ending;
  GstClockTime stream_base;
  // The frame being pushed carries no input samples of its own (it holds the
  // decoder delay's silence at the end of a gapless stream): its start is
  // frame_pts and its length frame_duration.
  GstClockTime frame_pts;
  GstClockTime frame_duration;
  GstFlowReturn flow;

  // While validating, the library's messages are gathered here instead of
  // being posted one by one.
  GPtrArray* collected;
};

struct GstMpaEncClass {
  GstAudioEncoderClass parent_class;
};

GType gst_mpaenc_get_type(void);

G_DEFINE_TYPE(GstMpaEnc, gst_mpaenc, GST_TYPE_AUDIO_ENCODER)

namespace {

// The element whose library call is running on this thread. The library's
// resource lookup carries no user pointer, so its message sinks find their
// element here; every library call is made inside a current_element_scope.
thread_local GstMpaEnc* current_element = nullptr;

class current_element_scope {
 public:
  explicit current_element_scope(GstMpaEnc* self) : saved_(current_element) {
    current_element = self;
  }
  ~current_element_scope() { current_element = saved_; }
  current_element_scope(const current_element_scope&) = delete;
  current_element_scope& operator=(const current_element_scope&) = delete;

 private:
  GstMpaEnc* saved_;
};

enum class sink_kind { error, warning, progress, information };

// The message code of a library message: its first four characters when
// they are a letter and three digits followed by a colon ("A021:").
gchar* message_code(const gchar* text) {
  if (std::strlen(text) >= 5 && g_ascii_isalpha(text[0]) && g_ascii_isdigit(text[1]) &&
      g_ascii_isdigit(text[2]) && g_ascii_isdigit(text[3]) && text[4] == ':') {
    return g_strndup(text, 4);
  }
  return nullptr;
}

GstStructure* message_details(const gchar* text, gint result) {
  gchar* code = message_code(text);
  GstStructure* details =
      gst_structure_new("mpaenc-message", "code", G_TYPE_STRING, code != nullptr ? code : "",
                        "text", G_TYPE_STRING, text, "result", G_TYPE_INT, result, nullptr);
  g_free(code);
  return details;
}

// Posts a message of the library (or of the element) on the bus, with its
// code, text and the library's result in a "mpaenc-message" structure.
void post_message(GstMpaEnc* self, GstMessageType type, GQuark domain, gint code, const gchar* text,
                  gint result) {
  gchar* debug = g_strdup_printf("library result 0x%x", static_cast<guint>(result));
  GST_WARNING_OBJECT(self, "%s (%s)", text, debug);
  gst_element_message_full_with_details(GST_ELEMENT(self), type, domain, code, g_strdup(text),
                                        debug, __FILE__, GST_FUNCTION, __LINE__,
                                        message_details(text, result));
}

void post_error(GstMpaEnc* self, const gchar* text, gint result, bool settings) {
  if (settings) {
    post_message(self, GST_MESSAGE_ERROR, GST_LIBRARY_ERROR, GST_LIBRARY_ERROR_SETTINGS, text,
                 result);
  } else {
    post_message(self, GST_MESSAGE_ERROR, GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE, text, result);
  }
}

void deliver_message(sink_kind kind, gchar* text) {
  GstMpaEnc* self = current_element;
  g_strchomp(text);
  if (self == nullptr) {
    GST_WARNING("library message outside an element call: %s", text);
    g_free(text);
    return;
  }
  if (kind == sink_kind::error && self->collected != nullptr) {
    g_ptr_array_add(self->collected, text);
    return;
  }
  switch (kind) {
    case sink_kind::error:
      post_error(self, text, 2, false);
      break;
    case sink_kind::warning:
      post_message(self, GST_MESSAGE_WARNING, GST_STREAM_ERROR, GST_STREAM_ERROR_ENCODE, text, 0);
      break;
    case sink_kind::progress:
      GST_DEBUG_OBJECT(self, "%s", text);
      break;
    case sink_kind::information:
      GST_INFO_OBJECT(self, "%s", text);
      break;
  }
  g_free(text);
}

}  // namespace

// The library's printf-style sinks. The library passes a format and its
// values (int for %d, long for %ld, double for %.2f and %.3f), which
// g_strdup_vprintf formats as printf does.
extern "C" {

static int MPAENC_CALL mpaenc_gst_err_printf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  gchar* text = g_strdup_vprintf(format, values);
  va_end(values);
  deliver_message(sink_kind::error, text);
  return 0;
}

static int MPAENC_CALL mpaenc_gst_wrn_printf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  gchar* text = g_strdup_vprintf(format, values);
  va_end(values);
  deliver_message(sink_kind::warning, text);
  return 0;
}

static int MPAENC_CALL mpaenc_gst_prg_printf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  gchar* text = g_strdup_vprintf(format, values);
  va_end(values);
  deliver_message(sink_kind::progress, text);
  return 0;
}

static int MPAENC_CALL mpaenc_gst_inf_printf(const char* format, ...) {
  va_list values;
  va_start(values, format);
  gchar* text = g_strdup_vprintf(format, values);
  va_end(values);
  deliver_message(sink_kind::information, text);
  return 0;
}

// Memory stays the library's default; only the sinks are supplied.
static mpaenc_function MPAENC_CALL mpaenc_gst_lookup(const char* name) {
  if (std::strcmp(name, MPAENC_RESOURCE_ERR_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&mpaenc_gst_err_printf);
  }
  if (std::strcmp(name, MPAENC_RESOURCE_WRN_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&mpaenc_gst_wrn_printf);
  }
  if (std::strcmp(name, MPAENC_RESOURCE_PRG_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&mpaenc_gst_prg_printf);
  }
  if (std::strcmp(name, MPAENC_RESOURCE_INF_PRINTF) == 0) {
    return reinterpret_cast<mpaenc_function>(&mpaenc_gst_inf_printf);
  }
  return nullptr;
}

}  // extern "C"

namespace {

GstMpaEnc* element_of(out_stream* s) { return reinterpret_cast<mpaenc_host_stream*>(s)->element; }

void release_area(GstMpaEnc* self) {
  if (self->area != nullptr) {
    gst_buffer_unmap(self->area, &self->area_map);
    gst_buffer_unref(self->area);
    self->area = nullptr;
  }
}

void release_frame(GstMpaEnc* self) {
  if (self->frame != nullptr) {
    gst_buffer_unref(self->frame);
    self->frame = nullptr;
  }
}

// Time from the stream's start to sample `samples` of it, rounded down to
// the nanosecond as the base class computes its time stamps.
GstClockTime samples_to_ns(const GstMpaEnc* self, uint64_t samples) {
  return gst_util_uint64_scale_int(samples, GST_SECOND, self->rate_hz);
}

// Marks, on frame `index` of a stream, the decoded samples that are not the
// input's: the decoder delay at the start of the stream, and, once the end
// of the stream is being encoded, what follows the input's last sample. A
// decoder built on GstAudioDecoder drops them.
void mark_clipping(const GstMpaEnc* self, GstBuffer* buffer, uint64_t index) {
  const uint64_t spf = static_cast<uint64_t>(self->samples_per_frame);
  const uint64_t first = index * spf;
  const uint64_t delay = static_cast<uint64_t>(self->delay);
  const uint64_t start = first >= delay ? 0 : (delay - first < spf ? delay - first : spf);
  uint64_t end = 0;
  const uint64_t content_end = delay + self->samples_in_stream;
  if (self->ending && first + spf > content_end) {
    end = first >= content_end ? spf : first + spf - content_end;
  }
  if (start != 0 || end != 0) {
    gst_buffer_add_audio_clipping_meta(buffer, GST_FORMAT_DEFAULT, start, end);
  }
}

}  // namespace

extern "C" {

static uint8_t* MPAENC_CALL mpaenc_gst_request_area(out_stream* s, uint32_t size) {
  GstMpaEnc* self = element_of(s);
  release_area(self);
  GstBuffer* area = gst_buffer_new_allocate(nullptr, size, nullptr);
  if (area == nullptr) {
    return nullptr;
  }
  if (!gst_buffer_map(area, &self->area_map, GST_MAP_WRITE)) {
    gst_buffer_unref(area);
    return nullptr;
  }
  self->area = area;
  return self->area_map.data;
}

// The committed bytes stay in the area's own memory: the area is cut to
// their length and appended to the frame's buffer, which merges memories
// without copying.
static uint32_t MPAENC_CALL mpaenc_gst_commit_area(out_stream* s, uint32_t count) {
  GstMpaEnc* self = element_of(s);
  if (self->area == nullptr) {
    return 0;
  }
  GstBuffer* area = self->area;
  gst_buffer_unmap(area, &self->area_map);
  self->area = nullptr;
  if (count == 0 || count > gst_buffer_get_size(area)) {
    gst_buffer_unref(area);
    return 0;
  }
  gst_buffer_set_size(area, count);
  self->frame = self->frame == nullptr ? area : gst_buffer_append(self->frame, area);
  return count;
}

static uint32_t MPAENC_CALL mpaenc_gst_get_area_size(out_stream*) { return area_size_bytes; }

static void MPAENC_CALL mpaenc_gst_report_info(out_stream* s, uint32_t, uint32_t id,
                                               const void* record, uint32_t record_size) {
  GstMpaEnc* self = element_of(s);
  if (id != MPAENC_INFO_ID_FRAME || record_size < sizeof(frame_info)) {
    return;
  }
  frame_info info;
  std::memcpy(&info, record, sizeof info);
  GstBuffer* buffer = self->frame;
  self->frame = nullptr;
  if (buffer == nullptr) {
    return;
  }
  if (gst_buffer_get_size(buffer) != static_cast<gsize>(info.frame_bytes)) {
    GST_WARNING_OBJECT(self, "frame of %" G_GSIZE_FORMAT " bytes, reported %d",
                       gst_buffer_get_size(buffer), info.frame_bytes);
  }
  const uint64_t index = self->frames_in_stream;
  self->frames_in_stream += 1;
  mark_clipping(self, buffer, index);

  // The base class stamps the frame from the samples it consumes: a frame's
  // own new samples, fewer in the last frame of the input. A frame made only
  // of the silence after the input gets its place in the stream here and is
  // stamped in pre_push.
  const uint64_t spf = static_cast<uint64_t>(self->samples_per_frame);
  const uint64_t consumed = self->samples_outstanding < spf ? self->samples_outstanding : spf;
  self->samples_outstanding -= consumed;
  if (consumed == 0) {
    self->frame_pts = samples_to_ns(self, index * spf);
    self->frame_duration = samples_to_ns(self, (index + 1) * spf) - self->frame_pts;
  } else {
    self->frame_pts = GST_CLOCK_TIME_NONE;
  }
  GstFlowReturn flow =
      gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), buffer, static_cast<gint>(consumed));
  if (flow != GST_FLOW_OK && self->flow == GST_FLOW_OK) {
    self->flow = flow;
  }
}

static void MPAENC_CALL mpaenc_gst_reserved(out_stream*) {}

}  // extern "C"

namespace {

// The base class stamps every buffer from its sample count before pre_push.
// The first frame's stamp is the stream's start; a frame of the silence after
// the input, which consumes no samples, is placed after the frames before it.
GstFlowReturn mpaenc_pre_push(GstAudioEncoder* enc, GstBuffer** buffer) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  if (!GST_CLOCK_TIME_IS_VALID(self->stream_base)) {
    self->stream_base = GST_BUFFER_PTS(*buffer);
  }
  if (GST_CLOCK_TIME_IS_VALID(self->frame_pts) && GST_CLOCK_TIME_IS_VALID(self->stream_base)) {
    GstBuffer* buf = gst_buffer_make_writable(*buffer);
    *buffer = buf;
    GST_BUFFER_PTS(buf) = self->stream_base + self->frame_pts;
    GST_BUFFER_DTS(buf) = GST_BUFFER_PTS(buf);
    GST_BUFFER_DURATION(buf) = self->frame_duration;
  }
  self->frame_pts = GST_CLOCK_TIME_NONE;
  return GST_FLOW_OK;
}

// Posts what a pipeline needs to trim the decoded stream to the input: the
// decoder delay at its start and the padding at its end, in samples.
void post_stream_end(GstMpaEnc* self) {
  const auto spf = static_cast<gint64>(self->samples_per_frame);
  const auto frames = static_cast<gint64>(self->frames_in_stream);
  const auto samples = static_cast<gint64>(self->samples_in_stream);
  const gint64 padding = frames * spf - self->delay - samples;
  GstStructure* s = gst_structure_new(
      "mpaenc-stream", "samples", G_TYPE_UINT64, self->samples_in_stream, "frames", G_TYPE_UINT64,
      self->frames_in_stream, "rate", G_TYPE_INT, self->rate_hz, "delay", G_TYPE_INT, self->delay,
      "padding", G_TYPE_INT64, padding, nullptr);
  gst_element_post_message(GST_ELEMENT(self), gst_message_new_element(GST_OBJECT(self), s));
}

// Ends the running stream: with abort false the staged PCM is encoded as a
// last frame first (mpegOutAudioDone), after the decoder delay's silence in
// a gapless stream, and the stream's delay and padding are posted.
void close_stream(GstMpaEnc* self, bool abort) {
  if (self->stream_open) {
    current_element_scope scope(self);
    if (!abort) {
      self->ending = TRUE;
      GST_OBJECT_LOCK(self);
      const gboolean gapless = self->gapless;
      GST_OBJECT_UNLOCK(self);
      if (gapless && self->samples_in_stream > 0) {
        // Zeros, as the library pads the last frame with: the frames up to
        // the input's end stay those of a stream without them.
        constexpr uint32_t most_bytes = (filterbank_delay + layer1_overlap) * 2 * 2;
        const uint8_t zeros[most_bytes] = {};
        mpegOutAudioPutBytes(self->encoder, zeros,
                             static_cast<uint32_t>(self->delay * 2 * self->channels));
      }
    }
    mpegOutAudioDone(self->encoder, abort ? 1 : 0);
    self->stream_open = FALSE;
    if (!abort && self->frames_in_stream > 0) {
      post_stream_end(self);
    }
  }
  release_area(self);
  release_frame(self);
  self->samples_outstanding = 0;
}

bool open_stream(GstMpaEnc* self) {
  self->stream.slots.reserved_0 = mpaenc_gst_reserved;
  self->stream.slots.request_area = mpaenc_gst_request_area;
  self->stream.slots.commit_area = mpaenc_gst_commit_area;
  self->stream.slots.reserved_3 = mpaenc_gst_reserved;
  self->stream.slots.get_area_size = mpaenc_gst_get_area_size;
  self->stream.slots.report_info = mpaenc_gst_report_info;
  self->stream.element = self;
  self->frames_in_stream = 0;
  self->samples_in_stream = 0;
  self->samples_outstanding = 0;
  self->ending = FALSE;
  self->stream_base = GST_CLOCK_TIME_NONE;
  self->frame_pts = GST_CLOCK_TIME_NONE;
  current_element_scope scope(self);
  if (mpegOutAudioInit(self->encoder, &self->stream.slots) != MPAENC_OK) {
    return false;
  }
  self->stream_open = TRUE;
  return true;
}

void free_encoder(GstMpaEnc* self) {
  close_stream(self, true);
  if (self->encoder != nullptr) {
    mpegOutAudioFree(self->encoder);
    self->encoder = nullptr;
  }
}

// "32, 48, 56, ...": the bit rates of a layer in kbit/s, for messages.
gchar* kbps_list(int layer) {
  GString* list = g_string_new(nullptr);
  for (int code = mpaenc_names::first_bitrate_code; code <= mpaenc_names::last_bitrate_code;
       ++code) {
    g_string_append_printf(list, "%s%d", code == mpaenc_names::first_bitrate_code ? "" : ", ",
                           mpaenc_names::kbps_of(layer, code));
  }
  return g_string_free(list, FALSE);
}

// The layer downstream takes when it takes one only (encodebin with a
// Layer I profile), else 0.
gint downstream_layer(GstAudioEncoder* enc) {
  GstCaps* allowed = gst_pad_get_allowed_caps(GST_AUDIO_ENCODER_SRC_PAD(enc));
  if (allowed == nullptr) {
    return 0;
  }
  bool takes[3] = {false, false, false};
  for (gint layer = 1; layer <= 2; ++layer) {
    GstCaps* probe = gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer",
                                         G_TYPE_INT, layer, nullptr);
    takes[layer] = gst_caps_can_intersect(allowed, probe) != FALSE;
    gst_caps_unref(probe);
  }
  gst_caps_unref(allowed);
  return takes[1] && !takes[2] ? 1 : takes[2] && !takes[1] ? 2 : 0;
}

// The settings from the preset and the properties, for `channels` channels;
// the layer is the property's when the application set it, else the one
// downstream takes when it takes one only (`downstream_layer`, or 0).
// Returns false, after posting an error, when the properties cannot be
// expressed as settings at all.
bool build_settings(GstMpaEnc* self, gint channels, gint downstream_layer, mpeg_a_settings* s) {
  GST_OBJECT_LOCK(self);
  const gint preset = self->preset;
  const gint layer = self->layer_set || downstream_layer == 0 ? self->layer : downstream_layer;
  const gint mode = self->mode;
  const gint kbps_property = self->bitrate_kbps;
  const gint psy_model = self->psy_model;
  const gint crc = self->crc;
  const gint emphasis = self->emphasis;
  const gboolean private_bit = self->private_bit;
  const gboolean copyright = self->copyright;
  const gboolean original = self->original;
  GST_OBJECT_UNLOCK(self);

  mpegOutAudioDefaults(s, preset);
  // The preset's bit rate is a Layer II rate; it is kept in kbit/s across a
  // change of layer.
  const int preset_kbps = mpaenc_names::kbps_of(2, s->bitrate_code);
  s->layer = layer;
  s->psy_model = psy_model;
  s->emphasis = emphasis;
  s->private_bit = private_bit ? 1 : 0;
  s->copyright = copyright ? 1 : 0;
  s->original = original ? 1 : 0;
  if (crc != crc_auto) {
    s->crc_state = crc == crc_on ? 1 : 0;
  }
  if (mode == mode_auto) {
    s->mode = channels == 1 ? 3 : 0;
  } else {
    s->mode = mode;
  }
  if ((s->mode == 3) != (channels == 1)) {
    gchar* text = g_strdup_printf(
        "mode %s needs %s input, the input has %d channel%s", s->mode == 3 ? "mono" : "stereo",
        s->mode == 3 ? "mono" : "stereo", channels, channels == 1 ? "" : "s");
    post_error(self, text, MPAENC_FAILED, true);
    g_free(text);
    return false;
  }
  const int kbps = kbps_property != 0 ? kbps_property : preset_kbps;
  s->bitrate_code = mpaenc_names::bitrate_code_of(layer, kbps);
  if (s->bitrate_code == 0) {
    gchar* list = kbps_list(layer);
    gchar* text = g_strdup_printf("%d kbit/s is not a Layer %s bit rate; valid values: %s", kbps,
                                  mpaenc_names::layer_numeral(layer), list);
    post_error(self, text, MPAENC_FAILED, true);
    g_free(text);
    g_free(list);
    return false;
  }
  return true;
}

// Checks the settings with every rule of the preset's target format and
// posts each failing rule's message as an error. Returns the library's result.
int32_t check_settings(GstMpaEnc* self, const mpeg_a_settings* s, gint preset, gint rate_hz) {
  self->collected = g_ptr_array_new_with_free_func(g_free);
  int32_t result = 0;
  {
    current_element_scope scope(self);
    result =
        mpegOutAudioChkSettings(mpaenc_gst_lookup, s, preset, rate_hz, MPAENC_CHECK_REPORT_ALL);
  }
  GPtrArray* messages = self->collected;
  self->collected = nullptr;
  for (guint i = 0; i < messages->len; ++i) {
    post_error(self, static_cast<const gchar*>(g_ptr_array_index(messages, i)), result, true);
  }
  g_ptr_array_unref(messages);
  return result;
}

gboolean mpaenc_set_format(GstAudioEncoder* enc, GstAudioInfo* info) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  // The base class has drained the previous stream; a new format is a new
  // instance and a new stream.
  free_encoder(self);

  const gint rate_hz = GST_AUDIO_INFO_RATE(info);
  const gint channels = GST_AUDIO_INFO_CHANNELS(info);
  mpeg_a_settings s;
  if (!build_settings(self, channels, downstream_layer(enc), &s)) {
    return FALSE;
  }
  GST_OBJECT_LOCK(self);
  const gint preset = self->preset;
  GST_OBJECT_UNLOCK(self);
  if (check_settings(self, &s, preset, rate_hz) != MPAENC_OK) {
    return FALSE;
  }
  {
    current_element_scope scope(self);
    self->encoder = mpegOutAudioNew(mpaenc_gst_lookup, &s, 0, 0, rate_hz);
  }
  if (self->encoder == nullptr) {
    post_error(self, "could not create the encoder instance", MPAENC_FAILED, true);
    return FALSE;
  }
  self->rate_hz = rate_hz;
  self->channels = channels;
  self->samples_per_frame = mpaenc_names::samples_per_frame(s.layer);
  GST_OBJECT_LOCK(self);
  self->delay = decoder_delay(s.layer);
  GST_OBJECT_UNLOCK(self);

  GstCaps* caps = gst_caps_new_simple(
      "audio/mpeg", "mpegversion", G_TYPE_INT, 1, "layer", G_TYPE_INT, s.layer, "rate", G_TYPE_INT,
      rate_hz, "channels", G_TYPE_INT, channels, "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
  const gboolean caps_set = gst_audio_encoder_set_output_format(enc, caps);
  gst_caps_unref(caps);
  if (!caps_set) {
    free_encoder(self);
    return FALSE;
  }

  // A frame leaves once its last sample has arrived: one frame of latency.
  // The decoder delay is not set as the base class's lookahead, which would
  // move every time stamp back by it (the first frame's before zero); it is
  // marked on the buffers and posted at the end of the stream instead.
  const GstClockTime frame_time =
      gst_util_uint64_scale_int(static_cast<guint64>(self->samples_per_frame), GST_SECOND, rate_hz);
  gst_audio_encoder_set_latency(enc, frame_time, frame_time);
  GstTagList* tags = gst_tag_list_new(
      GST_TAG_BITRATE, static_cast<guint>(mpaenc_names::kbps_of(s.layer, s.bitrate_code) * 1000),
      GST_TAG_AUDIO_CODEC, s.layer == 1 ? "MPEG-1 Layer I" : "MPEG-1 Layer II", nullptr);
  gst_audio_encoder_merge_tags(enc, tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
  GST_INFO_OBJECT(self, "Layer %d, mode %d, %d kbit/s, model %d, CRC %d at %d Hz", s.layer, s.mode,
                  mpaenc_names::kbps_of(s.layer, s.bitrate_code), s.psy_model, s.crc_state,
                  rate_hz);
  return TRUE;
}

GstFlowReturn mpaenc_handle_frame(GstAudioEncoder* enc, GstBuffer* buffer) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  if (self->encoder == nullptr) {
    return GST_FLOW_NOT_NEGOTIATED;
  }
  self->flow = GST_FLOW_OK;
  if (buffer == nullptr) {
    // Drain: the stream ends here; the next data starts a new one.
    close_stream(self, false);
    return self->flow;
  }
  if (!self->stream_open && !open_stream(self)) {
    return GST_FLOW_ERROR;
  }
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    return GST_FLOW_ERROR;
  }
  const gsize samples = map.size / static_cast<gsize>(2 * self->channels);
  self->samples_outstanding += samples;
  self->samples_in_stream += samples;
  int32_t result = 0;
  {
    current_element_scope scope(self);
    result = mpegOutAudioPutBytes(self->encoder, map.data, static_cast<uint32_t>(map.size));
  }
  gst_buffer_unmap(buffer, &map);
  if (result != MPAENC_OK) {
    return GST_FLOW_ERROR;
  }
  return self->flow;
}

void mpaenc_flush(GstAudioEncoder* enc) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  close_stream(self, true);
}

gboolean mpaenc_start(GstAudioEncoder* enc) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  self->stream_open = FALSE;
  return TRUE;
}

gboolean mpaenc_stop(GstAudioEncoder* enc) {
  free_encoder(reinterpret_cast<GstMpaEnc*>(enc));
  return TRUE;
}

// Offers only the channel counts the mode property allows.
GstCaps* mpaenc_getcaps(GstAudioEncoder* enc, GstCaps* filter) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  GST_OBJECT_LOCK(self);
  const gint mode = self->mode;
  GST_OBJECT_UNLOCK(self);
  GstCaps* allowed = gst_pad_get_pad_template_caps(GST_AUDIO_ENCODER_SINK_PAD(enc));
  if (mode != mode_auto) {
    allowed = gst_caps_make_writable(allowed);
    gst_caps_set_simple(allowed, "channels", G_TYPE_INT, mode == 3 ? 1 : 2, nullptr);
  }
  GstCaps* caps = gst_audio_encoder_proxy_getcaps(enc, allowed, filter);
  gst_caps_unref(allowed);
  return caps;
}

// Registers an enum type whose values are `count` rows of `rows` (nick, the
// user's word, from the hosts' table of names), with `first` before them when
// it has a nick. The values live as long as the type: they are never freed.
template <typename Row, typename Fill>
GType register_enum(const char* type_name, const GEnumValue& first, const Row* rows,
                    std::size_t count, Fill fill) {
  const std::size_t leading = first.value_nick != nullptr ? 1 : 0;
  GEnumValue* values = g_new0(GEnumValue, leading + count + 1);
  if (leading != 0) {
    values[0] = first;
  }
  for (std::size_t i = 0; i < count; ++i) {
    values[leading + i] = fill(rows[i]);
  }
  return g_enum_register_static(type_name, values);
}

GType preset_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    const auto presets = mpaenc_names::presets();
    const GType registered =
        register_enum("GstMpaEncPreset", GEnumValue{0, nullptr, nullptr}, presets.data(),
                      presets.size(), [](const mpaenc_names::preset_name& p) {
                        return GEnumValue{static_cast<gint>(p.code), p.description, p.name};
                      });
    g_once_init_leave(&type, registered);
  }
  return type;
}

GEnumValue value_of_name(const mpaenc_names::value_name& v) {
  return GEnumValue{v.value, v.description, v.name};
}

GType mode_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    const auto modes = mpaenc_names::modes();
    const GType registered = register_enum(
        "GstMpaEncMode", GEnumValue{mode_auto, "stereo for two channels, mono for one", "auto"},
        modes.data(), modes.size(), value_of_name);
    g_once_init_leave(&type, registered);
  }
  return type;
}

GType emphasis_get_type() {
  static GType type = 0;
  if (g_once_init_enter(&type)) {
    const auto emphases = mpaenc_names::emphases();
    const GType registered = register_enum("GstMpaEncEmphasis", GEnumValue{0, nullptr, nullptr},
                                           emphases.data(), emphases.size(), value_of_name);
    g_once_init_leave(&type, registered);
  }
  return type;
}

GType crc_get_type() {
  static GType type = 0;
  static const GEnumValue values[] = {{crc_auto, "the preset's", "auto"},
                                      {crc_on, "a CRC-16 after every frame header", "on"},
                                      {crc_off, "no CRC", "off"},
                                      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMpaEncCrc", values));
  }
  return type;
}

void mpaenc_set_property(GObject* object, guint prop_id, const GValue* value, GParamSpec* pspec) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(object);
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_PRESET:
      self->preset = g_value_get_enum(value);
      break;
    case PROP_LAYER:
      self->layer = g_value_get_int(value);
      self->layer_set = TRUE;
      self->delay = decoder_delay(self->layer);
      break;
    case PROP_MODE:
      self->mode = g_value_get_enum(value);
      break;
    case PROP_BITRATE:
      self->bitrate_kbps = g_value_get_int(value);
      break;
    case PROP_PSY_MODEL:
      self->psy_model = g_value_get_int(value);
      break;
    case PROP_CRC:
      self->crc = g_value_get_enum(value);
      break;
    case PROP_EMPHASIS:
      self->emphasis = g_value_get_enum(value);
      break;
    case PROP_PRIVATE:
      self->private_bit = g_value_get_boolean(value);
      break;
    case PROP_COPYRIGHT:
      self->copyright = g_value_get_boolean(value);
      break;
    case PROP_ORIGINAL:
      self->original = g_value_get_boolean(value);
      break;
    case PROP_GAPLESS:
      self->gapless = g_value_get_boolean(value);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void mpaenc_get_property(GObject* object, guint prop_id, GValue* value, GParamSpec* pspec) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(object);
  GST_OBJECT_LOCK(self);
  switch (prop_id) {
    case PROP_PRESET:
      g_value_set_enum(value, self->preset);
      break;
    case PROP_LAYER:
      g_value_set_int(value, self->layer);
      break;
    case PROP_MODE:
      g_value_set_enum(value, self->mode);
      break;
    case PROP_BITRATE:
      g_value_set_int(value, self->bitrate_kbps);
      break;
    case PROP_PSY_MODEL:
      g_value_set_int(value, self->psy_model);
      break;
    case PROP_CRC:
      g_value_set_enum(value, self->crc);
      break;
    case PROP_EMPHASIS:
      g_value_set_enum(value, self->emphasis);
      break;
    case PROP_PRIVATE:
      g_value_set_boolean(value, self->private_bit);
      break;
    case PROP_COPYRIGHT:
      g_value_set_boolean(value, self->copyright);
      break;
    case PROP_ORIGINAL:
      g_value_set_boolean(value, self->original);
      break;
    case PROP_GAPLESS:
      g_value_set_boolean(value, self->gapless);
      break;
    case PROP_DELAY:
      g_value_set_int(value, self->delay);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, prop_id, pspec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void mpaenc_finalize(GObject* object) {
  free_encoder(reinterpret_cast<GstMpaEnc*>(object));
  G_OBJECT_CLASS(gst_mpaenc_parent_class)->finalize(object);
}

}  // namespace

static void gst_mpaenc_class_init(GstMpaEncClass* klass) {
  GObjectClass* gobject_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAudioEncoderClass* encoder_class = GST_AUDIO_ENCODER_CLASS(klass);

  gobject_class->set_property = mpaenc_set_property;
  gobject_class->get_property = mpaenc_get_property;
  gobject_class->finalize = mpaenc_finalize;

  const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS |
                                              GST_PARAM_MUTABLE_READY);
  g_object_class_install_property(
      gobject_class, PROP_PRESET,
      g_param_spec_enum("preset", "Preset",
                        "Target format: fills the bit rate and CRC and selects the format's "
                        "rules, which the negotiated rate and the other properties must meet",
                        preset_get_type(), MPAENC_PRESET_DEFAULT, flags));
  g_object_class_install_property(
      gobject_class, PROP_LAYER,
      g_param_spec_int("layer", "Layer", "MPEG-1 audio layer", 1, 2, 2, flags));
  g_object_class_install_property(
      gobject_class, PROP_MODE,
      g_param_spec_enum("mode", "Mode", "Channel mode; mono needs one channel, the others two",
                        mode_get_type(), mode_auto, flags));
  g_object_class_install_property(
      gobject_class, PROP_BITRATE,
      g_param_spec_int("bitrate", "Bit rate",
                       "Bit rate in kbit/s, one of the layer's rates (Layer I: 32 .. 448 in "
                       "steps of 32; Layer II: 32 48 56 64 80 96 112 128 160 192 224 256 320 "
                       "384); 0 takes the preset's (224, MicroMV 256, HDV 384)",
                       0, 448, 0, flags));
  g_object_class_install_property(gobject_class, PROP_PSY_MODEL,
                                  g_param_spec_int("psy-model", "Psychoacoustic model",
                                                   "Psychoacoustic model", 1, 2, 2, flags));
  g_object_class_install_property(
      gobject_class, PROP_CRC,
      g_param_spec_enum("crc", "CRC",
                        "A CRC-16 after every frame header; auto follows the preset (off for "
                        "default, on for every target format)",
                        crc_get_type(), crc_auto, flags));
  g_object_class_install_property(
      gobject_class, PROP_EMPHASIS,
      g_param_spec_enum("emphasis", "Emphasis", "De-emphasis the decoder is to apply",
                        emphasis_get_type(), 0, flags));
  g_object_class_install_property(
      gobject_class, PROP_PRIVATE,
      g_param_spec_boolean("private", "Private", "The header's private bit", FALSE, flags));
  g_object_class_install_property(
      gobject_class, PROP_COPYRIGHT,
      g_param_spec_boolean("copyright", "Copyright", "The header's copyright bit", FALSE, flags));
  g_object_class_install_property(
      gobject_class, PROP_ORIGINAL,
      g_param_spec_boolean("original", "Original", "The header's original bit (0 marks a copy)",
                           FALSE, flags));
  g_object_class_install_property(
      gobject_class, PROP_GAPLESS,
      g_param_spec_boolean(
          "gapless", "Gapless",
          "At the end of a stream, also encode the decoder delay's worth of silence, so that "
          "the stream holds every input sample (a frame more when the last frame's padding is "
          "shorter than the delay, two at most in Layer I); off, the stream is the "
          "command-line encoder's",
          FALSE, flags));
  g_object_class_install_property(
      gobject_class, PROP_DELAY,
      g_param_spec_int("delay", "Decoder delay",
                       "Samples by which the decoded stream lags the input (481, Layer I 545); "
                       "a pipeline that trims drops them at the start, and the padding posted "
                       "in the mpaenc-stream message at the end",
                       decoder_delay(2), decoder_delay(1), decoder_delay(2),
                       static_cast<GParamFlags>(G_PARAM_READABLE | G_PARAM_STATIC_STRINGS)));

  GstCaps* sink_caps = gst_caps_from_string(
      "audio/x-raw, format = (string) S16LE, layout = (string) interleaved, "
      "rate = (int) { 32000, 44100, 48000 }, channels = (int) [ 1, 2 ]");
  GstCaps* src_caps = gst_caps_from_string(
      "audio/mpeg, mpegversion = (int) 1, layer = (int) [ 1, 2 ], "
      "rate = (int) { 32000, 44100, 48000 }, channels = (int) [ 1, 2 ], parsed = (boolean) true");
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink_caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src_caps));
  gst_caps_unref(sink_caps);
  gst_caps_unref(src_caps);
  gst_element_class_set_static_metadata(
      element_class, "MPEG-1 audio Layer I/II encoder", "Codec/Encoder/Audio",
      "Encodes 16-bit PCM (32000, 44100 or 48000 Hz, mono or stereo) into MPEG-1 audio Layer I "
      "or Layer II (ISO/IEC 11172-3) frames, with the presets and format rules of VCD, SVCD, "
      "DVD, DVB, DVHS, MicroMV and HDV",
      "mpaenc developers");

  encoder_class->start = mpaenc_start;
  encoder_class->stop = mpaenc_stop;
  encoder_class->set_format = mpaenc_set_format;
  encoder_class->handle_frame = mpaenc_handle_frame;
  encoder_class->flush = mpaenc_flush;
  encoder_class->pre_push = mpaenc_pre_push;
  encoder_class->getcaps = mpaenc_getcaps;

  gst_type_mark_as_plugin_api(preset_get_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(mode_get_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(emphasis_get_type(), static_cast<GstPluginAPIFlags>(0));
  gst_type_mark_as_plugin_api(crc_get_type(), static_cast<GstPluginAPIFlags>(0));
}

static void gst_mpaenc_init(GstMpaEnc* self) {
  self->preset = MPAENC_PRESET_DEFAULT;
  self->layer = 2;
  self->mode = mode_auto;
  self->bitrate_kbps = 0;
  self->psy_model = 2;
  self->crc = crc_auto;
  self->emphasis = 0;
  self->private_bit = FALSE;
  self->copyright = FALSE;
  self->original = FALSE;
  self->gapless = FALSE;
  self->layer_set = FALSE;
  self->encoder = nullptr;
  self->stream_open = FALSE;
  self->area = nullptr;
  self->frame = nullptr;
  self->collected = nullptr;
  self->frame_pts = GST_CLOCK_TIME_NONE;
  self->stream_base = GST_CLOCK_TIME_NONE;
  self->delay = decoder_delay(2);
  self->flow = GST_FLOW_OK;
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(mpaenc_debug, "mpaenc", 0, "MPEG-1 audio Layer I/II encoder");
  return gst_element_register(plugin, "mpaenc", GST_RANK_PRIMARY, gst_mpaenc_get_type());
}

#define PACKAGE "mpaenc"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mpaenc,
                  "MPEG-1 audio Layer I and Layer II encoder", plugin_init, MPAENC_GST_VERSION,
                  "BSD", "mpaenc", "mpaenc")
