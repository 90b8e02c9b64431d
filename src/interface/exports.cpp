// The nine exported functions.
#include <cmath>
#include <new>

#include "interface/effect_instance.h"
#include "sheen/float_conversion.h"

namespace sheen {

namespace {

// Lets a host create, configure, run and free one effect instance through C-linkage functions.
// InitEffect and ReinitEffect check the format and bring the instance to its start state; Process
// then cuts each block into pieces and hands them to the path for the sample size. SetParam and
// Disable only set modes and ramp rates: the gain itself moves frame by frame inside the sample
// paths, so a requested fade advances only while Process runs.
bool IsAcceptedFormat(uint8_t bitsPerSample, uint8_t channelCount) {
    return (bitsPerSample == 16 || bitsPerSample == 24 || bitsPerSample == 32) &&
           channelCount == 2;
}

// Does no checking itself, so callers must pass the format through IsAcceptedFormat first. The
// sample rate is stored as given; StepFade copes with zero or negative ones.
void StoreFormat(EffectInstance& instance, uint8_t bitsPerSample, uint8_t channelCount,
                 uint8_t interleaved, int32_t sampleRate) {
    instance.bitsPerSample = bitsPerSample;
    instance.channelCount = channelCount;
    instance.interleaved = interleaved;
    instance.sampleRate = sampleRate;
    // StepFade takes its frame duration from this copy, so both must change together.
    instance.engine.sampleRate = sampleRate;
    instance.formatValid = 1;
}

// A zero rate with gain 1 means full level and no ramp under way. The fade time returns to 0.6 s
// too, so a value set through ParamFadeTime does not survive ReinitEffect.
void ResetModeAndRamp(EffectInstance& instance) {
    instance.bypass = 0;
    instance.pendingBypass = 0;
    instance.disabled = 0.0f;
    instance.fadeRate = 0.0f;
    instance.fadeGain = 1.0f;
    instance.fadeTime = 0.6f;
}

int32_t SampleBytes(uint8_t bitsPerSample) {
    // 16, 24 and 32 bits give 2, 3 and 4.
    const int32_t selector = bitsPerSample >> 3;
    return selector == 2 || selector == 3 ? selector : 4;
}

// The caller must keep frameCount within kMaxBlockFrames, because the paths fill the fixed channel
// buffers without checking their capacity.
int32_t ProcessPiece(const void* input, void* output, EffectInstance& instance,
                     int32_t frameCount) {
    switch (instance.bitsPerSample >> 3) {
        case 2: return ProcessPcm16(input, output, instance, frameCount);
        case 3: return ProcessPcm24(input, output, instance, frameCount);
        default: return ProcessFloat32(input, output, instance, frameCount);
    }
}

}  // namespace

}  // namespace sheen

extern "C" {

SHEEN_API EffectInstance* InitEffect(uint8_t bitsPerSample, uint8_t channelCount,
                                     uint8_t interleaved, int32_t sampleRate) {
    if (!sheen::IsAcceptedFormat(bitsPerSample, channelCount)) return nullptr;
    // Value-initialised: the snapshot reads as zeros until the first frame.
    EffectInstance* instance = new (std::nothrow) EffectInstance();
    if (instance == nullptr) return nullptr;

    sheen::StoreFormat(*instance, bitsPerSample, channelCount, interleaved, sampleRate);
    sheen::ResetEngine(instance->engine);
    sheen::ResetModeAndRamp(*instance);
    // The buffers live inside the instance, so there is no partial allocation.
    instance->inputChannels[0] = instance->channelStorage[0];
    // These pointers aim into the same object, so a bytewise copy of an instance would still use
    // the source's buffers.
    instance->outputChannels[0] = instance->channelStorage[1];
    instance->inputChannels[1] = instance->channelStorage[2];
    instance->outputChannels[1] = instance->channelStorage[3];
    return instance;
}

SHEEN_API int32_t ReinitEffect(EffectInstance* instance, uint8_t bitsPerSample,
                               uint8_t channelCount, uint8_t interleaved, int32_t sampleRate) {
    if (instance == nullptr) return EffectNullInstance;
    if (!sheen::IsAcceptedFormat(bitsPerSample, channelCount)) {
        // Keep everything else: the host may still read parameters or the
        // snapshot, and a later valid ReinitEffect starts from scratch anyway.
        instance->formatValid = 0;
        return EffectBadFormat;
    }
    // The channel pointers need no renewal here, since the instance and its storage stay where
    // they are.
    sheen::StoreFormat(*instance, bitsPerSample, channelCount, interleaved, sampleRate);
    sheen::ResetEngine(instance->engine);
    sheen::ResetModeAndRamp(*instance);
    return EffectOk;
}

SHEEN_API int32_t Process(const void* input, void* output, EffectInstance* instance,
                          int32_t frameCount) {
    if (instance == nullptr) return EffectNullInstance;
    if (instance->formatValid == 0) return EffectBadFormat;

    // The channel buffers hold kMaxBlockFrames; longer blocks go in pieces,
    // which gives the same result as the host passing the pieces itself.
    const int32_t sampleBytes = sheen::SampleBytes(instance->bitsPerSample);
    const int32_t interleavedStride =
        (instance->bitsPerSample >> 3) == 3 ? 2 : instance->channelCount;
    // Bytes to advance per frame in one buffer: interleaved 24-bit stereo gives 3 * 2 = 6, while
    // separate channels give 3 in each.
    const int32_t frameBytes =
        instance->interleaved != 0 ? sampleBytes * interleavedStride : sampleBytes;
    // Only the low 16 bits count: 70000 becomes 4464, and 65536 processes nothing yet still
    // returns EffectOk.
    const int32_t total = static_cast<int32_t>(static_cast<uint32_t>(frameCount) & 0xFFFFu);

    for (int32_t done = 0; done < total; done += sheen::kMaxBlockFrames) {
        const int32_t piece =
            total - done < sheen::kMaxBlockFrames ? total - done : sheen::kMaxBlockFrames;
        const size_t offset = static_cast<size_t>(done) * static_cast<size_t>(frameBytes);
        if (instance->interleaved != 0) {
            sheen::ProcessPiece(static_cast<const uint8_t*>(input) + offset,
                                static_cast<uint8_t*>(output) + offset, *instance, piece);
        } else {
            const void* const* inTable = static_cast<const void* const*>(input);
            void* const* outTable = static_cast<void* const*>(output);
            // With separate channels, input and output are tables of two pointers, so the offset
            // goes on each channel's pointer and not on the table. The temporary tables need to
            // last only for this call.
            const void* inPieces[2] = {static_cast<const uint8_t*>(inTable[0]) + offset,
                                       static_cast<const uint8_t*>(inTable[1]) + offset};
            void* outPieces[2] = {static_cast<uint8_t*>(outTable[0]) + offset,
                                  static_cast<uint8_t*>(outTable[1]) + offset};
            sheen::ProcessPiece(inPieces, outPieces, *instance, piece);
        }
    }
    return EffectOk;
}

SHEEN_API int32_t SetParam(EffectInstance* instance, int32_t identifier, const int32_t* value) {
    if (instance == nullptr) return EffectNullInstance;
    switch (identifier) {
        case ParamResetEngine:
            sheen::ResetEngine(instance->engine);
            return EffectOk;
        case ParamBypass: {
            if (value == nullptr) return EffectNullValue;
            const int32_t v = *value;
            // Recorded on both routes, so an immediate switch during a cross-fade also replaces
            // the mode that fade would have ended in.
            instance->pendingBypass = v & 1;
            if ((v & CrossFadeFlag) != 0) {
                // The mode switches, with an engine reset, at the fade's lowest point.
                instance->disabled = 0.0f;
                // The factor 2 leaves half the time for each direction: 0.6 s gives about -3.33
                // per second, so full gain reaches zero in 0.3 s, and StepFade then flips the sign
                // for the way up. A time of 0 gives an infinite rate, which passes zero on the
                // first frame.
                instance->fadeRate = -(2.0f / instance->fadeTime);
            } else {
                // Takes effect at the next Process call, with neither a fade nor an engine reset.
                instance->bypass = v & 1;
            }
            return EffectOk;
        }
        case ParamFadeTime:
            if (value == nullptr) return EffectNullValue;
            // A negative time would turn the fade upward, so that the switch
            // it leads to never came.
            if (*value < 0) return EffectBadValue;
            // Milliseconds to seconds. A cross-fade already running keeps its speed, as its rate
            // was worked out when it began.
            instance->fadeTime = static_cast<float>(*value) / 1000.0f;
            return EffectOk;
        default:
            return EffectUnknownParam;
    }
}

SHEEN_API int32_t GetParam(EffectInstance* instance, int32_t identifier) {
    if (instance == nullptr) return EffectNullInstance;
    switch (identifier) {
        // During a cross-fade this is still the old mode until the gain reaches its lowest point.
        case ParamBypass: return instance->bypass;
        case ParamFadeTime: return sheen::TruncToInt32(instance->fadeTime * 1000.0f);
        default: return EffectUnknownParam;
    }
}

SHEEN_API int32_t Disable(EffectInstance* instance, float seconds) {
    if (instance == nullptr) return EffectNullInstance;
    // Tells StepFade to stop at zero instead of switching modes and rising again. It also cancels
    // the switch of a cross-fade still on its way down.
    instance->disabled = 1.0f;
    // A NaN rate would stick in the gain for good; NaN and either zero fade
    // at once, like an infinitely fast ramp.
    if (std::isnan(seconds) || seconds == 0.0f) {
        instance->fadeRate = -INFINITY;
    } else {
        // Gain change per second for a full ramp: 0.5 s gives -2. A ramp starting from a lower
        // gain ends sooner.
        instance->fadeRate = -(1.0f / seconds);
    }
    return EffectOk;
}

SHEEN_API int32_t PurgeBuffer(EffectInstance* instance) {
    if (instance == nullptr) return EffectNullInstance;
    // Format, bypass mode and any running fade stay as they are, unlike after ReinitEffect.
    sheen::ResetEngine(instance->engine);
    return EffectOk;
}

SHEEN_API int32_t Deallocate(EffectInstance* instance) {
    // Deleting null does nothing, so a null instance is accepted; the channel buffers go with the
    // instance.
    delete instance;
    return EffectOk;
}

SHEEN_API float* GetSpecBufAdress(EffectInstance* instance, int32_t* length) {
    if (instance == nullptr) {
        if (length != nullptr) *length = 0;
        return nullptr;
    }
    // Ties the length reported to the host to the real size of the array, so changing one without
    // the other fails to compile.
    static_assert(sizeof(instance->engine.snapshot) == EffectSnapshotLength * sizeof(float));
    if (length != nullptr) *length = EffectSnapshotLength;
    // Points into the instance, which keeps ownership: the host must not free it or use it after
    // Deallocate.
    return &instance->engine.snapshot[0][0];
}

}  // extern "C"
