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
#include <cstdint>
#include <cstring>

#include "mpaenc/mpaenc.h"

#define MPAENC_GST_VERSION MPAENC_VERSION_STRING

GST_DEBUG_CATEGORY_STATIC(mpaenc_debug);
#define GST_CAT_DEFAULT mpaenc_debug

namespace {

// Bit rates in kbit/s by layer (1, 2) and header bitrate index, ISO/IEC
// 11172-3 for ID = 1; index 0 (free format) is not offered.
constexpr int bitrate_kbps_table[2][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384}};

// Areas larger than the largest frame (1728 bytes: Layer II, 32 kHz,
// 384 kbit/s) hold one whole frame each, so a frame is one buffer.
constexpr uint32_t area_size_bytes = 2048;

// 27 MHz ticks per second, the unit of frame_info.time_stamp.
constexpr uint64_t ticks_per_second = 27000000;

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
};

// Bits of set_mask: which properties the application set, and so override
// the values that the preset fills.
constexpr guint set_crc = 1u << 0;

constexpr gint mode_auto = -1;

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
  gboolean crc;
  gint emphasis;
  gboolean private_bit;
  gboolean copyright;
  gboolean original;
  guint set_mask;

  // The negotiated stream.
  mpeg_a_settings settings;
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

  // Time of the current stream: the running time of its first sample as the
  // base class stamps it, and the stamp and length of the frame being pushed.
  GstClockTime stream_base;
  gboolean base_known;
  GstClockTime frame_pts;
  GstClockTime frame_duration;
  uint64_t frames_in_stream;

  // Samples per channel handed to the library and not yet given back to the
  // base class with a finished frame.
  uint64_t samples_outstanding;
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

// Start of frame number `index` (from 0) of the stream in 27 MHz ticks, as the
// library computes frame_info.time_stamp: in double precision, truncated.
int64_t frame_start_ticks(const GstMpaEnc* self, uint64_t index) {
  const double khz = self->rate_hz == 44100 ? 44.1 : self->rate_hz == 48000 ? 48.0 : 32.0;
  const double ticks = static_cast<double>(index) * static_cast<double>(self->samples_per_frame) *
                       90.0 * (1.0 / khz) * 300.0;
  return static_cast<int64_t>(ticks);
}

GstClockTime ticks_to_ns(int64_t ticks) {
  return gst_util_uint64_scale(static_cast<guint64>(ticks), GST_SECOND, ticks_per_second);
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
  const int64_t end_ticks = frame_start_ticks(self, self->frames_in_stream + 1);
  self->frame_pts = ticks_to_ns(info.time_stamp);
  self->frame_duration = ticks_to_ns(end_ticks) - self->frame_pts;
  self->frames_in_stream += 1;

  // The last frame of a stream may hold fewer real samples than a frame.
  const uint64_t spf = static_cast<uint64_t>(self->samples_per_frame);
  const uint64_t consumed = self->samples_outstanding < spf ? self->samples_outstanding : spf;
  self->samples_outstanding -= consumed;
  GstFlowReturn flow =
      gst_audio_encoder_finish_frame(GST_AUDIO_ENCODER(self), buffer, static_cast<gint>(consumed));
  if (flow != GST_FLOW_OK && self->flow == GST_FLOW_OK) {
    self->flow = flow;
  }
}

static void MPAENC_CALL mpaenc_gst_reserved(out_stream*) {}

}  // extern "C"

namespace {

// The GstAudioEncoder stamps the buffer from its own sample count before
// pre_push; the first frame's stamp is the stream's base, and every frame is
// then stamped with the library's frame_info time.
GstFlowReturn mpaenc_pre_push(GstAudioEncoder* enc, GstBuffer** buffer) {
  GstMpaEnc* self = reinterpret_cast<GstMpaEnc*>(enc);
  GstBuffer* buf = *buffer;
  if (!self->base_known) {
    self->stream_base = GST_BUFFER_PTS(buf);
    self->base_known = TRUE;
  }
  if (GST_CLOCK_TIME_IS_VALID(self->frame_pts)) {
    buf = gst_buffer_make_writable(buf);
    *buffer = buf;
    const GstClockTime base = GST_CLOCK_TIME_IS_VALID(self->stream_base) ? self->stream_base : 0;
    GST_BUFFER_PTS(buf) = base + self->frame_pts;
    GST_BUFFER_DTS(buf) = GST_BUFFER_PTS(buf);
    GST_BUFFER_DURATION(buf) = self->frame_duration;
    GST_BUFFER_OFFSET(buf) = GST_BUFFER_OFFSET_NONE;
    GST_BUFFER_OFFSET_END(buf) = GST_BUFFER_OFFSET_NONE;
  }
  return GST_FLOW_OK;
}

// Ends the running stream: with abort false the staged PCM is encoded as a
// last frame first (mpegOutAudioDone).
void close_stream(GstMpaEnc* self, bool abort) {
  if (self->stream_open) {
    current_element_scope scope(self);
    mpegOutAudioDone(self->encoder, abort ? 1 : 0);
    self->stream_open = FALSE;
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
  self->samples_outstanding = 0;
  self->base_known = FALSE;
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

// The header bitrate index of kbps in the layer's row, or -1. A layer the
// library refuses is looked up in the Layer II row, so that the check reports
// the layer.
int kbps_to_code(int layer, int kbps) {
  const int row = layer == 1 ? 0 : 1;
  for (int code = 1; code < 15; ++code) {
    if (bitrate_kbps_table[row][code] == kbps) {
      return code;
    }
  }
  return -1;
}

// The settings from the preset and the properties, for `channels` channels.
// Returns false, after posting an error, when the properties cannot be
// expressed as settings at all.
bool build_settings(GstMpaEnc* self, gint channels, mpeg_a_settings* s) {
  GST_OBJECT_LOCK(self);
  const gint preset = self->preset;
  const gint layer = self->layer;
  const gint mode = self->mode;
  const gint kbps_property = self->bitrate_kbps;
  const gint psy_model = self->psy_model;
  const gboolean crc = self->crc;
  const gint emphasis = self->emphasis;
  const gboolean private_bit = self->private_bit;
  const gboolean copyright = self->copyright;
  const gboolean original = self->original;
  const guint set_mask = self->set_mask;
  GST_OBJECT_UNLOCK(self);

  mpegOutAudioDefaults(s, preset);
  // The preset's bit rate is a Layer II rate; it is kept in kbit/s across a
  // change of layer.
  const int preset_kbps = bitrate_kbps_table[1][s->bitrate_code];
  s->layer = layer;
  s->psy_model = psy_model;
  s->emphasis = emphasis;
  s->private_bit = private_bit ? 1 : 0;
  s->copyright = copyright ? 1 : 0;
  s->original = original ? 1 : 0;
  if ((set_mask & set_crc) != 0) {
    s->crc_state = crc ? 1 : 0;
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
  s->bitrate_code = kbps_to_code(layer, kbps);
  if (s->bitrate_code < 0) {
    gchar* text = g_strdup_printf("%d kbit/s is not a Layer %d bit rate", kbps, layer);
    post_error(self, text, MPAENC_FAILED, true);
    g_free(text);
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
  if (!build_settings(self, channels, &s)) {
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
  self->settings = s;
  self->rate_hz = rate_hz;
  self->channels = channels;
  self->samples_per_frame = s.layer == 1 ? 384 : 1152;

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
  const GstClockTime frame_time =
      gst_util_uint64_scale_int(static_cast<guint64>(self->samples_per_frame), GST_SECOND, rate_hz);
  gst_audio_encoder_set_latency(enc, frame_time, frame_time);
  GstTagList* tags = gst_tag_list_new(
      GST_TAG_BITRATE, static_cast<guint>(bitrate_kbps_table[s.layer - 1][s.bitrate_code] * 1000),
      GST_TAG_AUDIO_CODEC, s.layer == 1 ? "MPEG-1 Layer I" : "MPEG-1 Layer II", nullptr);
  gst_audio_encoder_merge_tags(enc, tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
  GST_INFO_OBJECT(self, "Layer %d, mode %d, %d kbit/s, model %d, CRC %d at %d Hz", s.layer, s.mode,
                  bitrate_kbps_table[s.layer - 1][s.bitrate_code], s.psy_model, s.crc_state,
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
  self->samples_outstanding += map.size / static_cast<gsize>(2 * self->channels);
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

GType preset_get_type() {
  static GType type = 0;
  static const GEnumValue values[] = {
      {MPAENC_PRESET_DEFAULT, "Default, plain MPEG-1 audio", "default"},
      {MPAENC_PRESET_VCD, "VCD (Layer II, 224 kbit/s, 44100 Hz, CRC)", "vcd"},
      {MPAENC_PRESET_SVCD, "SVCD (Layer II, 44100 Hz, CRC)", "svcd"},
      {MPAENC_PRESET_DVD, "DVD (Layer II, 48000 Hz, CRC, no dual channel)", "dvd"},
      {MPAENC_PRESET_DVB, "DVB (CRC, no emphasis)", "dvb"},
      {MPAENC_PRESET_MMV, "MicroMV (Layer II, 256 kbit/s, 48000 Hz, CRC)", "mmv"},
      {MPAENC_PRESET_DVHS, "DVHS (CRC, no emphasis)", "dvhs"},
      {MPAENC_PRESET_HDV, "HDV (Layer II, 384 kbit/s, 48000 Hz, CRC)", "hdv"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMpaEncPreset", values));
  }
  return type;
}

GType mode_get_type() {
  static GType type = 0;
  static const GEnumValue values[] = {{mode_auto, "Stereo for two channels, mono for one", "auto"},
                                      {0, "Stereo", "stereo"},
                                      {1, "Joint stereo", "joint-stereo"},
                                      {2, "Dual channel", "dual-channel"},
                                      {3, "Mono", "mono"},
                                      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMpaEncMode", values));
  }
  return type;
}

GType emphasis_get_type() {
  static GType type = 0;
  static const GEnumValue values[] = {{0, "None", "none"},
                                      {1, "50/15 microseconds", "50-15"},
                                      {2, "Reserved (refused by the encoder)", "reserved"},
                                      {3, "CCITT J.17", "ccitt-j17"},
                                      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstMpaEncEmphasis", values));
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
      self->crc = g_value_get_boolean(value);
      self->set_mask |= set_crc;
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
    case PROP_CRC: {
      // Unset, the CRC follows the preset: on for every target format.
      gboolean crc = self->crc;
      if ((self->set_mask & set_crc) == 0) {
        mpeg_a_settings s;
        mpegOutAudioDefaults(&s, self->preset);
        crc = s.crc_state != 0;
      }
      g_value_set_boolean(value, crc);
      break;
    }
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
      g_param_spec_int("layer", "Layer",
                       "MPEG-1 audio layer, 1 or 2 (other values fail negotiation with the "
                       "library's message)",
                       G_MININT, G_MAXINT, 2, flags));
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
  g_object_class_install_property(
      gobject_class, PROP_PSY_MODEL,
      g_param_spec_int("psy-model", "Psychoacoustic model",
                       "Psychoacoustic model, 1 or 2 (other values fail negotiation with the "
                       "library's message)",
                       G_MININT, G_MAXINT, 2, flags));
  g_object_class_install_property(
      gobject_class, PROP_CRC,
      g_param_spec_boolean("crc", "CRC",
                           "A CRC-16 after every frame header; unset, it follows the preset "
                           "(off for default, on for every target format)",
                           FALSE, flags));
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
  gst_element_class_set_static_metadata(element_class, "MPEG-1 audio Layer I/II encoder",
                                        "Codec/Encoder/Audio",
                                        "Encodes PCM into MPEG-1 audio Layer I or Layer II "
                                        "frames with the mpaenc library",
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
}

static void gst_mpaenc_init(GstMpaEnc* self) {
  self->preset = MPAENC_PRESET_DEFAULT;
  self->layer = 2;
  self->mode = mode_auto;
  self->bitrate_kbps = 0;
  self->psy_model = 2;
  self->crc = FALSE;
  self->emphasis = 0;
  self->private_bit = FALSE;
  self->copyright = FALSE;
  self->original = FALSE;
  self->set_mask = 0;
  self->encoder = nullptr;
  self->stream_open = FALSE;
  self->area = nullptr;
  self->frame = nullptr;
  self->collected = nullptr;
  self->frame_pts = GST_CLOCK_TIME_NONE;
  self->stream_base = GST_CLOCK_TIME_NONE;
  self->base_known = FALSE;
  self->flow = GST_FLOW_OK;
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_AUDIO_ENCODER_SINK_PAD(self));
}

static gboolean plugin_init(GstPlugin* plugin) {
  GST_DEBUG_CATEGORY_INIT(mpaenc_debug, "mpaenc", 0, "MPEG-1 audio Layer I/II encoder");
  return gst_element_register(plugin, "mpaenc", GST_RANK_SECONDARY, gst_mpaenc_get_type());
}

#define PACKAGE "mpaenc"
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, mpaenc,
                  "MPEG-1 audio Layer I and Layer II encoder", plugin_init, MPAENC_GST_VERSION,
                  "BSD", "mpaenc", "mpaenc")
