#include "api_sequence.h"

#include "engine_state_scan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "interface/effect_instance.h"
#include "kernels/cpu_features.h"
#include "kernels/elementary_math.h"
#include "kernels/isa.h"
#include "sheen/effect.h"

namespace sheen_fuzz {

namespace {

// SHEEN_FUZZ_TRACE set in the environment: every call is printed.
bool g_trace = false;

// Broken promises abort so that both libFuzzer and the replay stop there.
int g_callIndex = 0;
// Each operation sets this before the call under test, so that a failing check names the right
// function.
const char* g_callName = "";

[[noreturn]] void Fail(const char* what, long detail) {
    std::fprintf(stderr, "api_sequence: call %d (%s): %s [%ld]\n", g_callIndex, g_callName, what,
                 detail);
    std::abort();
}

// The do/while form makes the check a single statement, so it can follow an unbraced if. The
// detail expression is evaluated only on failure, and the condition text itself becomes the
// message.
#define FUZZ_CHECK(cond, detail) \
    do {                         \
        if (!(cond)) Fail(#cond, static_cast<long>(detail)); \
    } while (0)

// Reads the input front to back; an exhausted input reads as zeros.
struct Reader {
    // Borrowed from the caller, and must outlive the run.
    const uint8_t* data;
    size_t size;
    size_t pos = 0;

    bool Empty() const { return pos >= size; }
    // At the end of the input pos stays where it is, so it never exceeds size; ProcessValid relies
    // on that when it subtracts the two.
    uint8_t U8() { return pos < size ? data[pos++] : 0; }
    uint16_t U16() {
        // The low byte is read in its own statement because C++ leaves the evaluation order of the
        // operands of | open. Bytes 0x34, 0x12 give 0x1234.
        const uint32_t lo = U8();
        return static_cast<uint16_t>(lo | (static_cast<uint32_t>(U8()) << 8));
    }
    uint32_t U32() {
        const uint32_t lo = U16();
        return lo | (static_cast<uint32_t>(U16()) << 16);
    }
    int32_t I32() { return static_cast<int32_t>(U32()); }
    float F32() {
        // Copies the bit pattern, so NaNs, infinities and denormals can all come straight from the
        // input.
        const uint32_t bits = U32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    // One entry of a table of interesting values, or (index past the table)
    // a raw value from the input.
    template <typename T, size_t N, typename Raw>
    T Pick(const T (&table)[N], Raw raw) {
        // The index always costs one byte, while raw reads more only when the index misses the
        // table. For the 14 entries of kRates, indices 0 to 13 cost one byte in total and 14 to
        // 255 cost five.
        const uint8_t i = U8();
        return i < N ? table[i] : raw();
    }
};

// The accepted widths stand twice to make them likelier; their direct neighbours, such as 15, 17,
// 23 and 25, must be refused.
const uint8_t kBits[] = {16, 24, 32, 16, 24, 32, 0, 8, 15, 17, 20, 23, 25, 31, 33, 40, 64, 255};
const uint8_t kChannels[] = {2, 2, 2, 2, 0, 1, 3, 6, 255};
const int32_t kRates[] = {48000, 44100,  96000, 8000,      1,         0,     -1,
                          -48000, 192000, 22050, INT32_MIN, INT32_MAX, 32000, 3};
// Includes zero and the sizes one below and one above 512 and 1024, where block boundary mistakes
// would show.
const int32_t kFrames[] = {0, 1, 2, 7, 511, 512, 513, 1023, 1024, 1025, 2048, 3000, 4097};
const int32_t kIds[] = {ParamBypass,     ParamFadeTime,     ParamResetEngine, ParamBypass,
                        ParamFadeTime,   ParamResetEngine,  0,                2,
                        ParamBypass + 1, ParamFadeTime ^ 1, CrossFadeFlag,    -1};
const int32_t kValues[] = {0,   1,         CrossFadeFlag, CrossFadeFlag | 1, -1,  INT32_MIN,
                           INT32_MAX, 600, 1,             250,               -600, 0x7FFF0001,
                           2,   3};
const float kSeconds[] = {std::numeric_limits<float>::quiet_NaN(),
                          -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          0.0f, -0.0f, -1.0f, 1e-45f, -1e-45f, 1e-30f, 1e30f, 0.001f, 0.01f,
                          0.5f, 3.0f};
const float kSpecialSamples[] = {std::numeric_limits<float>::quiet_NaN(),
                                 -std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max(),
                                 std::numeric_limits<float>::denorm_min(),
                                 -1e-40f, 1e4f, -1e4f, 1e5f, 4.04f, -4.04f, 1.0f, -1.0f,
                                 0.0f, -0.0f, 0.5f, 1e-20f, 3e9f};

constexpr int kSlots = 4;

// What the harness knows of an instance independently of the library.
struct Slot {
    EffectInstance* instance = nullptr;
    // False while the instance is alive but its last ReinitEffect was refused; Process must then
    // report EffectBadFormat until a format is accepted again.
    bool formatValid = false;
    uint8_t bits = 0;
    uint8_t interleaved = 0;
    // Address obtained right after InitEffect. It belongs to the instance and must stay the same
    // for its whole life, including across ReinitEffect.
    float* snapshot = nullptr;
};

// The sample rate is left out on purpose: zero, negative and extreme rates must not make the
// library refuse a format.
bool AcceptedFormat(uint8_t bits, uint8_t channels) {
    return (bits == 16 || bits == 24 || bits == 32) && channels == 2;
}

// Meaningful for accepted widths only, since everything other than 16 and 24 yields 4. Samples of
// 24 bits are packed into three bytes.
int32_t SampleBytes(uint8_t bits) { return bits == 16 ? 2 : bits == 24 ? 3 : 4; }

void CheckRamp(const Slot& slot) {
    if (slot.instance == nullptr) return;
    const float g = slot.instance->fadeGain;
    // A NaN gain fails too, because both comparisons are then false. The detail shows the gain in
    // millionths, so 0.5 prints as 500000.
    FUZZ_CHECK(g >= 0.0f && g <= 1.0f, static_cast<long>(g * 1e6f));
    FUZZ_CHECK(slot.instance->bypass == 0 || slot.instance->bypass == 1, slot.instance->bypass);
}

// A xorshift step. A zero state would stay zero for good, so callers must seed it with a non-zero
// value.
uint32_t NextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// Sample values for one block: raw input bytes, special values or signals.
// Tones spread evenly from 200 Hz up to a cut-off (at 48 kHz), the content
// that makes the band-limit detector synthesise an upper band. Rotating
// phasors: the samples must come in frame order, channel 0 first.
struct ToneBank {
    static constexpr int kTones = 24;
    double re[2][kTones], im[2][kTones], stepRe[2][kTones], stepIm[2][kTones];
    bool ready = false;

    void Start(float cutoffHz) {
        for (int c = 0; c < 2; ++c) {
            for (int n = 0; n < kTones; ++n) {
                // Tone 0 lies at 200 Hz and tone 23 at the cut-off; for 10000 Hz the spacing is
                // 9800 / 23, about 426 Hz. Channel 1 sits 17 Hz higher, so the two channels
                // differ.
                const double f = 200.0 + n * (cutoffHz - 200.0) / (kTones - 1) + 17.0 * c;
                const double w = 2.0 * 3.141592653589793 * f / 48000.0;
                // Tone n starts at a phase of n radians, so that the tones do not all start in
                // step.
                re[c][n] = std::cos(n);
                im[c][n] = std::sin(n);
                stepRe[c][n] = std::cos(w);
                stepIm[c][n] = std::sin(w);
            }
        }
        ready = true;
    }
    float Next(int c) {
        double sum = 0.0;
        for (int n = 0; n < kTones; ++n) {
            // Both parts are computed from the old pair before either is stored; overwriting re
            // first would feed a rotated value into im.
            const double r = re[c][n] * stepRe[c][n] - im[c][n] * stepIm[c][n];
            const double i = re[c][n] * stepIm[c][n] + im[c][n] * stepRe[c][n];
            // Keeps the phasor on the unit circle over long runs.
            const double norm = 1.5 - 0.5 * (r * r + i * i);
            // The factor approximates 1 / sqrt(r * r + i * i) near 1. A squared length of 1.0002
            // gives 0.9999, which brings the length back to almost exactly 1 without a square
            // root.
            re[c][n] = r * norm;
            im[c][n] = i * norm;
            sum += im[c][n];
        }
        // Dividing by the number of tones keeps the sum within about -1 to 1 before the amplitude
        // is applied.
        return static_cast<float>(sum / kTones);
    }
};

struct SampleSource {
    // The low seven bits, modulo 7, choose the generator. The top bit makes OpProcess ask for raw
    // input bytes instead.
    uint8_t kind;
    float amplitude;
    // Radians per frame for the sine of kind 3, but the cut-off control for the tone bank.
    float step;
    uint32_t random;
    ToneBank tones;

    // The random and tone kinds advance their state on each call, so a sample must be asked for
    // exactly once per frame and channel.
    float Value(int32_t frame, int channel) {
        switch ((kind & 0x7F) % 7) {
            case 0: return 0.0f;
            case 1: return amplitude;
            case 2: {
                // The top 24 bits fit a float exactly. Scaling by 2^-23 maps them to 0 up to just
                // below 2, and subtracting 1 gives the range from -1 to just below 1.
                const float u = static_cast<float>(NextRandom(random) >> 8) * 0x1p-23f - 1.0f;
                return amplitude * u;
            }
            case 3:
                return amplitude *
                       std::sin(step * static_cast<float>(frame) + static_cast<float>(channel));
            case 4: {
                const uint32_t i = NextRandom(random);
                return kSpecialSamples[i % (sizeof kSpecialSamples / sizeof kSpecialSamples[0])];
            }
            // Single impulses at frames 0, 997, 1994 and so on. The frame number restarts with
            // each block, so every non-empty block begins with one.
            case 5: return frame % 997 == 0 ? amplitude : 0.0f;
            default:
                // step is 0.003 .. 0.768: cut-offs from 10 to about 20 kHz.
                if (!tones.ready) tones.Start(10000.0f + step * 13000.0f);
                return amplitude * tones.Next(channel);
        }
    }
};

void EncodeSample(uint8_t* p, uint8_t bits, float v) {
    // Float samples are stored bit for bit, without clamping, so NaN and infinity reach the
    // library.
    if (bits == 32) {
        std::memcpy(p, &v, 4);
        return;
    }
    const double full = bits == 16 ? 32767.0 : 8388607.0;
    // NaN has to go before the integer conversion, which is undefined for it. The two clamps below
    // do the same for infinities and oversized values: -4.04 at 16 bits becomes -32768.
    double s = std::isnan(v) ? 0.0 : static_cast<double>(v) * full;
    if (s > full) s = full;
    if (s < -full - 1.0) s = -full - 1.0;
    const int32_t i = static_cast<int32_t>(s);
    // Stored low byte first. For example, 0.5 at 16 bits scales to 16383.5, truncates to 16383
    // (0x3FFF) and is written as FF 3F.
    p[0] = static_cast<uint8_t>(i);
    p[1] = static_cast<uint8_t>(i >> 8);
    if (bits == 24) p[2] = static_cast<uint8_t>(i >> 16);
}

// Heap blocks of exactly the byte length the call may touch.
struct Buffers {
    uint8_t* block[2] = {nullptr, nullptr};  // channel buffers, or block[0] interleaved
    void** table = nullptr;
    size_t bytes = 0;  // per block

    // Interleaved calls take the sample block itself, planar calls a table of two channel
    // pointers.
    void* Argument(bool interleaved) const {
        return interleaved ? static_cast<void*>(block[0]) : static_cast<void*>(table);
    }
    // Copies of this struct share the same blocks, so just one of them may be freed. That is why
    // the in-place paths skip freeing the output.
    void Free() {
        std::free(block[0]);
        std::free(block[1]);
        std::free(table);
        *this = Buffers();
    }
};

Buffers MakeBuffers(bool interleaved, size_t bytes, uint8_t fill) {
    Buffers b;
    b.bytes = bytes;
    const int count = interleaved ? 1 : 2;
    for (int c = 0; c < count; ++c) {
        // A zero-length request still allocates one byte, because malloc(0) may return NULL, and a
        // distinct valid address is needed here.
        b.block[c] = static_cast<uint8_t*>(std::malloc(bytes == 0 ? 1 : bytes));
        if (bytes != 0) std::memset(b.block[c], fill, bytes);
    }
    if (!interleaved) {
        b.table = static_cast<void**>(std::malloc(2 * sizeof(void*)));
        // Zero-length blocks: pointers one past the allocation, so that any
        // access is an overrun.
        b.table[0] = b.block[0] + (bytes == 0 ? 1 : 0);
        b.table[1] = b.block[1] + (bytes == 0 ? 1 : 0);
    }
    return b;
}

// Limited input keeps every float of the engine state finite.
void CheckEngineState(const Slot& slot) {
    if (slot.instance == nullptr) return;
    const sheen_check::StateScan scan = sheen_check::ScanEngineState(slot.instance->engine);
    if (scan.nonFinite != 0) {
        // The field name is printed here because Fail can carry only a number as its detail.
        std::fprintf(stderr, "api_sequence: non-finite engine state in %s\n", scan.firstNonFinite);
        Fail("engine state finite", scan.nonFinite);
    }
}

void OpInit(Reader& in, Slot& slot) {
    const uint8_t bits = in.Pick(kBits, [&] { return in.U8(); });
    const uint8_t channels = in.Pick(kChannels, [&] { return in.U8(); });
    // All arguments are read before the slot is looked at, so the number of bytes used does not
    // depend on its state.
    const uint8_t interleaved = in.U8() < 128 ? 1 : 0;
    const int32_t rate = in.Pick(kRates, [&] { return in.I32(); });
    // The old instance is released first; overwriting the pointer would leak it.
    if (slot.instance != nullptr) {
        g_callName = "Deallocate";
        FUZZ_CHECK(Deallocate(slot.instance) == EffectOk, 0);
        slot = Slot();
    }
    g_callName = "InitEffect";
    EffectInstance* instance = InitEffect(bits, channels, interleaved, rate);
    const bool accepted = AcceptedFormat(bits, channels);
    // The detail packs both values into one number: 24 bits with 2 channels shows as 6146.
    FUZZ_CHECK((instance != nullptr) == accepted, bits * 256 + channels);
    if (instance == nullptr) return;
    slot.instance = instance;
    slot.formatValid = true;
    slot.bits = bits;
    slot.interleaved = interleaved;
    // The preset of -1 shows up in the check if the library never writes the length.
    int32_t length = -1;
    slot.snapshot = GetSpecBufAdress(instance, &length);
    FUZZ_CHECK(slot.snapshot != nullptr && length == 2048, length);
    FUZZ_CHECK(instance->fadeGain == 1.0f && GetParam(instance, ParamFadeTime) == 600, 0);
}

void OpReinit(Reader& in, Slot& slot) {
    const uint8_t bits = in.Pick(kBits, [&] { return in.U8(); });
    const uint8_t channels = in.Pick(kChannels, [&] { return in.U8(); });
    const uint8_t interleaved = in.U8() < 128 ? 1 : 0;
    const int32_t rate = in.Pick(kRates, [&] { return in.I32(); });
    g_callName = "ReinitEffect";
    if (slot.instance == nullptr) {
        FUZZ_CHECK(ReinitEffect(nullptr, bits, channels, interleaved, rate) == EffectNullInstance,
                   0);
        return;
    }
    EffectInstance& inst = *slot.instance;
    // Taken before the call, to prove below that a refused format leaves the bypass and fade state
    // as it was.
    const int32_t bypass = inst.bypass;
    const float gain = inst.fadeGain, rateBefore = inst.fadeRate, time = inst.fadeTime;
    const int32_t result = ReinitEffect(&inst, bits, channels, interleaved, rate);
    if (AcceptedFormat(bits, channels)) {
        FUZZ_CHECK(result == EffectOk, result);
        slot.formatValid = true;
        slot.bits = bits;
        slot.interleaved = interleaved;
        // An accepted format also ends a running fade and leaves bypass, whatever was in force
        // before.
        FUZZ_CHECK(inst.fadeGain == 1.0f && inst.fadeRate == 0.0f && inst.bypass == 0, 0);
    } else {
        FUZZ_CHECK(result == EffectBadFormat, result);
        slot.formatValid = false;
        // A refused format changes nothing else.
        FUZZ_CHECK(inst.bypass == bypass, inst.bypass);
        // Compares bits rather than values, so an unchanged NaN counts as equal and a change from
        // 0 to -0 is noticed.
        FUZZ_CHECK(std::memcmp(&inst.fadeGain, &gain, 4) == 0, 0);
        FUZZ_CHECK(std::memcmp(&inst.fadeRate, &rateBefore, 4) == 0, 0);
        FUZZ_CHECK(std::memcmp(&inst.fadeTime, &time, 4) == 0, 0);
    }
}

// Process on a NULL instance or a refused format: whatever the buffers are,
// nothing may be read or written.
void ProcessRefused(Slot& slot, int32_t frames, uint8_t shape, bool inPlace) {
    // A multiple of 3 leads to NULL arguments. Otherwise the blocks hold shape % 64 bytes, however
    // many frames are claimed: shape 65 gives an interleaved block of one byte.
    const size_t bytes = shape % 3 == 0 ? 0 : shape % 64;
    const bool interleaved = (shape & 0x40) != 0;
    Buffers input = MakeBuffers(interleaved, bytes, 0x5A);
    Buffers output = inPlace ? input : MakeBuffers(interleaved, bytes, 0xA5);
    void* inArg = bytes == 0 ? nullptr : input.Argument(interleaved);
    void* outArg = bytes == 0 ? nullptr : output.Argument(interleaved);
    g_callName = "Process (refused)";
    const int32_t result = Process(inArg, outArg, slot.instance, frames);
    // A missing instance takes precedence over the format and over bad buffer pointers.
    FUZZ_CHECK(result == (slot.instance == nullptr ? EffectNullInstance : EffectBadFormat), result);
    const int count = interleaved ? 1 : 2;
    for (int c = 0; c < count; ++c) {
        for (size_t i = 0; i < bytes; ++i) {
            FUZZ_CHECK(input.block[c][i] == 0x5A, i);
            if (!inPlace) FUZZ_CHECK(output.block[c][i] == 0xA5, i);
        }
    }
    if (!inPlace) output.Free();
    input.Free();
}

void ProcessValid(Reader& in, Slot& slot, int32_t frames, int32_t frameArgument, bool inPlace,
                  SampleSource& source, bool rawBytes);

void OpProcess(Reader& in, Slot& slot, int32_t& budget) {
    const uint8_t pick = in.U8();
    int32_t frames = pick < sizeof kFrames / sizeof kFrames[0] ? kFrames[pick] : in.U16();
    // Frame counts above 65535 keep only their low 16 bits.
    const uint32_t highBits = (in.U8() & 0x80) != 0 ? (static_cast<uint32_t>(in.U16()) << 16) : 0u;
    // The remainder lies between 0 and budget, so the budget cannot go negative. With 1000 frames
    // left, a request for 3000 becomes 3000 % 1001 = 998; once the budget is spent, calls continue
    // with zero frames.
    if (frames > budget) frames %= budget + 1;
    budget -= frames;
    // The library sees the high bits, while the buffers are sized for the low ones: high part 1
    // with 512 frames passes 66048.
    const int32_t frameArgument = static_cast<int32_t>(highBits | static_cast<uint32_t>(frames));
    const bool inPlace = in.U8() & 1;

    SampleSource source;
    source.kind = in.U8();
    source.amplitude = in.Pick(kSpecialSamples, [&] { return in.F32(); });
    if ((source.kind & 0x7F) % 7 == 2 || (source.kind & 0x7F) % 7 == 3) {
        // Signals at a level the engine meets in practice, most of the time.
        const uint8_t level = in.U8();
        // Levels 0 to 199 map to amplitudes 0 to 1.99; from 200 up, the amplitude picked above
        // stays.
        if (level < 200) source.amplitude = static_cast<float>(level) / 100.0f;
    }
    const uint8_t stepByte = in.U8();
    source.step = static_cast<float>(stepByte + 1) * 0.003f;
    // Setting the lowest bit keeps the xorshift state from being zero.
    source.random = in.U32() | 1u;
    const bool rawBytes = (source.kind & 0x80) != 0;

    // The same bytes describe a refused call, so that a seed keeps its
    // meaning when the instance is missing or its format refused.
    if (slot.instance == nullptr || !slot.formatValid) {
        // The step byte has no signal to shape here, so it serves to choose the buffer layout.
        ProcessRefused(slot, frameArgument, stepByte, inPlace);
        return;
    }
    ProcessValid(in, slot, frames, frameArgument, inPlace, source, rawBytes);
}

// One call on an instance with an accepted format, buffers exactly sized.
void ProcessValid(Reader& in, Slot& slot, int32_t frames, int32_t frameArgument, bool inPlace,
                  SampleSource& source, bool rawBytes) {
    EffectInstance& inst = *slot.instance;
    const bool interleaved = slot.interleaved != 0;
    const int32_t sampleBytes = SampleBytes(slot.bits);
    // Size of one block: 512 frames at 24 bits take 1536 bytes per planar channel, or 3072
    // interleaved.
    const size_t bytes =
        static_cast<size_t>(frames) * static_cast<size_t>(sampleBytes) * (interleaved ? 2 : 1);

    Buffers input = MakeBuffers(interleaved, bytes, 0);
    const int count = interleaved ? 1 : 2;
    if (rawBytes) {
        // The rest of the input, repeated, as the samples.
        const size_t rest = in.size - in.pos;
        // The read position is not advanced, so the same bytes are decoded again as later
        // operations. With nothing left, a fixed pattern stands in, which also avoids a remainder
        // by zero.
        for (int c = 0; c < count; ++c) {
            for (size_t i = 0; i < bytes; ++i) {
                input.block[c][i] = rest == 0 ? static_cast<uint8_t>(i * 37u)
                                              : in.data[in.pos + (i * 7u + c) % rest];
            }
        }
    } else {
        for (int32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float v = source.Value(i, c);
                // Frame 3 of channel 1 at 24 bits lies at byte (2 * 3 + 1) * 3 = 21 interleaved,
                // or at byte 9 of its own planar block.
                uint8_t* p = interleaved ? input.block[0] + (2 * i + c) * sampleBytes
                                         : input.block[c] + i * sampleBytes;
                EncodeSample(p, slot.bits, v);
            }
        }
    }
    // The input as it was, for the checks after an in-place call.
    Buffers original = MakeBuffers(interleaved, bytes, 0);
    for (int c = 0; c < count; ++c) {
        if (bytes != 0) std::memcpy(original.block[c], input.block[c], bytes);
    }
    Buffers output = inPlace ? input : MakeBuffers(interleaved, bytes, 0xA5);

    // Bypass may be in force for part of the call when it starts in bypass or
    // when a running cross-fade may switch to it.
    const bool bypassPossible =
        inst.bypass != 0 || (inst.fadeRate != 0.0f && inst.pendingBypass != 0);

    g_callName = "Process";
    void* inArg = input.Argument(interleaved);
    void* outArg = output.Argument(interleaved);
    if (bytes == 0) {
        // Zero frames: the library gets pointers it must not dereference.
        inArg = interleaved ? static_cast<void*>(input.block[0] + 1) : inArg;
        // Planar calls need no adjustment, since MakeBuffers already moved their table entries
        // past the allocation.
        outArg = interleaved ? static_cast<void*>(output.block[0] + 1) : outArg;
    }
    const int32_t result = Process(inArg, outArg, &inst, frameArgument);
    FUZZ_CHECK(result == EffectOk, result);

    if (slot.bits == 32) {
        // Processed float output is finite for any input; bypass passes
        // non-finite input through.
        for (int c = 0; c < count; ++c) {
            for (size_t i = 0; i + 4 <= bytes; i += 4) {
                float y, x;
                std::memcpy(&y, output.block[c] + i, 4);
                std::memcpy(&x, original.block[c] + i, 4);
                // A non-finite output sample is excused only if the input sample at the same
                // position was non-finite too. Comparing equal positions works because bypass adds
                // no delay.
                FUZZ_CHECK(std::isfinite(y) || (bypassPossible && !std::isfinite(x)), i / 4);
            }
        }
    }
    if (!inPlace) output.Free();
    input.Free();
    original.Free();
}

// Long band-limited material through one instance, at most once per input:
// the detector needs about 150 engine frames before it trusts a cut-off and
// synthesises, far more than the per-input frame budget allows.
void OpWarmUp(Reader& in, Slot& slot, bool& warmedUp) {
    const uint8_t length = in.U8();
    const uint8_t level = in.U8();
    const uint8_t cutoff = in.U8();
    // The three bytes above are used up even when nothing runs, so the following operations decode
    // the same way.
    if (warmedUp || slot.instance == nullptr || !slot.formatValid) return;
    warmedUp = true;
    SampleSource source{};
    source.kind = 6;
    source.amplitude = level < 200 ? static_cast<float>(level) / 100.0f : 1.0f;
    source.step = static_cast<float>(cutoff + 1) * 0.003f;
    source.random = 1;
    constexpr int32_t kBlock = 4096;
    // Gives 49152, 65536 or 81920 frames, each a whole number of blocks, outside the frame budget.
    const int32_t total = kWarmUpFrames + (length % 3) * 4 * kBlock;
    g_callName = "Process (warm-up)";
    for (int32_t done = 0; done < total; done += kBlock) {
        // The same source serves all blocks, so the tone phases run on without a break although
        // the frame index restarts at 0.
        ProcessValid(in, slot, kBlock, kBlock, true, source, false);
    }
}

void OpSetParam(Reader& in, Slot& slot) {
    const int32_t id = in.Pick(kIds, [&] { return in.I32(); });
    const int32_t v = in.Pick(kValues, [&] { return in.I32(); });
    const bool known = id == ParamBypass || id == ParamFadeTime || id == ParamResetEngine;
    // The value is read only for the bypass state and the fade time.
    const bool readsValue = id == ParamBypass || id == ParamFadeTime;
    // Now and then no value at all: refused for the two that read one, and
    // nothing may change.
    const uint8_t valueChoice = in.U8();
    const bool nullValue = readsValue ? (valueChoice & 7) == 7 : (valueChoice & 1) == 0;
    int32_t* value = nullptr;
    if (!nullValue) {
        value = static_cast<int32_t*>(std::malloc(sizeof(int32_t)));
        *value = v;
    }
    const int32_t bypassBefore = slot.instance ? GetParam(slot.instance, ParamBypass) : 0;
    const int32_t fadeBefore = slot.instance ? GetParam(slot.instance, ParamFadeTime) : 0;
    g_callName = "SetParam";
    const int32_t result = SetParam(slot.instance, id, value);
    if (slot.instance == nullptr) {
        FUZZ_CHECK(result == EffectNullInstance, result);
    } else if (readsValue && nullValue) {
        FUZZ_CHECK(result == EffectNullValue, result);
        FUZZ_CHECK(GetParam(slot.instance, ParamBypass) == bypassBefore, bypassBefore);
        FUZZ_CHECK(GetParam(slot.instance, ParamFadeTime) == fadeBefore, fadeBefore);
    } else if (id == ParamFadeTime && v < 0) {
        FUZZ_CHECK(result == EffectBadValue, result);
        FUZZ_CHECK(GetParam(slot.instance, ParamFadeTime) == fadeBefore, fadeBefore);
    } else {
        FUZZ_CHECK(result == (known ? EffectOk : EffectUnknownParam), result);
        if (id == ParamBypass && (v & CrossFadeFlag) == 0) {
            FUZZ_CHECK(GetParam(slot.instance, ParamBypass) == (v & 1), v);
        }
    }
    std::free(value);
}

void OpGetParam(Reader& in, Slot& slot) {
    const int32_t id = in.Pick(kIds, [&] { return in.I32(); });
    g_callName = "GetParam";
    const int32_t result = GetParam(slot.instance, id);
    if (slot.instance == nullptr) {
        FUZZ_CHECK(result == EffectNullInstance, result);
    } else if (id == ParamBypass) {
        // No range is checked for the fade time, as OpSetParam feeds it values from negative up to
        // INT32_MAX.
        FUZZ_CHECK(result == 0 || result == 1, result);
    } else if (id != ParamFadeTime) {
        FUZZ_CHECK(result == EffectUnknownParam, result);
    }
}

void OpDisable(Reader& in, Slot& slot) {
    const float seconds = in.Pick(kSeconds, [&] { return in.F32(); });
    g_callName = "Disable";
    const int32_t result = Disable(slot.instance, seconds);
    FUZZ_CHECK(result == (slot.instance == nullptr ? EffectNullInstance : EffectOk), result);
    // Even NaN, infinite, zero or denormal durations must not leave a NaN rate, which would spread
    // into the gain. An infinite rate is not rejected.
    if (slot.instance != nullptr) FUZZ_CHECK(!std::isnan(slot.instance->fadeRate), 0);
}

void OpPurge(Slot& slot) {
    g_callName = "PurgeBuffer";
    const int32_t result = PurgeBuffer(slot.instance);
    FUZZ_CHECK(result == (slot.instance == nullptr ? EffectNullInstance : EffectOk), result);
}

void OpSnapshot(Reader& in, Slot& slot) {
    const bool withLength = in.U8() & 1;
    int32_t length = -1;
    g_callName = "GetSpecBufAdress";
    float* snapshot = GetSpecBufAdress(slot.instance, withLength ? &length : nullptr);
    if (slot.instance == nullptr) {
        FUZZ_CHECK(snapshot == nullptr, 0);
        // Without an instance the length must be set to 0, not left at -1.
        FUZZ_CHECK(!withLength || length == 0, length);
        return;
    }
    FUZZ_CHECK(snapshot == slot.snapshot, 0);
    FUZZ_CHECK(!withLength || length == 2048, length);
    // Spectra of limited input stay finite.
    for (int i = 0; i < 2048; ++i) FUZZ_CHECK(std::isfinite(snapshot[i]), i);
    CheckEngineState(slot);
}

// The instruction set the library chose at load time for its stages,
// transforms and batched trigonometry gives the same bits as the portable
// one; an input may switch it between any two calls, so that every set meets
// every state. Each input starts on the best set.
void UseBestPaths() { sheen::ForceIsa(sheen::BestIsa()); }

void OpPaths(Reader& in) {
    const uint8_t pick = in.U8();
    g_callName = "paths";
    // A set the build or the CPU lacks is refused and the one in use stays.
    sheen::ForceIsa(static_cast<sheen::Isa>(pick % sheen::kIsaCount));
}

void OpDeallocate(Slot& slot) {
    // The scan has to come first, because the engine state is gone after the call.
    CheckEngineState(slot);
    g_callName = "Deallocate";
    // Also runs on empty slots: deallocating NULL must report EffectOk, so the final loop needs no
    // test.
    FUZZ_CHECK(Deallocate(slot.instance) == EffectOk, 0);
    slot = Slot();
}

}  // namespace

void RunApiSequence(const uint8_t* data, size_t size) {
    g_trace = std::getenv("SHEEN_FUZZ_TRACE") != nullptr;
    Reader in{data, size};
    Slot slots[kSlots];
    int32_t budget = kFrameBudget;
    g_callIndex = 0;
    // The first call of an input always creates an instance, so that even
    // short inputs reach the processing paths.
    bool first = true;
    bool warmedUp = false;
    UseBestPaths();
    while (!in.Empty()) {
        const uint8_t op = in.U8();
        Slot& slot = slots[(op >> 4) & (kSlots - 1)];
        ++g_callIndex;
        const int kind = op & 15;
        switch (first ? 0 : kind == 15 ? 10 : kind == 14 ? 11 : kind % 10) {
            case 0: OpInit(in, slot); break;
            case 1: OpReinit(in, slot); break;
            case 2:
            case 3: OpProcess(in, slot, budget); break;
            case 4: OpSetParam(in, slot); break;
            case 5: OpGetParam(in, slot); break;
            case 6: OpDisable(in, slot); break;
            case 7: OpPurge(slot); break;
            case 8: OpSnapshot(in, slot); break;
            case 9: OpDeallocate(slot); break;
            case 11: OpPaths(in); break;
            default: OpWarmUp(in, slot, warmedUp); break;
        }
        first = false;
        if (g_trace) {
            std::fprintf(stderr, "%d: %s slot %d budget %d\n", g_callIndex, g_callName,
                         (op >> 4) & (kSlots - 1), budget);
        }
        for (const Slot& s : slots) CheckRamp(s);
    }
    g_callName = "Deallocate";
    for (Slot& s : slots) OpDeallocate(s);
}

}  // namespace sheen_fuzz
