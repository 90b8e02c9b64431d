/*
 * sheen: stereo audio enhancement effect, plain C interface.
 *
 * One instance handles one two-channel PCM stream. Life of an instance:
 * InitEffect creates it; then Process, GetParam, SetParam, Disable,
 * PurgeBuffer, GetSpecBufAdress and ReinitEffect may follow in any order and
 * number; Deallocate ends it.
 *
 * Threads: the library starts none. Every call runs on the caller's thread and
 * works on the instance it is given. An instance is not safe to enter from two
 * threads at once; separate instances are independent and may run on separate
 * threads concurrently. Nothing allocates after InitEffect; the only lock is
 * taken internally around the band-limit detector, whose state all instances
 * share.
 *
 * Latency: processed output is EffectLatencyFrames (1536) sample frames behind
 * its input (a signal the effect leaves alone comes out delayed by that
 * much; the spectral processing of a 1024-sample frame may spread energy up to
 * 512 frames earlier). In bypass the input passes through unchanged, only the
 * output gain ramp is applied.
 */
#ifndef SHEEN_EFFECT_H
#define SHEEN_EFFECT_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(SHEEN_BUILDING_LIBRARY)
#    define SHEEN_API __declspec(dllexport)
#  elif defined(SHEEN_STATIC)
#    define SHEEN_API
#  else
#    define SHEEN_API __declspec(dllimport)
#  endif
#else
#  if defined(SHEEN_BUILDING_LIBRARY)
#    define SHEEN_API __attribute__((visibility("default")))
#  else
#    define SHEEN_API
#  endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Opaque effect instance; created by InitEffect, freed by Deallocate. */
typedef struct EffectInstance EffectInstance;

/* Parameter identifiers for SetParam / GetParam. */
enum {
    /* Bypass state. SetParam takes the wanted mode from the value's lowest
     * bit (1 = bypass, 0 = processed); with CrossFadeFlag set the output fades
     * down, the mode switches and the engine is reset at zero gain, and the
     * output fades back up. GetParam returns the mode in force. */
    ParamBypass = 0x10010040,
    /* Whole milliseconds a cross-fade takes, fading down and back up
     * together, 0 or more (a negative time is refused). Default 600. A fade already running keeps its speed; the
     * value is used from the next cross-fade requested through SetParam. */
    ParamFadeTime = 0x10010050,
    /* SetParam only: reset the engine (empty its history); the value pointer
     * is not read and may be NULL. */
    ParamResetEngine = 0x00010707,
    /* Bit of the ParamBypass value that asks for a cross-fade. */
    CrossFadeFlag = 0x00010000
};

/* Fixed sizes of the interface, for hosts that size their own buffers. */
enum {
    /* Processed-mode delay of the output behind the input, in sample frames. */
    EffectLatencyFrames = 1536,
    /* Largest piece one engine pass takes; Process cuts longer blocks into
     * pieces of this size, so a host gains nothing by passing more. */
    EffectMaxPieceFrames = 1024,
    /* Sample frames between two spectral frames: the processed output
     * changes frame by frame at multiples of this count. */
    EffectHopFrames = 512,
    /* Floats in the spectrum snapshot returned by GetSpecBufAdress. */
    EffectSnapshotLength = 2048
};

/* Result codes. GetParam returns the parameter's value itself on success. */
enum {
    EffectOk = 0,
    /* SetParam / GetParam: identifier not recognised; nothing changed. */
    EffectUnknownParam = 2,
    /* Any export except Deallocate: the instance pointer was NULL; nothing
     * was touched. (Deallocate(NULL) does nothing and returns EffectOk.) */
    EffectNullInstance = 3,
    /* ReinitEffect: refused format (bits per sample not 16, 24 or 32, or
     * channel count not 2). Until a ReinitEffect with a valid format succeeds,
     * Process touches neither buffer and returns this code. */
    EffectBadFormat = 4,
    /* SetParam: ParamBypass or ParamFadeTime with a NULL value pointer;
     * nothing changed. */
    EffectNullValue = 5,
    /* SetParam: a value the parameter cannot take (a negative ParamFadeTime);
     * nothing changed. */
    EffectBadValue = 6
};

/* Creates an instance for a stream of bitsPerSample 16 (integer PCM),
 * 24 (integer PCM packed in 3 bytes, little-endian) or 32 (IEEE float),
 * exactly 2 channels, interleaved (nonzero: one interleaved block per call)
 * or not (0: an array of two per-channel buffer pointers per call), at
 * sampleRate Hz. Returns NULL for any other format or when memory runs out.
 * The rate is not checked; at 0 Hz or below fades and Disable end at once. */
SHEEN_API EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channelCount,
                                     uint8_t interleaved, int32_t sampleRate);

/* Re-configures an instance (same arguments as InitEffect): resets the engine,
 * the mode (processed), the gain ramp (gain 1, idle) and the fade time (600 ms).
 * Returns EffectOk, EffectBadFormat for a format InitEffect would refuse (the
 * instance then refuses Process until a valid ReinitEffect; nothing else
 * changes: format, mode, ramp, fade time and engine stay as they were), or
 * EffectNullInstance. */
SHEEN_API int32_t ReinitEffect(EffectInstance* instance, uint8_t bitsPerSample,
                               uint8_t channelCount, uint8_t interleaved,
                               int32_t sampleRate);

/* Processes frameCount sample frames (one sample per channel) from input to
 * output, in the instance's format and layout; output may equal input
 * (in place). frameCount is read modulo 65536 (its low 16 bits); blocks above 1024
 * frames are processed in consecutive pieces of at most 1024. Float input that
 * is NaN or infinite is taken as 0 and finite input is limited to +-1e4 in the
 * processed mode. Integer output saturates at the format's range.
 * Returns EffectOk, EffectNullInstance or EffectBadFormat. */
SHEEN_API int32_t Process(const void* input, void* output, EffectInstance* instance,
                          int32_t frameCount);

/* Sets a parameter (see the Param identifiers); value points to a 32-bit
 * value (NULL only for ParamResetEngine). Returns EffectOk,
 * EffectUnknownParam, EffectNullInstance, EffectNullValue or EffectBadValue. */
SHEEN_API int32_t SetParam(EffectInstance* instance, int32_t identifier,
                           const int32_t* value);

/* Returns the value of ParamBypass (0 or 1, the mode in force) or
 * ParamFadeTime (milliseconds, truncated; INT32_MIN when they do not fit);
 * EffectUnknownParam (2) for any other identifier, EffectNullInstance (3)
 * for a NULL instance. */
SHEEN_API int32_t GetParam(EffectInstance* instance, int32_t identifier);

/* Fades the output to silence over `seconds` seconds (from full gain) and
 * keeps it silent until a cross-fade is requested through SetParam or until
 * ReinitEffect. Zero, negative-zero and NaN durations fade at once.
 * Returns EffectOk or EffectNullInstance. */
SHEEN_API int32_t Disable(EffectInstance* instance, float seconds);

/* Empties the engine (history, overlap, spectral state); format, mode and
 * gain ramp stay. Returns EffectOk or EffectNullInstance. */
SHEEN_API int32_t PurgeBuffer(EffectInstance* instance);

/* Frees the instance. NULL is allowed and does nothing. Returns EffectOk. */
SHEEN_API int32_t Deallocate(EffectInstance* instance);

/* Returns the instance's spectrum snapshot: 2048 floats, the packed spectrum
 * (element 0 DC, element 1 Nyquist, then real/imaginary pairs of bins 1..511)
 * of the first input channel in the most recent engine frame, followed by that
 * of the first output channel before the inverse transform. Stores 2048 in *length when length
 * is not NULL. The pointer stays valid until Deallocate; the contents change
 * once every 512 processed frames. Returns NULL (and stores 0) for a NULL
 * instance. */
SHEEN_API float* GetSpecBufAdress(EffectInstance* instance, int32_t* length);

#ifdef __cplusplus
}
#endif

#endif /* SHEEN_EFFECT_H */
