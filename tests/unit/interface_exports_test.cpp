/*
 * Drives the exported functions through the life of an EffectInstance and checks result codes
 * together with the fields behind them. Parameters are set and read by identifier, and a
 * cross-faded bypass switch moves on only as Process consumes frames, so the fade tests feed one
 * frame per call and count the calls. A refused parameter call has to leave the instance byte for
 * byte unchanged. A refused ReinitEffect instead clears formatValid, which blocks Process until a
 * valid format is set.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

#include "transforms/real_fft.h"
#include "interface_test_support.h"

namespace {

using sheen_test::InstancePtr;
using sheen_test::MakeInstance;

// Takes a raw image of the instance, padding included. Images are comparable only for the same
// object before and after a call; memory behind a pointer member would not be covered.
std::vector<unsigned char> Bytes(const EffectInstance& instance) {
    std::vector<unsigned char> bytes(sizeof instance);
    std::memcpy(bytes.data(), &instance, sizeof instance);
    return bytes;
}

TEST(InterfaceInit, RefusesFormatsOtherThan16_24_32BitStereo) {
    struct Format {
        uint8_t bits, channels;
    };
    const Format refused[] = {{8, 2}, {20, 2}, {40, 2}, {64, 2}, {0, 2}, {16, 1}, {24, 6}, {32, 0}};
    for (const Format& f : refused) {
        EffectInstance* instance = InitEffect(f.bits, f.channels, 1, 48000);
        EXPECT_EQ(instance, nullptr) << int(f.bits) << " bits, " << int(f.channels) << " channels";
        // instance is null here, which Deallocate accepts, so the result can be passed on without
        // a check.
        Deallocate(instance);
    }
    for (uint8_t bits : {16, 24, 32}) {
        // The flag is stored as given: 255 stays 255 and is not normalised to 1.
        for (uint8_t interleaved : {0, 1, 255}) {
            // Zero and negative rates are accepted and reach both the instance and its engine; the
            // fades have to cope with them later.
            for (int32_t rate : {0, 44100, -5}) {
                InstancePtr instance(InitEffect(bits, 2, interleaved, rate));
                ASSERT_TRUE(instance) << int(bits);
                EXPECT_EQ(instance->bitsPerSample, bits);
                EXPECT_EQ(instance->interleaved, interleaved);
                EXPECT_EQ(instance->sampleRate, rate);
                EXPECT_EQ(instance->engine.sampleRate, rate);
                EXPECT_EQ(instance->fadeGain, 1.0f);
                EXPECT_EQ(instance->fadeRate, 0.0f);
                EXPECT_EQ(GetParam(instance.get(), ParamBypass), 0);
                EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), 600);
            }
        }
    }
}

TEST(InterfaceParams, FadeTimeAndResetCommand) {
    InstancePtr instance = MakeInstance(16);
    ASSERT_TRUE(instance);
    const int32_t ms = 250;
    EXPECT_EQ(SetParam(instance.get(), ParamFadeTime, &ms), EffectOk);
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), 250);
    // The reset command never reads its value pointer.
    EXPECT_EQ(SetParam(instance.get(), ParamResetEngine, nullptr), EffectOk);
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), 250);
}

// A host that passes no value for a parameter that has one gets a result
// code, not a crash in its audio process, and the instance stays as it was.
TEST(InterfaceParams, NullValueIsRefusedWhereTheValueIsRead) {
    for (int bits : {16, 24, 32}) {
        InstancePtr instance = MakeInstance(bits);
        ASSERT_TRUE(instance);
        const std::vector<unsigned char> before = Bytes(*instance);
        for (int32_t id : {ParamBypass, ParamFadeTime}) {
            EXPECT_EQ(SetParam(instance.get(), id, nullptr), EffectNullValue) << id;
        }
        // The identifier is checked before the value, so an unknown one with a null value reports
        // EffectUnknownParam. The instance is checked before both, as the null instance below
        // shows.
        EXPECT_EQ(SetParam(instance.get(), 0x10010041, nullptr), EffectUnknownParam);
        EXPECT_TRUE(Bytes(*instance) == before) << bits;
        EXPECT_EQ(SetParam(nullptr, ParamBypass, nullptr), EffectNullInstance);
    }
}

// fadeTime * 1000 beyond the int32 range gives what the x86 truncating
// conversion gives instead of undefined behaviour.
TEST(InterfaceParams, FadeTimeOutOfIntRangeReadsAsIntMin) {
    InstancePtr instance = MakeInstance(16);
    ASSERT_TRUE(instance);
    // The time is kept as float seconds: 2147483.647 rounds to 2147483.75, and times 1000 that is
    // 2147483750, past INT32_MAX.
    const int32_t ms = INT32_MAX;
    EXPECT_EQ(SetParam(instance.get(), ParamFadeTime, &ms), EffectOk);
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), INT32_MIN);
    // SetParam refuses negative times; the conversion still guards the state.
    instance->fadeTime = static_cast<float>(INT32_MIN + 1) / 1000.0f;
    // The same rounding on the negative side gives -2147483750, below INT32_MIN. NaN takes the
    // same path and also reads as INT32_MIN.
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), INT32_MIN);
    instance->fadeTime = NAN;
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), INT32_MIN);
}

TEST(InterfaceParams, UnknownIdentifiersChangeNothing) {
    InstancePtr instance = MakeInstance(24);
    ASSERT_TRUE(instance);
    // A value that ParamBypass would accept, so the identifier alone is the reason for each
    // refusal.
    const int32_t value = 1 | CrossFadeFlag;
    const std::vector<unsigned char> before = Bytes(*instance);
    for (int32_t id : {0, 1, 2, 0x10010041, 0x10010051, 0x00010708, -1, INT32_MIN}) {
        EXPECT_EQ(SetParam(instance.get(), id, &value), EffectUnknownParam) << id;
        // GetParam returns its error codes through the same integer as the values, so a caller has
        // to tell them apart by value.
        EXPECT_EQ(GetParam(instance.get(), id), EffectUnknownParam) << id;
    }
    EXPECT_EQ(GetParam(instance.get(), ParamResetEngine), EffectUnknownParam);
    EXPECT_TRUE(Bytes(*instance) == before);
}

TEST(InterfaceParams, ImmediateBypassIsVisibleAtOnceCrossFadeOnlyAtZeroGain) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    const int32_t on = 1;
    EXPECT_EQ(SetParam(instance.get(), ParamBypass, &on), EffectOk);
    EXPECT_EQ(GetParam(instance.get(), ParamBypass), 1);
    EXPECT_EQ(instance->fadeRate, 0.0f);

    // The flag without bit 0 asks for bypass off by cross-fade. The old mode stays in force, and
    // is still reported, until the gain has reached zero.
    const int32_t offFaded = CrossFadeFlag;
    EXPECT_EQ(SetParam(instance.get(), ParamBypass, &offFaded), EffectOk);
    EXPECT_EQ(GetParam(instance.get(), ParamBypass), 1);
    std::vector<float> block(2 * 1024, 0.25f);
    int32_t frames = 0;
    while (GetParam(instance.get(), ParamBypass) == 1 && frames < 20000) {
        // One frame per call lets the loop stop at the very frame of the switch. The bound of
        // 20000 ends it if the switch never comes.
        Process(block.data(), block.data(), instance.get(), 1);
        ++frames;
    }
    // 600 ms at 48 kHz are 28800 frames. The switch comes one frame after half of them, 14400 + 1,
    // and at that point the gain is exactly zero, with the rise back to full still to follow.
    EXPECT_EQ(frames, 14401);
    EXPECT_EQ(instance->fadeGain, 0.0f);
}

// A negative fade time would turn the fade upward and the switch would never
// come while SetParam said it was done: it is refused and nothing changes, so
// the next cross-fade takes the time in force.
TEST(InterfaceParams, NegativeFadeTimeIsRefusedAndChangesNothing) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    const std::vector<unsigned char> before = Bytes(*instance);
    for (int32_t ms : {-1, -600, INT32_MIN}) {
        EXPECT_EQ(SetParam(instance.get(), ParamFadeTime, &ms), EffectBadValue) << ms;
        EXPECT_TRUE(Bytes(*instance) == before) << ms;
    }
    // This fade runs from processing into bypass, the reverse of the one in the test above, and
    // takes equally long.
    const int32_t toBypass = 1 | CrossFadeFlag;
    ASSERT_EQ(SetParam(instance.get(), ParamBypass, &toBypass), EffectOk);
    std::vector<float> frame(2, 0.25f);
    int32_t frames = 0;
    while (GetParam(instance.get(), ParamBypass) == 0 && frames < 20000) {
        Process(frame.data(), frame.data(), instance.get(), 1);
        ++frames;
    }
    EXPECT_EQ(frames, 14401);  // the default 600 ms at 48 kHz
}

// At a sample rate of 0 or below a frame has no duration: a cross-faded switch
// and Disable end at once instead of never, as their EffectOk promises.
TEST(InterfaceParams, FadesEndAtNonPositiveSampleRates) {
    for (int32_t rate : {0, -1, -48000, INT32_MIN}) {
        // Covers no fade, the default and the longest time that can be set; none of them may delay
        // the switch when the rate is not positive.
        for (int32_t fadeMs : {0, 600, INT32_MAX}) {
            InstancePtr instance = MakeInstance(32, 1, rate);
            ASSERT_TRUE(instance);
            ASSERT_EQ(SetParam(instance.get(), ParamFadeTime, &fadeMs), EffectOk);
            const int32_t toBypass = 1 | CrossFadeFlag;
            ASSERT_EQ(SetParam(instance.get(), ParamBypass, &toBypass), EffectOk);
            std::vector<float> frame(2, 0.25f);
            // Two single frames have to be enough for the whole cross-fade, down to the switch and
            // back up to full gain.
            for (int i = 0; i < 2; ++i) Process(frame.data(), frame.data(), instance.get(), 1);
            EXPECT_EQ(GetParam(instance.get(), ParamBypass), 1) << rate << " Hz, " << fadeMs << " ms";
            EXPECT_EQ(instance->fadeGain, 1.0f) << rate << " Hz, " << fadeMs << " ms";

            ASSERT_EQ(Disable(instance.get(), 0.1f), EffectOk);
            // Process works in place here, so the samples are refilled; otherwise the zeros
            // expected below might not come from Disable.
            frame.assign(2, 0.25f);
            Process(frame.data(), frame.data(), instance.get(), 1);
            EXPECT_EQ(frame[0], 0.0f) << rate << " Hz";
            EXPECT_EQ(frame[1], 0.0f) << rate << " Hz";
        }
    }
}

TEST(InterfaceReinit, RestoresDefaultsAndProcessing) {
    InstancePtr instance = MakeInstance(16);
    ASSERT_TRUE(instance);
    const int32_t ms = 100, bypass = 1;
    SetParam(instance.get(), ParamFadeTime, &ms);
    SetParam(instance.get(), ParamBypass, &bypass);
    Disable(instance.get(), 0.0f);
    std::vector<float> block(2 * 600, 0.5f);
    // Changes the sample format as well, from 16 to 32 bit, which is why the block processed next
    // holds floats.
    ASSERT_EQ(ReinitEffect(instance.get(), 32, 2, 1, 44100), EffectOk);
    // 600 frames are more than one hop of 512, so a running engine has moved on to ring index 1
    // with 88 frames to spare.
    Process(block.data(), block.data(), instance.get(), 600);
    EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), 600);
    EXPECT_EQ(GetParam(instance.get(), ParamBypass), 0);
    EXPECT_EQ(instance->fadeGain, 1.0f);
    EXPECT_EQ(instance->disabled, 0.0f);
    EXPECT_EQ(instance->engine.sampleRate, 44100);
    EXPECT_EQ(instance->engine.ringIndex, 1);  // processed mode ran the engine
}

// A refused format leaves the instance as it was but stops Process from
// touching any buffer until a valid ReinitEffect.
TEST(InterfaceReinit, RefusedFormatBlocksProcessUntilValidReinit) {
    struct Format {
        uint8_t bits, channels;
    };
    for (const Format f : {Format{8, 2}, Format{64, 2}, Format{16, 1}, Format{32, 6}}) {
        InstancePtr instance = MakeInstance(16);
        ASSERT_TRUE(instance);
        const int32_t ms = 250;
        SetParam(instance.get(), ParamFadeTime, &ms);
        // The call also passes a different layout flag and rate. The checks below show that none
        // of its arguments is taken over once the format is refused.
        EXPECT_EQ(ReinitEffect(instance.get(), f.bits, f.channels, 0, 96000), EffectBadFormat);
        EXPECT_EQ(instance->formatValid, 0);
        EXPECT_EQ(instance->bitsPerSample, 16);
        EXPECT_EQ(instance->channelCount, 2);
        EXPECT_EQ(instance->interleaved, 1);
        EXPECT_EQ(instance->engine.sampleRate, 48000);
        EXPECT_EQ(GetParam(instance.get(), ParamFadeTime), 250);

        // Input and output hold different fills, so a copy, a clearing or a write to either buffer
        // would be noticed.
        std::vector<int16_t> in(2 * 64, 1234), out(2 * 64, -7);
        EXPECT_EQ(Process(in.data(), out.data(), instance.get(), 64), EffectBadFormat);
        EXPECT_EQ(out, std::vector<int16_t>(2 * 64, -7));
        EXPECT_EQ(in, std::vector<int16_t>(2 * 64, 1234));
        EXPECT_EQ(instance->engine.ringPos, 0);

        // Setting the original format again is enough to lift the block. The ring position then
        // moves by exactly the 64 frames of the accepted call, so the refused one left no trace.
        EXPECT_EQ(ReinitEffect(instance.get(), 16, 2, 1, 48000), EffectOk);
        EXPECT_EQ(Process(in.data(), out.data(), instance.get(), 64), EffectOk);
        EXPECT_EQ(instance->engine.ringPos, 64);
    }
}

TEST(InterfaceSnapshot, StoresLengthAndReturnsStablePointer) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    // Starts at a value the call cannot report, which proves that the length is written. The 2048
    // floats are two rows of 1024.
    int32_t length = -1;
    float* first = GetSpecBufAdress(instance.get(), &length);
    EXPECT_EQ(length, 2048);
    EXPECT_EQ(first, &instance->engine.snapshot[0][0]);
    std::vector<float> block(2 * 1024, 0.1f);
    Process(block.data(), block.data(), instance.get(), 1024);
    // Neither processing nor a purge may move the buffer, so a host can keep the pointer from its
    // first call. The length pointer is optional.
    PurgeBuffer(instance.get());
    length = -1;
    EXPECT_EQ(GetSpecBufAdress(instance.get(), &length), first);
    EXPECT_EQ(length, 2048);
    EXPECT_EQ(GetSpecBufAdress(instance.get(), nullptr), first);
}

// After a frame with spectra passed through, row 0 is the transform of the
// windowed channel-0 frame and row 1 the same spectrum as synthesised.
TEST(InterfaceSnapshot, RowsAfterFrame) {
    InstancePtr instance = sheen_test::MakeInstance(32);
    ASSERT_TRUE(instance);
    std::vector<float> left(1024), right(1024);
    for (int i = 0; i < 512; ++i) left[i] = 0.5f * std::sin(0.05f * i);
    // The frame at sample 513 analyses the empty half; the one at sample 1025
    // analyses hop 0 under the falling window.
    const float* const input[2] = {left.data(), right.data()};
    float* const output[2] = {left.data(), right.data()};
    sheen::EngineProcessWith<sheen_test::PassThroughFrame>(input, output, 1024, instance->engine);
    // This one sample starts the second frame. left[0] already holds output by now, but it is not
    // part of the spectrum expected below.
    sheen::EngineProcessWith<sheen_test::PassThroughFrame>(input, output, 1, instance->engine);
    const float* snapshot = GetSpecBufAdress(instance.get(), nullptr);
    const sheen::EngineState& e = instance->engine;
    float expected[1024];
    for (int k = 0; k < 512; ++k) {
        expected[k] = 0.0f;  // the older hop is empty after the reset
        // Hop 0 is the newer half of the analysed frame, so it lies in the upper 512 samples under
        // the falling window.
        expected[512 + k] = e.windowFall[k] * (0.5f * std::sin(0.05f * k));
    }
    sheen::RealFft(expected, 1024, +1);
    // Compares bytes, not values, so even a different sign of zero would fail; the expected input
    // must be windowed with the same rounding as in the engine.
    EXPECT_EQ(std::memcmp(snapshot, expected, sizeof expected), 0);
    EXPECT_EQ(std::memcmp(snapshot + 1024, expected, sizeof expected), 0);
}

// Every export survives a NULL instance without touching anything.
TEST(InterfaceNullInstance, EveryExportRefusesWithoutCrashing) {
    const int32_t value = 1;
    int16_t samples[4] = {1, 2, 3, 4};
    EXPECT_EQ(ReinitEffect(nullptr, 16, 2, 1, 48000), EffectNullInstance);
    EXPECT_EQ(Process(samples, samples, nullptr, 2), EffectNullInstance);
    EXPECT_EQ(samples[3], 4);
    EXPECT_EQ(SetParam(nullptr, ParamBypass, &value), EffectNullInstance);
    EXPECT_EQ(SetParam(nullptr, ParamResetEngine, nullptr), EffectNullInstance);
    EXPECT_EQ(GetParam(nullptr, ParamFadeTime), EffectNullInstance);
    EXPECT_EQ(Disable(nullptr, 1.0f), EffectNullInstance);
    EXPECT_EQ(PurgeBuffer(nullptr), EffectNullInstance);
    // There is nothing to free, so a null instance counts as success here, unlike in the calls
    // above.
    EXPECT_EQ(Deallocate(nullptr), EffectOk);
    int32_t length = 99;
    // The length is set to 0 along with the null result, so a caller that loops over it reads
    // nothing.
    EXPECT_EQ(GetSpecBufAdress(nullptr, &length), nullptr);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(GetSpecBufAdress(nullptr, nullptr), nullptr);
}

}  // namespace
