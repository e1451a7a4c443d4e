/* SPDX-License-Identifier: BSD-2-Clause */
/* mpaenc: an encoder library for MPEG-1 audio, Layer I and Layer II
 * (ISO/IEC 11172-3).
 *
 * The public interface: eleven functions with C linkage, the settings record,
 * the preset codes, the resource names and the host's output stream record.
 * Plain C99 that compiles alone as C and as C++; it includes only <stdint.h>.
 *
 * A host fills an mpeg_a_settings record (itself or with mpegOutAudioDefaults),
 * may check it (mpegOutAudioChkSettings and friends), creates an instance for
 * a sampling rate (mpegOutAudioNew), binds its own output stream
 * (mpegOutAudioInit), pushes interleaved signed 16-bit little-endian PCM in
 * pieces of any size (mpegOutAudioPutBytes), finishes (mpegOutAudioDone) and
 * releases the instance (mpegOutAudioFree).
 *
 * Every function runs on the caller's thread and calls the host's functions
 * synchronously from it. Separate instances may be used on separate threads at
 * once; one instance must not be used by two threads at once. */
#ifndef MPAENC_MPAENC_H
#define MPAENC_MPAENC_H

#include <stdint.h>

#define MPAENC_VERSION_MAJOR 0
#define MPAENC_VERSION_MINOR 1
#define MPAENC_VERSION_PATCH 0
#define MPAENC_VERSION_STRING "0.1.0"
/* One number that grows with every release: major * 10000 + minor * 100 + patch. */
#define MPAENC_VERSION \
  (MPAENC_VERSION_MAJOR * 10000 + MPAENC_VERSION_MINOR * 100 + MPAENC_VERSION_PATCH)

/* MPAENC_CALL is the calling convention of every exported function and of
 * every host function the library calls (cdecl on 32-bit Windows).
 * MPAENC_API marks the exported functions; define MPAENC_STATIC when linking
 * the library statically. */
#if defined(_WIN32)
#define MPAENC_CALL __cdecl
#if defined(MPAENC_STATIC)
#define MPAENC_API
#elif defined(MPAENC_BUILDING_LIBRARY)
#define MPAENC_API __declspec(dllexport)
#else
#define MPAENC_API __declspec(dllimport)
#endif
#else
#define MPAENC_CALL
#if defined(MPAENC_STATIC)
#define MPAENC_API
#else
#define MPAENC_API __attribute__((visibility("default")))
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Settings and presets                                                      */

/* The coding choices of a stream: nine signed 32-bit fields in this order,
 * nothing before, between or after them. The sampling rate travels
 * separately. */
typedef struct mpeg_a_settings {
  int32_t mode;         /* 0 stereo, 1 joint stereo, 2 dual channel, 3 mono */
  int32_t layer;        /* 1 = Layer I, 2 = Layer II */
  int32_t psy_model;    /* 1 = psychoacoustic model 1, 2 = model 2 */
  int32_t bitrate_code; /* header bitrate index 1 .. 14 (kbit/s by layer) */
  int32_t emphasis;     /* 0 none, 1 50/15 us, 3 CCITT J.17 (2 is reserved) */
  int32_t private_bit;  /* header private bit, 0 .. 1 */
  int32_t crc_state;    /* 1: a CRC-16 follows every header; 0: none */
  int32_t copyright;    /* header copyright bit, 0 .. 1 */
  int32_t original;     /* header original/copy bit, 0 .. 1 */
} mpeg_a_settings;

/* Preset codes (mpegOutAudioDefaults). The small codes 0 .. 19 also select
 * the format rules in validation; the codes from 0x1000 fill the same values
 * but select no format rules. */
#define MPAENC_PRESET_DEFAULT 0
#define MPAENC_PRESET_VCD 1
#define MPAENC_PRESET_DEFAULT_2 2
#define MPAENC_PRESET_SVCD 3
#define MPAENC_PRESET_DVD 4
#define MPAENC_PRESET_DVB 8
#define MPAENC_PRESET_MMV 9
#define MPAENC_PRESET_DVHS 10
#define MPAENC_PRESET_DVD_13 13 /* DVD, dual channel refused */
#define MPAENC_PRESET_DVD_14 14 /* DVD, dual channel allowed */
#define MPAENC_PRESET_DVD_15 15 /* DVD, dual channel allowed */
#define MPAENC_PRESET_HDV 18
#define MPAENC_PRESET_HDV_19 19
#define MPAENC_PRESET_FILL_VCD 0x1000
#define MPAENC_PRESET_FILL_SVCD 0x1001
#define MPAENC_PRESET_FILL_DVD 0x1010 /* also 0x1011 .. 0x1013 */
#define MPAENC_PRESET_FILL_DVB 0x1020
#define MPAENC_PRESET_FILL_MMV 0x1021
#define MPAENC_PRESET_FILL_DVHS 0x1022
#define MPAENC_PRESET_FILL_HDV 0x1030 /* also 0x1031 */

/* Bit values of the options argument of mpegOutAudioChkSettings. */
#define MPAENC_CHECK_GENERAL_ONLY 1 /* apply the general rules only */
#define MPAENC_CHECK_REPORT_ALL 2   /* apply every rule, report every failure */

/* Results. Validation returns 0, 2 (null settings) or the code of the first
 * failing rule: general rules 0x40000 .. 0x40009, format rules below 0x20000. */
#define MPAENC_OK 0
#define MPAENC_FAILED 2
#define MPAENC_GENERAL_RULE_MIN 0x20000

/* ------------------------------------------------------------------------ */
/* Host services                                                             */

/* Names the library asks its resource lookup for. */
#define MPAENC_RESOURCE_MALLOC "malloc"
#define MPAENC_RESOURCE_FREE "free"
#define MPAENC_RESOURCE_ERR_PRINTF "err_printf"
#define MPAENC_RESOURCE_PRG_PRINTF "prg_printf"
#define MPAENC_RESOURCE_WRN_PRINTF "wrn_printf"
#define MPAENC_RESOURCE_INF_PRINTF "inf_printf"

/* What a lookup returns: any function pointer, cast by the library to the
 * type that belongs to the name. */
typedef void(MPAENC_CALL* mpaenc_function)(void);

/* Maps a NUL-terminated resource name to a function, or null when the host
 * has none (the library then uses its default). */
typedef mpaenc_function(MPAENC_CALL* resource_lookup)(const char* name);

/* "malloc": returns at least size bytes, or null. */
typedef void*(MPAENC_CALL* mpaenc_allocator)(uint32_t size);
/* "free": releases a block that the allocator returned. */
typedef void(MPAENC_CALL* mpaenc_deallocator)(void* block);
/* "err_printf", "prg_printf", "wrn_printf", "inf_printf": printf-style sinks.
 * The library never formats text: it passes a format and its values, an int
 * for "%d", a long for "%ld" and a double for "%.2f" and "%.3f". The result is
 * ignored. */
typedef int(MPAENC_CALL* mpaenc_printf)(const char* format, ...);

/* ------------------------------------------------------------------------ */
/* Output stream                                                             */

typedef struct out_stream out_stream;

/* The host's output stream: six function slots, each taking the record
 * itself first, so a host may keep its own state behind them (embed this
 * record as the first member of its own). The library calls only
 * request_area, commit_area, get_area_size and report_info; slots 0 and 3 keep
 * the positions of the others and are never called. */
struct out_stream {
  void(MPAENC_CALL* reserved_0)(out_stream* self);
  /* Lends an area of at least size writable bytes, valid until the next
   * commit_area; null means failure. */
  uint8_t*(MPAENC_CALL* request_area)(out_stream* self, uint32_t size);
  /* The first count bytes of the area lent last are the stream's next bytes.
   * Returns the bytes accepted; anything but count means failure. count may be
   * 0, also before any area was lent, and the result must then be 0. */
  uint32_t(MPAENC_CALL* commit_area)(out_stream* self, uint32_t count);
  void(MPAENC_CALL* reserved_3)(out_stream* self);
  /* The size of the areas to request; the same value on every call. */
  uint32_t(MPAENC_CALL* get_area_size)(out_stream* self);
  /* An information record (frame_header or frame_info, by id); valid only
   * during the call. offset is the position in the current area. */
  void(MPAENC_CALL* report_info)(out_stream* self, uint32_t offset, uint32_t id, const void* record,
                                 uint32_t record_size);
};

/* id of report_info for a frame_header (48 bytes), sent just before each
 * frame's header word is written (info_id_header). */
#define MPAENC_INFO_ID_HEADER 0xfff00000u
/* id of report_info for a frame_info (16 bytes), sent after each frame once
 * its bytes are committed (info_id_frame). */
#define MPAENC_INFO_ID_FRAME 0xf0002u

/* The fields of the MPEG-1 audio header of the frame about to be written,
 * twelve signed 32-bit integers in the standard's order. */
typedef struct frame_header {
  int32_t id;                 /* 1 (MPEG-1) */
  int32_t layer;              /* 1 or 2, the layer number itself */
  int32_t error_protection;   /* 1: a CRC word follows the header */
  int32_t bitrate_index;      /* 1 .. 14 */
  int32_t sampling_frequency; /* 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz */
  int32_t padding;            /* 1 when this frame carries the extra slot */
  int32_t private_bit;        /* private bit */
  int32_t mode;               /* two-bit mode of this frame */
  int32_t mode_extension;     /* two-bit mode extension of this frame */
  int32_t copyright;          /* copyright bit */
  int32_t original;           /* original/copy bit */
  int32_t emphasis;           /* two-bit emphasis */
} frame_header;

/* Reported after every frame. */
typedef struct frame_info {
  int32_t frame_bytes; /* length of the frame just written, in bytes */
  int32_t reserved;    /* not set by the library */
  int64_t time_stamp;  /* start of the frame in 27 MHz ticks; the first is 0 */
} frame_info;

/* ------------------------------------------------------------------------ */
/* Functions                                                                 */

/* The instance: one block from the host's allocator, opaque to the host. */
typedef struct mpeg_a_encoder mpeg_a_encoder;

/* Fills *settings with the values of a preset: Layer II stereo, model 2, no
 * emphasis and flags, with the preset's bitrate code and CRC state. Returns
 * the preset's static description, or null for a code that is not a preset
 * (the record then holds the default preset's values). A null settings
 * pointer writes nothing and returns null. Calls no host function. */
MPAENC_API const char* MPAENC_CALL mpegOutAudioDefaults(mpeg_a_settings* settings, int32_t preset);

/* Checks settings and a sampling rate (Hz) against the general rules and,
 * unless options has MPAENC_CHECK_GENERAL_ONLY, the format rules that the
 * preset code selects. Each failing rule sends its message to the sink that
 * lookup returns for "err_printf" (none when lookup is null or returns null);
 * with MPAENC_CHECK_REPORT_ALL every rule is applied, otherwise the first
 * failure ends the check. Returns 0, 2 for null settings, or the first
 * failing rule's code. The settings stay the caller's; nothing is kept. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioChkSettings(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t preset, int32_t sample_rate,
                                                       int32_t options);

/* As mpegOutAudioChkSettings with options 0, silent: it never calls the host. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckSettings(const mpeg_a_settings* settings,
                                                         int32_t preset, int32_t sample_rate);

/* As mpegOutAudioChkSettings with options 0. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckFirst(resource_lookup lookup,
                                                      const mpeg_a_settings* settings,
                                                      int32_t preset, int32_t sample_rate);

/* Returns 0 and does nothing else. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckNext(void);

/* Returns a constant empty string that nothing ever changes. */
MPAENC_API const char* MPAENC_CALL mpegOutAudioGetLastErrString(void);

/* Creates an instance for settings and a sampling rate (32000, 44100 or
 * 48000 Hz) after checking them with the general rules (messages to the
 * looked-up "err_printf"). Obtains the allocator, deallocator and four sinks
 * through lookup (each may be absent: the standard malloc and free and silent
 * sinks stand in). The settings are copied. unused_1 and unused_2 are
 * ignored. Returns the instance, or null when the settings are refused or
 * the allocation fails (a block not aligned for the record counts as a
 * failure: it goes back to the deallocator at once). Release it with
 * mpegOutAudioFree. */
MPAENC_API mpeg_a_encoder* MPAENC_CALL mpegOutAudioNew(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t unused_1, int32_t unused_2,
                                                       int32_t sample_rate);

/* Hands the instance back to the deallocator it was created with; null does
 * nothing. The output stream is not touched. */
MPAENC_API void MPAENC_CALL mpegOutAudioFree(mpeg_a_encoder* encoder);

/* Binds the host's output stream (kept until mpegOutAudioDone) and prepares
 * the instance for a new stream. Calls get_area_size once. Returns 0, or 2
 * for a null instance or stream, an area size of 0 or an unknown sampling
 * rate (with a message to err_printf); the stream is then released. A later
 * mpegOutAudioInit on the same instance starts a new stream. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioInit(mpeg_a_encoder* encoder, out_stream* stream);

/* Appends byte_count bytes of interleaved signed 16-bit little-endian PCM
 * (left, right; one channel in mono; an odd last byte is ignored) and encodes
 * every frame they complete into the stream; the rest waits for the next
 * call. The library reads pcm only during the call. A null pcm encodes the
 * partial frame padded with silence and the stream goes on. Returns 0, or 2
 * once the output stream has failed (after "A002:" to err_printf) and for an
 * instance that is null or has no stream bound. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioPutBytes(mpeg_a_encoder* encoder, const uint8_t* pcm,
                                                    uint32_t byte_count);

/* Ends the stream: unless abort is nonzero, encodes the staged PCM padded
 * with silence and sends the statistics line to inf_printf; then releases the
 * output stream, which the host may end. Always returns 0. */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioDone(mpeg_a_encoder* encoder, int32_t abort);

#ifdef __cplusplus
}
#endif

#endif /* MPAENC_MPAENC_H */
