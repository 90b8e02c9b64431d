/*
 * Runs Process over the sample formats and layouts and checks sample conversion, bypass, gain
 * ramps, block splitting, input limiting and output saturation. Block hides the difference between
 * interleaved and planar data, so one test body can loop over kFormats. Many tests compare two
 * runs that must agree, such as an integer instance against a float one or a long block against
 * its pieces, and expect exact equality, not closeness. State that the output cannot show, such as
 * ringPos, fadeGain and fadeRate, is read from the instance. Process often works in place, so
 * input has to be refilled or copied before it is needed again.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "interface_test_support.h"

namespace {

using sheen_test::Block;
using sheen_test::InstancePtr;
using sheen_test::MakeInstance;

// The float nearest to 1/32767, the inverse of the output factor 32767. Positive full scale maps
// to 1.0, and -32768 lands slightly below -1.0.
constexpr float kPcm16Scale = 3.0518509447574615e-05f;

// Passes the raw parameter value, so callers can add CrossFadeFlag to the mode. A failed ASSERT
// here leaves only this helper; the calling test goes on.
void SetBypass(EffectInstance* instance, int32_t value) {
    ASSERT_EQ(SetParam(instance, ParamBypass, &value), EffectOk);
}

// Random samples of the block's format, with the format's extremes at the start.
void FillRandom(Block& block, unsigned seed) {
    std::mt19937 rng(seed);
    for (int32_t i = 0; i < block.frames; ++i) {
        for (int c = 0; c < 2; ++c) {
            if (block.bits == 16) {
                // The four values fill frames 0 and 1, indexed by 2 * i + c, so a block needs at
                // least two frames to hold them all.
                const int32_t edge[] = {-32768, 32767, 0, -1};
                block.SetRaw(i, c, i < 2 ? edge[2 * i + c] : static_cast<int16_t>(rng()));
            } else if (block.bits == 24) {
                const int32_t edge[] = {0x7FFFFF, -0x800000, 0, -1};
                // Moves 24 random bits to the top of an int32 and shifts them back arithmetically,
                // which extends the sign: 0x800000 becomes 0x80000000 and then -0x800000.
                block.SetRaw(i, c, i < 2 ? edge[2 * i + c] : static_cast<int32_t>(rng() << 8) >> 8);
            } else {
                // The sign of -0.0f and the size of 1e30f survive only an untouched copy; the
                // processed path would limit 1e30f to 1e4.
                const float edge[] = {-0.0f, 1e30f, -3.5f, 1.0f};
                block.SetFloat(i, c, i < 2 ? edge[2 * i + c]
                                           : std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng));
            }
        }
    }
}

struct FormatCase {
    uint8_t bits;
    bool interleaved;
};

// Sample size and layout in each combination InitEffect accepts.
const FormatCase kFormats[] = {{16, true}, {16, false}, {24, true}, {24, false}, {32, true}, {32, false}};

std::string Name(const FormatCase& f) {
    return std::to_string(f.bits) + (f.interleaved ? " interleaved" : " planar");
}

TEST(InterfaceFormatPaths, BypassAtFullGainIsBitExact) {
    for (const FormatCase& f : kFormats) {
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(Name(f) + (inPlace ? " in place" : ""));
            InstancePtr instance = MakeInstance(f.bits, f.interleaved);
            ASSERT_TRUE(instance);
            SetBypass(instance.get(), 1);
            Block in(f.bits, f.interleaved, 1024);
            FillRandom(in, 21);
            // Has to be taken before Process, which overwrites the input in the in-place case.
            const Block original(in);
            Block out(f.bits, f.interleaved, 1024);
            Block& target = inPlace ? in : out;
            EXPECT_EQ(Process(in.Arg(), target.Arg(), instance.get(), 1024), EffectOk);
            EXPECT_TRUE(target.SameBytes(original));
            EXPECT_EQ(instance->engine.ringPos, 0);  // engine not advanced
        }
    }
}

TEST(InterfaceFormatPaths, Pcm24ConversionOfExtremes) {
    InstancePtr instance = MakeInstance(24);
    ASSERT_TRUE(instance);
    Block in(24, true, 2);
    in.SetRaw(0, 0, 0x7FFFFF);
    in.SetRaw(0, 1, -0x800000);
    in.SetRaw(1, 0, 1);
    in.SetRaw(1, 1, -1);
    Process(in.Arg(), in.Arg(), instance.get(), 2);
    // Both signs are divided by 2^23, so only the negative extreme reaches full scale. A 24-bit
    // integer fits a float exactly, which allows comparison without a tolerance.
    EXPECT_EQ(instance->inputChannels[0][0], 8388607.0f * 0x1p-23f);
    EXPECT_EQ(instance->inputChannels[1][0], -1.0f);
    EXPECT_EQ(instance->inputChannels[0][1], 0x1p-23f);
    EXPECT_EQ(instance->inputChannels[1][1], -0x1p-23f);
}

// The integer paths must write exactly trunc(m * y) of the engine output y
// that a float instance fed the same converted samples produces.
TEST(InterfaceFormatPaths, IntegerProcessedOutputIsTruncatedScaledEngineOutput) {
    for (uint8_t bits : {16, 24}) {
        SCOPED_TRACE(int(bits));
        InstancePtr instance = MakeInstance(bits);
        InstancePtr reference = MakeInstance(32);
        const int32_t n = 1024;
        Block in(bits, true, n);
        Block refIn(32, true, n);
        std::mt19937 rng(31);
        for (int32_t i = 0; i < n; ++i) {
            for (int c = 0; c < 2; ++c) {
                const float phase = 0.03f * i + c;
                if (bits == 16) {
                    // Peaks near 0.61 of full scale here and 0.60 in the 24-bit case, because the
                    // expected values below are computed without saturation.
                    const int32_t s = static_cast<int32_t>(20000.0f * std::sin(phase));
                    in.SetRaw(i, c, s);
                    refIn.SetFloat(i, c, static_cast<float>(s) * kPcm16Scale);
                } else {
                    const int32_t s = static_cast<int32_t>(5000000.0f * std::sin(phase));
                    in.SetRaw(i, c, s);
                    refIn.SetFloat(i, c, static_cast<float>(s) * 0x1p-23f);
                }
            }
        }
        bool sawSignal = false;
        for (int round = 0; round < 4; ++round) {
            Process(in.Arg(), in.Arg(), instance.get(), n);
            Process(refIn.Arg(), refIn.Arg(), reference.get(), n);
            for (int32_t i = 0; i < n; ++i) {
                for (int c = 0; c < 2; ++c) {
                    const float y = refIn.Float(i, c);
                    // The 24-bit result is truncated to 32 bits first and then shifted, which
                    // rounds negative values down: for y = -0.1f the product is -214748368, and
                    // the shift gives -838861, not -838860.
                    const int32_t expected =
                        bits == 16 ? static_cast<int32_t>(32767.0f * y)
                                   : static_cast<int32_t>(2147483648.0f * y) >> 8;
                    ASSERT_EQ(in.Raw(i, c), expected) << "round " << round << " frame " << i;
                    // Guards against a run in which both instances stay silent and the comparison
                    // proves nothing.
                    sawSignal |= expected != 0;
                }
            }
            // Feed the next round fresh input again.
            for (int32_t i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c) {
                    // The phase continues where the previous round ended, so the engine sees one
                    // unbroken sine and no jump at the block edge.
                    const float phase = 0.03f * (i + (round + 1) * n) + c;
                    const float amp = bits == 16 ? 20000.0f : 5000000.0f;
                    const int32_t s = static_cast<int32_t>(amp * std::sin(phase));
                    in.SetRaw(i, c, s);
                    refIn.SetFloat(i, c, static_cast<float>(s) * (bits == 16 ? kPcm16Scale : 0x1p-23f));
                }
        }
        EXPECT_TRUE(sawSignal);
    }
}

// Fade time 600 ms at 48 kHz: down in 14401 frames, mode switch and engine
// reset on that (silent) frame, up again in another 14401 frames.
TEST(InterfaceGainRamp, CrossFadeTiming) {
    InstancePtr instance = MakeInstance(32);
    ASSERT_TRUE(instance);
    // The first call switches at once and leaves the gain at 1, so the fade requested next starts
    // from full level.
    SetBypass(instance.get(), 1);
    SetBypass(instance.get(), CrossFadeFlag);  // back to processed, faded
    float frame[2];
    int32_t downFrames = 0;
    while (instance->bypass == 1 && downFrames < 20000) {
        frame[0] = frame[1] = 0.75f;
        Process(frame, frame, instance.get(), 1);
        ++downFrames;
        // Until the mode switches, the output must stay above zero; silence is allowed only on the
        // switching frame itself.
        if (instance->bypass == 1) ASSERT_GT(frame[0], 0.0f) << downFrames;
    }
    EXPECT_EQ(downFrames, 14401);
    EXPECT_EQ(frame[0], 0.0f);
    EXPECT_EQ(instance->fadeGain, 0.0f);
    // The ramp has already turned upwards on the frame that reached zero, so no second call is
    // needed to bring the sound back.
    EXPECT_GT(instance->fadeRate, 0.0f);
    EXPECT_EQ(instance->engine.ringPos, 0);  // reset at the lowest point

    int32_t upFrames = 0;
    while (instance->fadeRate != 0.0f && upFrames < 20000) {
        frame[0] = frame[1] = 0.75f;
        Process(frame, frame, instance.get(), 1);
        ++upFrames;
        if (instance->fadeRate != 0.0f) ASSERT_LE(instance->fadeGain, 1.0f);
    }
    EXPECT_EQ(upFrames, 14401);
    EXPECT_EQ(instance->fadeGain, 1.0f);
    // The position runs from 1 to 512 and wraps on the sample after a full hop. 14400 % 512 is 64,
    // so 65 is expected.
    EXPECT_EQ(instance->engine.ringPos, (14401 - 1) % 512 + 1);  // 14401 samples since the reset
}

// A float of -0.0 counts as silent, since it compares equal to zero, while a NaN counts as sound.
bool BlockSilent(Block& block) {
    for (int32_t i = 0; i < block.frames; ++i)
        for (int c = 0; c < 2; ++c) {
            if (block.bits == 32 ? block.Float(i, c) != 0.0f : block.Raw(i, c) != 0) return false;
        }
    return true;
}

// The offset c in the phase matters for blocks of one frame: channel 0 starts at sin(0) = 0, but
// channel 1 gets 0.5 * sin(1), about 0.42, so there is always something to hear or to silence.
void FillLevel(Block& block) {
    for (int32_t i = 0; i < block.frames; ++i)
        for (int c = 0; c < 2; ++c) {
            const float v = 0.5f * std::sin(0.02f * i + c);
            if (block.bits == 16) block.SetRaw(i, c, static_cast<int32_t>(v * 32767.0f));
            else if (block.bits == 24) block.SetRaw(i, c, static_cast<int32_t>(v * 8388607.0f));
            else block.SetFloat(i, c, v);
        }
}

// Disable(0.5) at 48 kHz: silent from frame 24002 on, in every format and
// mode, until a cross-fade brings the output back.
TEST(InterfaceGainRamp, DisableSilencesFromFrame24002UntilCrossFade) {
    for (const FormatCase& f : kFormats) {
        for (int32_t bypass : {0, 1}) {
            SCOPED_TRACE(Name(f) + (bypass ? " bypass" : " processed"));
            InstancePtr instance = MakeInstance(f.bits, f.interleaved);
            ASSERT_TRUE(instance);
            SetBypass(instance.get(), bypass);
            EXPECT_EQ(Disable(instance.get(), 0.5f), EffectOk);
            Block block(f.bits, f.interleaved, 1);
            bool heardBefore = false;
            // Half a second is 24000 frames, and the gain is still above zero after 24001. Single
            // frames place the end of the ramp exactly.
            for (int32_t i = 1; i <= 24001; ++i) {
                FillLevel(block);
                Process(block.Arg(), block.Arg(), instance.get(), 1);
                heardBefore |= !BlockSilent(block);
            }
            EXPECT_TRUE(heardBefore);
            // Checked on the gain itself, because a level this low can turn integer samples into 0
            // before the ramp has ended.
            EXPECT_GT(instance->fadeGain, 0.0f);
            Block big(f.bits, f.interleaved, 1000);
            for (int k = 0; k < 6; ++k) {
                FillLevel(big);
                Process(big.Arg(), big.Arg(), instance.get(), 1000);
                ASSERT_TRUE(BlockSilent(big)) << "block " << k;
            }
            // Asks for the mode that is already set. The cross-fade must still lift the gain from
            // zero and end the silence.
            SetBypass(instance.get(), CrossFadeFlag | bypass);
            bool heardAfter = false;
            // Up to 40000 frames, more than the 28800 of a whole 600 ms fade, so a slow return is
            // not mistaken for none.
            for (int k = 0; k < 40 && !heardAfter; ++k) {
                FillLevel(big);
                Process(big.Arg(), big.Arg(), instance.get(), 1000);
                heardAfter = !BlockSilent(big);
            }
            EXPECT_TRUE(heardAfter);
        }
    }
}

// A NaN or zero of either sign fades out at once instead of leaving NaN (or,
// for -0, an upward ramp) in the gain.
TEST(InterfaceGainRamp, DegenerateDisableDurationsFadeAtOnce) {
    for (float seconds : {NAN, 0.0f, -0.0f}) {
        SCOPED_TRACE(seconds);
        InstancePtr instance = MakeInstance(32);
        ASSERT_TRUE(instance);
        // In bypass a gain of 1 would return 0.5, so the zeros below come from the gain and not
        // from an engine that has no output yet.
        SetBypass(instance.get(), 1);
        EXPECT_EQ(Disable(instance.get(), seconds), EffectOk);
        float frame[2] = {0.5f, 0.5f};
        Process(frame, frame, instance.get(), 1);
        EXPECT_EQ(instance->fadeGain, 0.0f);
        EXPECT_EQ(instance->fadeRate, 0.0f);
        EXPECT_EQ(frame[0], 0.0f);
        EXPECT_EQ(frame[1], 0.0f);
    }
}

TEST(InterfaceProcess, ZeroFramesChangeNothing) {
    for (const FormatCase& f : kFormats) {
        SCOPED_TRACE(Name(f));
        InstancePtr instance = MakeInstance(f.bits, f.interleaved);
        ASSERT_TRUE(instance);
        SetBypass(instance.get(), CrossFadeFlag | 1);  // ramp running
        Block block(f.bits, f.interleaved, 4);
        FillRandom(block, 41);
        const Block original(block);
        std::vector<unsigned char> before(sizeof(EffectInstance));
        std::memcpy(before.data(), instance.get(), before.size());
        // Only the low 16 bits of the count are used, and they are zero in all three values. With
        // the ramp running, even one processed frame would change the gain and fail the byte
        // comparison.
        for (int32_t count : {0, 0x10000, 0x7FFF0000}) {
            EXPECT_EQ(Process(block.Arg(), block.Arg(), instance.get(), count), EffectOk);
            EXPECT_TRUE(block.SameBytes(original)) << count;
            EXPECT_EQ(std::memcmp(before.data(), instance.get(), before.size()), 0) << count;
        }
    }
}

// Blocks above 1024 frames go in pieces: same bytes and the same state as
// the host passing the pieces itself, and nothing beyond the block touched.
TEST(InterfaceProcess, LongBlocksMatchTheirPieces) {
    struct LongCase {
        int32_t frameCount;  // as passed
        int32_t frames;      // low 16 bits
    };
    // Covers one frame more than a piece, a length that is no multiple of 1024, the largest 16-bit
    // count, and a count whose high bits must be ignored. The 65535 frames also contain the whole
    // fade with its mode switch.
    const LongCase lengths[] = {{1025, 1025}, {5000, 5000}, {65535, 65535}, {0x10000 + 1500, 1500}};
    for (const FormatCase& f : kFormats) {
        for (const LongCase& len : lengths) {
            SCOPED_TRACE(Name(f) + " " + std::to_string(len.frameCount));
            InstancePtr whole = MakeInstance(f.bits, f.interleaved);
            InstancePtr pieces = MakeInstance(f.bits, f.interleaved);
            SetBypass(whole.get(), CrossFadeFlag | 1);
            SetBypass(pieces.get(), CrossFadeFlag | 1);
            // The extra frame lies beyond the processed length and shows whether Process reads or
            // writes too far.
            Block in(f.bits, f.interleaved, len.frames + 1);
            FillRandom(in, 51);
            if (f.bits == 32)  // keep within the clipper's identity range
                for (int32_t i = 0; i < in.frames; ++i)
                    for (int c = 0; c < 2; ++c) in.SetFloat(i, c, 0.4f * std::sin(0.1f * i + c));
            Block out(f.bits, f.interleaved, len.frames + 1);
            const Block guard(out);
            EXPECT_EQ(Process(in.Arg(), out.Arg(), whole.get(), len.frameCount), EffectOk);

            // Copied only to get the right format and size; the compared frames are overwritten
            // piece by piece below.
            Block expected(in);
            for (int32_t done = 0; done < len.frames; done += 1024) {
                const int32_t n = std::min(1024, len.frames - done);
                // Each piece is a block of its own, so planar data again starts at frame 0 of both
                // channels, as it would from a host.
                Block piece(f.bits, f.interleaved, n);
                for (int32_t i = 0; i < n; ++i)
                    for (int c = 0; c < 2; ++c)
                        std::memcpy(piece.At(i, c), in.At(done + i, c), sheen_test::BytesPerSample(f.bits));
                Process(piece.Arg(), piece.Arg(), pieces.get(), n);
                for (int32_t i = 0; i < n; ++i)
                    for (int c = 0; c < 2; ++c)
                        std::memcpy(expected.At(done + i, c), piece.At(i, c), sheen_test::BytesPerSample(f.bits));
            }
            for (int32_t i = 0; i < len.frames; ++i)
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ(std::memcmp(out.At(i, c), expected.At(i, c), sheen_test::BytesPerSample(f.bits)), 0)
                        << "frame " << i << " channel " << c;
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(std::memcmp(out.At(len.frames, c), const_cast<Block&>(guard).At(len.frames, c),
                                      sheen_test::BytesPerSample(f.bits)), 0);
            // (The engine holds pointers into itself, so compare its buffers.)
            EXPECT_EQ(std::memcmp(whole->engine.ring, pieces->engine.ring, sizeof whole->engine.ring), 0);
            EXPECT_EQ(std::memcmp(whole->engine.snapshot, pieces->engine.snapshot,
                                  sizeof whole->engine.snapshot), 0);
            EXPECT_EQ(whole->engine.ringIndex, pieces->engine.ringIndex);
            EXPECT_EQ(whole->engine.ringPos, pieces->engine.ringPos);
            // Equal gain and mode show that the ramp advances by frames and not by calls, and that
            // a switch inside a long block falls on the same frame.
            EXPECT_EQ(whole->fadeGain, pieces->fadeGain);
            EXPECT_EQ(whole->bypass, pieces->bypass);
        }
    }
}

// Non-finite input becomes 0 and huge input is limited to +-1e4 before the
// engine, so the output equals that of the sanitised stream; in range it is
// untouched. Bypass passes everything through.
TEST(InterfaceFloatInput, NonFiniteAndHugeSamplesAreSanitised) {
    const int32_t n = 4096;
    Block dirty(32, true, n), clean(32, true, n);
    for (int32_t i = 0; i < n; ++i)
        for (int c = 0; c < 2; ++c) {
            const float v = 0.3f * std::sin(0.05f * i + c);
            dirty.SetFloat(i, c, v);
            clean.SetFloat(i, c, v);
        }
    struct Bad {
        float in, sanitised;
    };
    const Bad bad[] = {{NAN, 0.0f}, {INFINITY, 0.0f}, {-INFINITY, 0.0f},
                       {1e30f, 1e4f}, {-1e30f, -1e4f}, {1e4f, 1e4f}, {-20000.0f, -1e4f}};
    // Puts the values at frames 300, 397 and so on up to 882, in alternating channels. The
    // remaining 3213 frames give their effect time to pass through the engine to the output.
    for (int k = 0; k < 7; ++k) {
        dirty.SetFloat(300 + 97 * k, k & 1, bad[k].in);
        clean.SetFloat(300 + 97 * k, k & 1, bad[k].sanitised);
    }
    InstancePtr a = MakeInstance(32), b = MakeInstance(32);
    Process(dirty.Arg(), dirty.Arg(), a.get(), n);
    Process(clean.Arg(), clean.Arg(), b.get(), n);
    EXPECT_TRUE(dirty.SameBytes(clean));
    // Equal bytes alone would also hold if both streams carried the same NaN.
    for (int32_t i = 0; i < n; ++i) ASSERT_TRUE(std::isfinite(dirty.Float(i, 0)) && std::isfinite(dirty.Float(i, 1)));

    InstancePtr bypassed = MakeInstance(32);
    SetBypass(bypassed.get(), 1);
    float frame[2] = {NAN, 1e30f};
    Process(frame, frame, bypassed.get(), 1);
    EXPECT_TRUE(std::isnan(frame[0]));
    EXPECT_EQ(frame[1], 1e30f);
}

// Engine outputs at or beyond full scale saturate instead of wrapping;
// values that fit are unchanged. The output rows of the first ring half are
// seeded so the first samples read them.
TEST(InterfaceIntegerOutput, SaturatesAtFullScale) {
    struct SatCase {
        float ringValue;
        int32_t expected16;
        int32_t expected24;
    };
    // The entries of 5 and -5 test saturation only if the clipped value still exceeds full scale,
    // so that is asserted first.
    const float y5 = sheen::SoftClip(5.0f);  // just above 1.0
    ASSERT_GT(y5, 1.0f);
    // For 0.5 the products are 16383.5, truncated to 16383, and 2^30, which shifts to 0x400000.
    // Saturation is not symmetric: it ends at 32767 but at -32768. A NaN becomes 0.
    const SatCase cases[] = {
        {0.5f, 16383, 0x400000},
        {-0.5f, -16383, -0x400000},
        {1.0f, static_cast<int32_t>(32767.0f * sheen::SoftClip(1.0f)),
         static_cast<int32_t>(2147483648.0f * sheen::SoftClip(1.0f)) >> 8},
        {5.0f, 32767, 0x7FFFFF},
        {-5.0f, -32768, -0x800000},
        {1e6f, 32767, 0x7FFFFF},
        {-1e6f, -32768, -0x800000},
        {1e30f, 32767, 0x7FFFFF},
        {NAN, 0, 0},
    };
    const int count = sizeof cases / sizeof cases[0];
    for (uint8_t bits : {16, 24}) {
        SCOPED_TRACE(int(bits));
        InstancePtr instance = MakeInstance(bits);
        ASSERT_TRUE(instance);
        // A new instance starts at ring position 0, so output frame k reads column k. The nine
        // frames stay well inside the first hop of 512, and no new frame replaces the seeded
        // values.
        for (int k = 0; k < count; ++k) {
            instance->engine.ring[0][2][k] = cases[k].ringValue;
            instance->engine.ring[0][3][k] = cases[k].ringValue;
        }
        Block block(bits, true, count);
        Process(block.Arg(), block.Arg(), instance.get(), count);
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 2; ++c)
                EXPECT_EQ(block.Raw(k, c), bits == 16 ? cases[k].expected16 : cases[k].expected24)
                    << "ring value " << cases[k].ringValue;
    }
}

}  // namespace
