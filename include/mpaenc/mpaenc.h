/* SPDX-License-Identifier: BSD-2-Clause */
/** @file mpaenc.h
 * @brief mpaenc: an encoder library for MPEG-1 audio, Layer I and Layer II
 * (ISO/IEC 11172-3).
 *
 * The public interface: eleven functions with C linkage, the settings record,
 * the preset codes, the resource names and the host's output stream record.
 * Plain C99 that compiles alone as C and as C++; it includes only <stdint.h>.
 *
 * @par Calls of one stream
 * A host fills an mpeg_a_settings record (itself or with mpegOutAudioDefaults()),
 * may check it (mpegOutAudioChkSettings() and friends), creates an instance for
 * a sampling rate (mpegOutAudioNew()), binds its own output stream
 * (mpegOutAudioInit()), pushes interleaved signed 16-bit little-endian PCM in
 * pieces of any size (mpegOutAudioPutBytes()), finishes (mpegOutAudioDone()) and
 * releases the instance (mpegOutAudioFree()). One instance encodes one stream at
 * a time; its settings and sampling rate are fixed at creation, and a new
 * mpegOutAudioInit() after mpegOutAudioDone() starts another stream.
 *
 * @par Threads
 * Every function runs on the caller's thread and calls the host's functions
 * synchronously from it; nothing is locked and no global state changes.
 * Separate instances may be used on separate threads at once; one instance
 * must not be used by two threads at once. The checking functions and
 * mpegOutAudioDefaults() keep no state and may be called from any thread.
 *
 * @par Memory
 * mpegOutAudioNew() makes the only allocation of a stream (one block, through
 * the host's allocator); nothing is allocated while encoding, and
 * mpegOutAudioFree() makes the only release. The host owns its settings
 * record, its output stream and its PCM; the library keeps the stream's
 * pointer from mpegOutAudioInit() to mpegOutAudioDone() and reads PCM only
 * during the call that passes it.
 *
 * @par PCM
 * Signed 16-bit values in little-endian byte order; two channels (every mode
 * but mono) alternate left, right, the first value of a pair being the left
 * channel (in dual channel, the first programme). A call passes a byte count
 * of any size: only whole 16-bit values count, and an odd last byte of a
 * call is dropped, not kept for the next call, so hosts push whole samples.
 * Values wait in the instance until a frame is whole (1152 samples per
 * channel in Layer II, 384 in Layer I); each frame is encoded in the call
 * that completes it. The sampling rate is a separate argument of
 * mpegOutAudioNew(): 32000, 44100 or 48000 Hz, no resampling.
 *
 * @par Timing
 * The decoded stream is the input delayed by a fixed number of samples and
 * ends with the silence that completes the last frame; each frame's
 * frame_info.time_stamp gives its start in 27 MHz ticks. The page
 * @ref timing "Timing and muxing" gives the delays and how to trim.
 */
#ifndef MPAENC_MPAENC_H
#define MPAENC_MPAENC_H

#include <stdint.h>

/** Major version: a new major version may break the interface. */
#define MPAENC_VERSION_MAJOR 0
/** Minor version. */
#define MPAENC_VERSION_MINOR 1
/** Patch version. */
#define MPAENC_VERSION_PATCH 0
/** The version as text, "major.minor.patch". */
#define MPAENC_VERSION_STRING "0.1.0"
/** One number that grows with every release: major * 10000 + minor * 100 + patch. */
#define MPAENC_VERSION \
  (MPAENC_VERSION_MAJOR * 10000 + MPAENC_VERSION_MINOR * 100 + MPAENC_VERSION_PATCH)

/** @def MPAENC_CALL
 * The calling convention of every exported function and of every host
 * function the library calls (cdecl on 32-bit Windows, empty elsewhere).
 * @def MPAENC_API
 * Marks the exported functions; define MPAENC_STATIC when linking the
 * library statically. */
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

/* clang-format off */
/** @brief The coding choices of a stream: nine signed 32-bit fields in this
 * order, nothing before, between or after them.
 *
 * The sampling rate travels separately (mpegOutAudioNew(), the checking
 * functions). The ranges are those the general rules of
 * mpegOutAudioChkSettings() accept; they compare without sign, so a negative
 * value counts as too large. mpegOutAudioNew() copies the record: later
 * changes to the host's record have no effect on an instance.
 *
 * @par Bit-rate codes
 * bitrate_code is the header's four-bit bitrate index; its bit rate depends
 * on the layer (the bitrate index table of ISO/IEC 11172-3). "Modes" says in
 * which modes the general rules accept the code: "all" (stereo, joint
 * stereo, dual channel and mono), "mono" (mono only) or "none". Code 0 (free
 * format) and code 15 are refused.
 *
 * | Code | Layer I kbit/s | Layer I modes | Layer II kbit/s | Layer II modes |
 * |---|---|---|---|---|
 * | 1 | 32 | none | 32 | mono |
 * | 2 | 64 | none | 48 | mono |
 * | 3 | 96 | mono | 56 | mono |
 * | 4 | 128 | all | 64 | all |
 * | 5 | 160 | all | 80 | mono |
 * | 6 | 192 | all | 96 | all |
 * | 7 | 224 | all | 112 | all |
 * | 8 | 256 | all | 128 | all |
 * | 9 | 288 | all | 160 | all |
 * | 10 | 320 | all | 192 | all |
 * | 11 | 352 | all | 224 | all |
 * | 12 | 384 | all | 256 | all |
 * | 13 | 416 | all | 320 | all |
 * | 14 | 448 | all | 384 | all |
 *
 * A frame holds 12 * kbit/s / kHz slots of 4 bytes in Layer I and
 * 144 * kbit/s / kHz bytes in Layer II; at 44.1 kHz some frames carry one
 * padding slot more, at 32 and 48 kHz none does. */
typedef struct mpeg_a_settings {
  int32_t mode;         /**< 0 stereo, 1 joint stereo, 2 dual channel, 3 mono; 0 .. 3 */
  int32_t layer;        /**< 1 = Layer I, 2 = Layer II (the layer number); 1 .. 2 */
  int32_t psy_model;    /**< psychoacoustic model 1 or 2; 1 .. 2 */
  int32_t bitrate_code; /**< header bitrate index 1 .. 14 (kbit/s by layer: the table above) */
  int32_t emphasis;     /**< 0 none, 1 50/15 us, 3 CCITT J.17 (2 is reserved); 0, 1 or 3 */
  int32_t private_bit;  /**< header private bit; 0 .. 1 */
  int32_t crc_state;    /**< 1: a CRC-16 follows every header; 0: none */
  int32_t copyright;    /**< header copyright bit; 0 .. 1 */
  int32_t original;     /**< header original/copy bit; 0 .. 1 */
} mpeg_a_settings;
/* clang-format on */

/* clang-format off */
/** @name Preset codes
 * Codes for mpegOutAudioDefaults() and the checking functions. Every preset
 * fills Layer II, stereo, model 2, no emphasis and all header flags 0, with
 * the bitrate_code and crc_state below, and sets no sampling rate (the host
 * chooses it; the format rules want the rate in the table). The small codes
 * 0 .. 19 also select the format rules in validation; the codes from 0x1000
 * fill the same values but select no format rules. Every other code (5, 6,
 * 7, 11, 12, 16, 17, every negative code, 20 .. 4095 and the codes from 4096
 * not listed) is not a preset: mpegOutAudioDefaults() then fills the values
 * of code 0 and returns null, and no format rules apply.
 *
 * | Preset code | bitrate_code | crc_state | Description returned | Format rules |
 * |---|---|---|---|---|
 * | 0 | 11 | 0 | `Default, MPEG-1 Audio` | none |
 * | 1 | 11 | 1 | `VCD, MPEG-1 Audio` | VCD (44100 Hz) |
 * | 2 | 11 | 0 | `Default, MPEG-1 Audio` | none (the same as 0) |
 * | 3 | 11 | 1 | `SVCD, MPEG-1 Audio` | SVCD (44100 Hz) |
 * | 4 | 11 | 1 | `DVD, MPEG-1 Audio` | DVD (48000 Hz), dual channel refused |
 * | 8 | 11 | 1 | `DVB, MPEG-1 Audio` | DVB (any rate) |
 * | 9 | 12 | 1 | `MMV, MPEG-1 Audio` | MicroMV (48000 Hz) |
 * | 10 | 11 | 1 | `DVHS, MPEG-1 Audio` | DVHS (any rate) |
 * | 13 | 11 | 1 | `DVD, MPEG-1 Audio` | DVD (48000 Hz), dual channel refused |
 * | 14 | 11 | 1 | `DVD, MPEG-1 Audio` | DVD (48000 Hz), dual channel allowed |
 * | 15 | 11 | 1 | `DVD, MPEG-1 Audio` | DVD (48000 Hz), dual channel allowed |
 * | 18 | 14 | 1 | `HDV, MPEG-1 Audio` | HDV (48000 Hz) |
 * | 19 | 14 | 1 | `HDV, MPEG-1 Audio` | HDV (48000 Hz), the same as 18 |
 * | 4096 (0x1000) | 11 | 1 | `VCD, MPEG-1 Audio` | none |
 * | 4097 (0x1001) | 11 | 1 | `SVCD, MPEG-1 Audio` | none |
 * | 4112 (0x1010) | 11 | 1 | `DVD, MPEG-1 Audio` | none |
 * | 4113 (0x1011) | 11 | 1 | `DVD, MPEG-1 Audio` | none |
 * | 4114 (0x1012) | 11 | 1 | `DVD, MPEG-1 Audio` | none |
 * | 4115 (0x1013) | 11 | 1 | `DVD, MPEG-1 Audio` | none |
 * | 4128 (0x1020) | 11 | 1 | `DVB, MPEG-1 Audio` | none |
 * | 4129 (0x1021) | 12 | 1 | `MMV, MPEG-1 Audio` | none |
 * | 4130 (0x1022) | 11 | 1 | `DVHS, MPEG-1 Audio` | none |
 * | 4144 (0x1030) | 14 | 1 | `HDV, MPEG-1 Audio` | none |
 * | 4145 (0x1031) | 14 | 1 | `HDV, MPEG-1 Audio` | none |
 * @{ */
#define MPAENC_PRESET_DEFAULT 0     /**< plain MPEG-1 Layer II, no format rules */
#define MPAENC_PRESET_VCD 1         /**< VCD */
#define MPAENC_PRESET_DEFAULT_2 2   /**< the same as MPAENC_PRESET_DEFAULT */
#define MPAENC_PRESET_SVCD 3        /**< SVCD */
#define MPAENC_PRESET_DVD 4         /**< DVD, dual channel refused */
#define MPAENC_PRESET_DVB 8         /**< DVB */
#define MPAENC_PRESET_MMV 9         /**< MicroMV */
#define MPAENC_PRESET_DVHS 10       /**< DVHS */
#define MPAENC_PRESET_DVD_13 13     /**< DVD, dual channel refused */
#define MPAENC_PRESET_DVD_14 14     /**< DVD, dual channel allowed */
#define MPAENC_PRESET_DVD_15 15     /**< DVD, dual channel allowed */
#define MPAENC_PRESET_HDV 18        /**< HDV */
#define MPAENC_PRESET_HDV_19 19     /**< HDV, the same as MPAENC_PRESET_HDV */
#define MPAENC_PRESET_FILL_VCD 0x1000  /**< VCD values, no format rules */
#define MPAENC_PRESET_FILL_SVCD 0x1001 /**< SVCD values, no format rules */
#define MPAENC_PRESET_FILL_DVD 0x1010  /**< DVD values, no format rules; also 0x1011 .. 0x1013 */
#define MPAENC_PRESET_FILL_DVB 0x1020  /**< DVB values, no format rules */
#define MPAENC_PRESET_FILL_MMV 0x1021  /**< MicroMV values, no format rules */
#define MPAENC_PRESET_FILL_DVHS 0x1022 /**< DVHS values, no format rules */
#define MPAENC_PRESET_FILL_HDV 0x1030  /**< HDV values, no format rules; also 0x1031 */
/** @} */
/* clang-format on */

/** @name Options of mpegOutAudioChkSettings()
 * Bit values, combined with |.
 * @{ */
#define MPAENC_CHECK_GENERAL_ONLY 1 /**< apply the general rules only */
#define MPAENC_CHECK_REPORT_ALL 2   /**< apply every rule, report every failure */
/** @} */

/** @name Results
 * The exported functions return 0 for success and 2 for failure.
 * Validation returns 0, 2 (null settings) or the code of the first failing
 * rule: general rules 0x40000 .. 0x40009, format rules below 0x20000 (see
 * mpegOutAudioChkSettings()).
 * @{ */
#define MPAENC_OK 0     /**< success */
#define MPAENC_FAILED 2 /**< failure */
/** Validation results from here up come from a general rule. */
#define MPAENC_GENERAL_RULE_MIN 0x20000
/** @} */

/* ------------------------------------------------------------------------ */
/* Host services                                                             */

/** @name Resource names
 * The names the library asks its resource_lookup for. Each may be absent.
 * @{ */
#define MPAENC_RESOURCE_MALLOC "malloc" /**< mpaenc_allocator; default: the C library's malloc */
#define MPAENC_RESOURCE_FREE "free"     /**< mpaenc_deallocator; default: the C library's free */
#define MPAENC_RESOURCE_ERR_PRINTF "err_printf" /**< error sink; default: silent */
#define MPAENC_RESOURCE_PRG_PRINTF "prg_printf" /**< progress sink; kept, never called */
#define MPAENC_RESOURCE_WRN_PRINTF "wrn_printf" /**< warning sink; kept, never called */
#define MPAENC_RESOURCE_INF_PRINTF "inf_printf" /**< information sink; default: silent */
/** @} */

/** What a lookup returns: any function pointer, cast by the library to the
 * type that belongs to the name. */
typedef void(MPAENC_CALL* mpaenc_function)(void);

/** Maps a NUL-terminated resource name to a function, or null when the host
 * has none (the library then uses its default). mpegOutAudioNew() asks for
 * "err_printf" (inside its check), "malloc", then "free", "err_printf",
 * "prg_printf", "wrn_printf" and "inf_printf"; the checking functions ask
 * for "err_printf" once per call. */
typedef mpaenc_function(MPAENC_CALL* resource_lookup)(const char* name);

/** "malloc": returns at least size bytes, or null. Called once per
 * instance, by mpegOutAudioNew(). */
typedef void*(MPAENC_CALL* mpaenc_allocator)(uint32_t size);
/** "free": releases a block that the allocator returned. Called once per
 * instance, by mpegOutAudioFree(). */
typedef void(MPAENC_CALL* mpaenc_deallocator)(void* block);
/* clang-format off */
/** @brief "err_printf", "prg_printf", "wrn_printf", "inf_printf": printf-style
 * sinks.
 *
 * The library never formats text: it passes a format and its values, an int
 * for "%d", a long for "%ld" and a double for "%.2f" and "%.3f". The result is
 * ignored. Error messages begin with their code and a colon; information
 * lines have no code. Codes belong to the interface and are never
 * renumbered.
 *
 * @par Messages
 * | Code | Text | Sink | When it appears |
 * |---|---|---|---|
 * | A001 | `A001:Unknown audio sampling rate` | instance's err_printf | mpegOutAudioInit() of an instance whose rate is not 32000, 44100 or 48000 (mpegOutAudioNew() refuses such rates first) |
 * | A002 | `A002:Could not write to audio file` | instance's err_printf | the output stream failed: mpegOutAudioInit() got an area size of 0, or a request or commit failed; sent by each mpegOutAudioPutBytes() that completes a frame after it |
 * | A003 | `A003:Invalid audio layer (%%d) for VCD, should be 2` | looked-up err_printf | VCD rule 1 |
 * | A004 | `A004:Invalid audio mode for VCD, should be stereo or mono` | looked-up err_printf | VCD rule 2 |
 * | A005 | `A005:Invalid audio bitrate (%%d kbps) for VCD, should be 224 kbps` | looked-up err_printf | VCD rule 3 |
 * | A006 | `A006:Invalid audio sample rate (%%d) for VCD, should be 44100` | looked-up err_printf | VCD rule 4 |
 * | A007 | `A007:Invalid audio layer (%%d) for SVCD, should be 2` | looked-up err_printf | SVCD rule 1 |
 * | A008 | `A008:Invalid audio CRC state (disabled) for SVCD, should be enabled` | looked-up err_printf | SVCD rule 2 |
 * | A009 | `A009:Invalid audio emphasis for SVCD, should be none` | looked-up err_printf | SVCD rule 3 |
 * | A010 | `A010:Invalid mono audio bitrate (%%d kbps) for SVCD, range is 32 kbps .. 192 kbps` | looked-up err_printf | SVCD rule 4, mono |
 * | A011 | `A011:Invalid audio bitrate (%%d kbps) for SVCD, range is 64 kbps .. 384 kbps` | looked-up err_printf | SVCD rule 4, other modes (report-all mode only: the general rules refuse these rates first) |
 * | A012 | `A012:Invalid audio sample rate (%%d) for SVCD, should be 44100` | looked-up err_printf | SVCD rule 5 |
 * | A013 | `A013:Invalid audio layer (%%d) for DVD, should be 2` | looked-up err_printf | DVD rule 1 |
 * | A014 | `A014:Invalid audio CRC state (disabled) for DVD, should be enabled` | looked-up err_printf | DVD rule 2 |
 * | A015 | `A015:Invalid audio emphasis for DVD, should be none` | looked-up err_printf | DVD rule 3 |
 * | A016 | `A016:Invalid private bit setting (%%d) for DVD, should be 0` | looked-up err_printf | DVD rule 4 |
 * | A017 | `A017:Invalid mono audio bitrate (%%d kbps) for DVD, range is 64 kbps .. 192 kbps` | looked-up err_printf | DVD rule 5, mono |
 * | A018 | `A018:Invalid audio mode (dual channel) for DVD, should be stereo, joint stereo or mono` | looked-up err_printf | DVD rule 5, dual channel under preset 4 or 13 |
 * | A019 | `A019:Invalid audio bitrate (%%d kbps) for DVD, range is 64 kbps .. 384 kbps` | looked-up err_printf | DVD rule 5, other modes (report-all mode only) |
 * | A020 | `A020:Invalid audio sample rate (%%d) for DVD, should be 48000` | looked-up err_printf | DVD rule 6 |
 * | A021 | `A021:Invalid audio sample rate (%%d), should be 32000, 44100 or 48000` | looked-up err_printf | general rule 1 |
 * | A022 | `A022:Invalid audio mode (%%d), range is %%d .. %%d` | looked-up err_printf | general rule 2 |
 * | A023 | `A023:Invalid audio layer (%%d), range is 1 .. 2` | looked-up err_printf | general rule 3 |
 * | A024 | `A024:Invalid audio psychoacoustic model (%%d), range is 1 .. 2` | looked-up err_printf | general rule 4 |
 * | A025 | `A025:Invalid audio bitrate code (%%d), range is %%d .. %%d` | looked-up err_printf | general rules 5 and 6 (the lowest code the layer and mode accept is printed) |
 * | A026 | `A026:Invalid audio emphasis (%%d), should be 0, 1 or 3` | looked-up err_printf | general rule 7 |
 * | A027 | `A027:Invalid audio private bit (%%d), range is 0 .. 1` | looked-up err_printf | general rule 8 |
 * | A028 | `A028:Invalid audio CRC state (%%d), range is 0 .. 1` | looked-up err_printf | general rule 9 |
 * | A029 | `A029:Invalid audio copyright setting (%%d), range is 0 .. 1` | looked-up err_printf | general rule 10 |
 * | A030 | `A030:Invalid audio original setting (%%d), range is 0 .. 1` | looked-up err_printf | general rule 11 |
 * | A031 | `A031:Invalid mpeg_a_settings parameter` | looked-up err_printf | a null settings pointer to a checking function or mpegOutAudioNew() |
 * | A032 | `A032:Invalid audio layer (%%d) for DVB, should be 1 or 2` | looked-up err_printf | DVB rule 1 (report-all mode only) |
 * | A033 | `A033:Invalid audio CRC state (disabled) for DVB, should be enabled` | looked-up err_printf | DVB rule 2 |
 * | A034 | `A034:Invalid audio emphasis for DVB, should be none` | looked-up err_printf | DVB rule 3 |
 * | A035 | `A035:Invalid audio layer (%%d) for MicroMV, should be 2` | looked-up err_printf | MicroMV rule 1 |
 * | A036 | `A036:Invalid audio CRC state (disabled) for MicroMV, should be enabled` | looked-up err_printf | MicroMV rule 2 |
 * | A037 | `A037:Invalid audio emphasis for MicroMV, should be none` | looked-up err_printf | MicroMV rule 3 |
 * | A038 | `A038:Invalid audio sample rate (%%d) for MicroMV, should be 48000` | looked-up err_printf | MicroMV rule 4 |
 * | A039 | `A039:Invalid audio bitrate (%%d kbps) for MicroMV, should be 256 kbps` | looked-up err_printf | MicroMV rule 5 |
 * | A040 | `A040:Invalid audio layer (%%d) for DVHS, should be 1 or 2` | looked-up err_printf | DVHS rule 1 (report-all mode only) |
 * | A041 | `A041:Invalid audio CRC state (disabled) for DVHS, should be enabled` | looked-up err_printf | DVHS rule 2 |
 * | A042 | `A042:Invalid audio emphasis for DVHS, should be none` | looked-up err_printf | DVHS rule 3 |
 * | A043 | `A043:Invalid audio bitrate (%%d kbps) for DVHS, must not be 48, 56, 80 or 112 kbps` | looked-up err_printf | DVHS rule 4 |
 * | A044 | `A044:Invalid audio layer (%%d) for HDV, should be 2` | looked-up err_printf | HDV rule 1 |
 * | A045 | `A045:Invalid audio CRC state (disabled) for HDV, should be enabled` | looked-up err_printf | HDV rule 2 |
 * | A046 | `A046:Invalid audio emphasis for HDV, should be none` | looked-up err_printf | HDV rule 3 |
 * | A047 | `A047:Invalid audio sample rate (%%d) for HDV, should be 48000` | looked-up err_printf | HDV rule 4 |
 * | A048 | `A048:Invalid audio bitrate (%%d kbps) for HDV, should be 384 kbps` | looked-up err_printf | HDV rule 5 |
 * | none | `Sent %%ld bits = %%ld slots plus %%ld\n` | inf_printf | a frame whose bits are not a whole number of slots (not expected to appear) |
 * | none | `Avg slots/frame = %%.3f; b/smp = %%.2f; br = %%.3f kbps.` | inf_printf | mpegOutAudioDone() without abort, after at least one frame: slots per frame, bits per sample, kbit/s |
 * | none | `Avg slots/frame = no frame encoded` | inf_printf | mpegOutAudioDone() without abort on a stream with no frame |
 *
 * In this header each percent sign of a text is doubled, so that the
 * generated reference shows it once. "Looked-up err_printf": the sink that the checking function (or the
 * check inside mpegOutAudioNew()) obtains from its own lookup on each call;
 * mpegOutAudioCheckSettings() sends nothing. A kbit/s value printed is that
 * of the settings' layer and bitrate_code (A043: the Layer II rate). */
typedef int(MPAENC_CALL* mpaenc_printf)(const char* format, ...);
/* clang-format on */

/* ------------------------------------------------------------------------ */
/* Output stream                                                             */

/** The host's output stream (struct out_stream). */
typedef struct out_stream out_stream;

/** @brief The host's output stream: six function slots, each taking the record
 * itself first, so a host may keep its own state behind them (embed this
 * record as the first member of its own).
 *
 * The library calls only request_area, commit_area, get_area_size and
 * report_info, synchronously from the thread that called it; slots 0 and 3
 * keep the positions of the others and are never called. The stream is
 * used from mpegOutAudioInit() to mpegOutAudioDone(). A failed request or
 * commit is not retried: the rest of the stream is dropped and the next
 * frame's mpegOutAudioPutBytes() returns 2 after "A002:". */
struct out_stream {
  /** Never called. */
  void(MPAENC_CALL* reserved_0)(out_stream* self);
  /** Lends an area of at least size writable bytes, valid until the next
   * commit_area; null means failure. */
  uint8_t*(MPAENC_CALL* request_area)(out_stream* self, uint32_t size);
  /** The first count bytes of the area lent last are the stream's next bytes.
   * Returns the bytes accepted; anything but count means failure. count may be
   * 0, also before any area was lent, and the result must then be 0. */
  uint32_t(MPAENC_CALL* commit_area)(out_stream* self, uint32_t count);
  /** Never called. */
  void(MPAENC_CALL* reserved_3)(out_stream* self);
  /** The size of the areas to request; the same value on every call. Called
   * once by mpegOutAudioInit(); 0 fails it. */
  uint32_t(MPAENC_CALL* get_area_size)(out_stream* self);
  /** An information record (frame_header or frame_info, by id); valid only
   * during the call. offset is the position in the current area. */
  void(MPAENC_CALL* report_info)(out_stream* self, uint32_t offset, uint32_t id, const void* record,
                                 uint32_t record_size);
};

/** id of report_info for a frame_header (48 bytes), sent just before each
 * frame's header word is written (info_id_header). */
#define MPAENC_INFO_ID_HEADER 0xfff00000u
/** id of report_info for a frame_info (16 bytes), sent after each frame once
 * its bytes are committed (info_id_frame). */
#define MPAENC_INFO_ID_FRAME 0xf0002u

/** The fields of the MPEG-1 audio header of the frame about to be written,
 * twelve signed 32-bit integers in the standard's order. */
typedef struct frame_header {
  int32_t id;                 /**< 1 (MPEG-1) */
  int32_t layer;              /**< 1 or 2, the layer number itself */
  int32_t error_protection;   /**< 1: a CRC word follows the header */
  int32_t bitrate_index;      /**< 1 .. 14 */
  int32_t sampling_frequency; /**< 0 = 44.1 kHz, 1 = 48 kHz, 2 = 32 kHz */
  int32_t padding;            /**< 1 when this frame carries the extra slot */
  int32_t private_bit;        /**< private bit, 0 .. 1 */
  int32_t mode;               /**< two-bit mode of this frame, 0 .. 3 */
  int32_t mode_extension;     /**< two-bit mode extension of this frame, 0 .. 3 */
  int32_t copyright;          /**< copyright bit, 0 .. 1 */
  int32_t original;           /**< original/copy bit, 0 .. 1 */
  int32_t emphasis;           /**< two-bit emphasis, 0, 1 or 3 */
} frame_header;

/** Reported after every frame. */
typedef struct frame_info {
  int32_t frame_bytes; /**< nominal length of the frame just written, in bytes */
  int32_t reserved;    /**< not set by the library */
  /** Start of the frame in 27 MHz ticks, counted in input samples from the
   * first sample of the stream: floor((n - 1) * samples per frame *
   * 27000000 / rate) for frame n (the first is 0). The samples decode
   * delayed by the encoder delay (@ref timing "Timing and muxing"). */
  int64_t time_stamp;
} frame_info;

/* ------------------------------------------------------------------------ */
/* Functions                                                                 */

/** The instance: one block from the host's allocator, opaque to the host. */
typedef struct mpeg_a_encoder mpeg_a_encoder;

/** Fills *settings with the values of a preset: Layer II stereo, model 2, no
 * emphasis and flags, with the preset's bitrate code and CRC state (the
 * table under @ref MPAENC_PRESET_DEFAULT "Preset codes"). Calls no host
 * function.
 * @param settings the record to fill, the caller's; null writes nothing
 * @param preset a preset code
 * @return the preset's static description (never to be changed or
 * released), or null for a code that is not a preset (the record then holds
 * the default preset's values) and for null settings. */
MPAENC_API const char* MPAENC_CALL mpegOutAudioDefaults(mpeg_a_settings* settings, int32_t preset);

/* clang-format off */
/** @brief Checks settings and a sampling rate against the general rules and,
 * unless options has MPAENC_CHECK_GENERAL_ONLY, the format rules that the
 * preset code selects.
 *
 * Each failing rule sends its message to the sink that lookup returns for
 * "err_printf" (none when lookup is null or returns null); with
 * MPAENC_CHECK_REPORT_ALL every rule is applied, otherwise the first failure
 * ends the check. The general rules come first, in the order below, then
 * the format rules; the result is the first failing general rule's code, or
 * else the first failing format rule's. The settings stay the caller's;
 * nothing is kept, so the function may be called from any thread.
 *
 * @par Validation rules
 * | Result | Rule | Fails when | Message |
 * |---|---|---|---|
 * | 2 | null settings | the settings pointer is null (no rule is applied) | A031 |
 * | 0x40009 | general 1 | the sampling rate is not 32000, 44100 or 48000 | A021 |
 * | 0x40000 | general 2 | mode outside 0 .. 3 | A022 |
 * | 0x40001 | general 3 | layer outside 1 .. 2 | A023 |
 * | 0x40002 | general 4 | psy_model outside 1 .. 2 | A024 |
 * | 0x40003 | general 5 | bitrate_code outside 1 .. 14 | A025 |
 * | 0x40003 | general 6 | layer, mode and bitrate_code do not combine (the modes of the bit-rate table under mpeg_a_settings) | A025 |
 * | 0x40004 | general 7 | emphasis is not 0, 1 or 3 | A026 |
 * | 0x40005 | general 8 | private_bit outside 0 .. 1 | A027 |
 * | 0x40006 | general 9 | crc_state outside 0 .. 1 | A028 |
 * | 0x40007 | general 10 | copyright outside 0 .. 1 | A029 |
 * | 0x40008 | general 11 | original outside 0 .. 1 | A030 |
 * | 0x200 | VCD 1 | layer is not 2 | A003 |
 * | 0x201 | VCD 2 | mode is neither stereo nor mono | A004 |
 * | 0x202 | VCD 3 | bitrate_code is not 11 (224 kbit/s) | A005 |
 * | 0x203 | VCD 4 | the sampling rate is not 44100 | A006 |
 * | 0x1000 | SVCD 1 | layer is not 2 | A007 |
 * | 0x1001 | SVCD 2 | crc_state is not 1 | A008 |
 * | 0x1002 | SVCD 3 | emphasis is not 0 | A009 |
 * | 0x1003 | SVCD 4 | mono and bitrate_code outside 1 .. 10 (32 .. 192 kbit/s) | A010 |
 * | 0x1003 | SVCD 4 | not mono and bitrate_code 3 or lower (below 64 kbit/s) | A011 |
 * | 0x1004 | SVCD 5 | the sampling rate is not 44100 | A012 |
 * | 0x8000 | DVD 1 | layer is not 2 | A013 |
 * | 0x8001 | DVD 2 | crc_state is not 1 | A014 |
 * | 0x8002 | DVD 3 | emphasis is not 0 | A015 |
 * | 0x8003 | DVD 4 | private_bit is not 0 | A016 |
 * | 0x8005 | DVD 5 | dual channel under preset 4 or 13 (the bit rate is then not tested) | A018 |
 * | 0x8004 | DVD 5 | otherwise mono and bitrate_code outside 4 .. 10 (64 .. 192 kbit/s) | A017 |
 * | 0x8004 | DVD 5 | otherwise not mono and bitrate_code 3 or lower (below 64 kbit/s) | A019 |
 * | 0x8006 | DVD 6 | the sampling rate is not 48000 | A020 |
 * | 0x12100 | DVB 1 | layer outside 1 .. 2 | A032 |
 * | 0x12101 | DVB 2 | crc_state is not 1 | A033 |
 * | 0x12102 | DVB 3 | emphasis is not 0 | A034 |
 * | 0x13100 | MicroMV 1 | layer is not 2 | A035 |
 * | 0x13101 | MicroMV 2 | crc_state is not 1 | A036 |
 * | 0x13102 | MicroMV 3 | emphasis is not 0 | A037 |
 * | 0x13103 | MicroMV 4 | the sampling rate is not 48000 | A038 |
 * | 0x13104 | MicroMV 5 | bitrate_code is not 12 (256 kbit/s) | A039 |
 * | 0x14100 | DVHS 1 | layer outside 1 .. 2 | A040 |
 * | 0x14101 | DVHS 2 | crc_state is not 1 | A041 |
 * | 0x14102 | DVHS 3 | emphasis is not 0 | A042 |
 * | 0x14103 | DVHS 4 | Layer II at bitrate_code 2, 3, 5 or 7 (48, 56, 80, 112 kbit/s) | A043 |
 * | 0x16100 | HDV 1 | layer is not 2 | A044 |
 * | 0x16101 | HDV 2 | crc_state is not 1 | A045 |
 * | 0x16102 | HDV 3 | emphasis is not 0 | A046 |
 * | 0x16103 | HDV 4 | the sampling rate is not 48000 | A047 |
 * | 0x16104 | HDV 5 | bitrate_code is not 14 (384 kbit/s) | A048 |
 *
 * A011, A019, A032 and A040 can only fail where a general rule fails too,
 * so they appear in report-all mode only and their result is then the
 * general rule's. The texts of the messages: mpaenc_printf.
 *
 * @param lookup the host's resource lookup, or null (no messages)
 * @param settings the record to check, or null
 * @param preset a preset code: selects the format rules (Preset codes)
 * @param sample_rate the sampling rate in Hz
 * @param options 0, or MPAENC_CHECK_GENERAL_ONLY and MPAENC_CHECK_REPORT_ALL
 * combined
 * @return 0 when every applied rule holds, 2 for null settings, otherwise the
 * first failing rule's code (general codes are at least
 * MPAENC_GENERAL_RULE_MIN) */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioChkSettings(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t preset, int32_t sample_rate,
                                                       int32_t options);
/* clang-format on */

/** As mpegOutAudioChkSettings() with options 0, silent: it never calls the host.
 * @param settings the record to check, or null
 * @param preset a preset code
 * @param sample_rate the sampling rate in Hz
 * @return as mpegOutAudioChkSettings() */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckSettings(const mpeg_a_settings* settings,
                                                         int32_t preset, int32_t sample_rate);

/** As mpegOutAudioChkSettings() with options 0: stops at the first failure.
 * @param lookup the host's resource lookup, or null
 * @param settings the record to check, or null
 * @param preset a preset code
 * @param sample_rate the sampling rate in Hz
 * @return as mpegOutAudioChkSettings() */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckFirst(resource_lookup lookup,
                                                      const mpeg_a_settings* settings,
                                                      int32_t preset, int32_t sample_rate);

/** Does nothing; kept for hosts that call it.
 * @return 0 */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioCheckNext(void);

/** Kept for hosts that call it; messages go to the sinks instead.
 * @return a constant empty string that nothing ever changes */
MPAENC_API const char* MPAENC_CALL mpegOutAudioGetLastErrString(void);

/** @brief Creates an instance for settings and a sampling rate.
 *
 * Checks them with the general rules only (messages to the looked-up
 * "err_printf"; the format rules are not applied here). Obtains the
 * allocator, deallocator and four sinks through lookup (each may be absent:
 * the standard malloc and free and silent sinks stand in), allocates the
 * instance's one block and copies the settings. Release it with
 * mpegOutAudioFree().
 * @param lookup the host's resource lookup, or null (defaults for everything)
 * @param settings the stream's settings, copied; null is refused after "A031:"
 * @param unused_1 ignored
 * @param unused_2 ignored
 * @param sample_rate 32000, 44100 or 48000 (Hz)
 * @return the instance, or null when the settings break a general rule or
 * the allocation fails (no message; a block not aligned for the record counts
 * as a failure and goes back to the deallocator at once) */
MPAENC_API mpeg_a_encoder* MPAENC_CALL mpegOutAudioNew(resource_lookup lookup,
                                                       const mpeg_a_settings* settings,
                                                       int32_t unused_1, int32_t unused_2,
                                                       int32_t sample_rate);

/** Hands the instance back to the deallocator it was created with. The
 * output stream is not touched; call mpegOutAudioDone() first.
 * @param encoder the instance, or null (nothing happens) */
MPAENC_API void MPAENC_CALL mpegOutAudioFree(mpeg_a_encoder* encoder);

/** Binds the host's output stream (kept until mpegOutAudioDone()) and prepares
 * the instance for a new stream. Calls get_area_size once. A later
 * mpegOutAudioInit() on the same instance starts a new stream.
 * @param encoder an instance from mpegOutAudioNew(), or null
 * @param stream the host's output stream, or null
 * @return 0, or 2 for a null instance or stream, an area size of 0 (after
 * "A002:") or an unknown sampling rate (after "A001:"); the stream is then
 * released and the instance takes no PCM */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioInit(mpeg_a_encoder* encoder, out_stream* stream);

/** Appends byte_count bytes of interleaved signed 16-bit little-endian PCM
 * (left, right; one channel in mono; an odd last byte is dropped) and encodes
 * every frame they complete into the stream; the rest waits for the next
 * call. The library reads pcm only during the call. Calls the stream's
 * functions and, for a failed output, err_printf.
 * @param encoder an instance bound by mpegOutAudioInit()
 * @param pcm the PCM bytes, or null: encodes the partial frame padded with
 * silence (nothing when no value waits), and the stream goes on
 * @param byte_count the number of bytes at pcm
 * @return 0, or 2 once the output stream has failed (after "A002:" to
 * err_printf) and for an instance that is null or has no stream bound */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioPutBytes(mpeg_a_encoder* encoder, const uint8_t* pcm,
                                                    uint32_t byte_count);

/** Ends the stream: unless abort is nonzero, encodes the staged PCM padded
 * with silence and sends the statistics line to inf_printf (also after an
 * output failure); then releases the output stream, which the host may end.
 * An instance that is null or has no stream bound is left alone.
 * @param encoder an instance bound by mpegOutAudioInit(), or null
 * @param abort nonzero: drop the staged PCM and send no statistics line
 * @return 0, always */
MPAENC_API int32_t MPAENC_CALL mpegOutAudioDone(mpeg_a_encoder* encoder, int32_t abort);

#ifdef __cplusplus
}
#endif

#endif /* MPAENC_MPAENC_H */
