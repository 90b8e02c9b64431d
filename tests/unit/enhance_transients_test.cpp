/*
 * Checks a stage that picks sudden onsets out of a spectrum and copies them to the output. Bins up
 * to a cut are examined: a loud bin with more than four times its power of two frames back marks
 * itself and the next bin and counts up, while a steady loud bin counts down. A net count above 15
 * makes a transient frame, which outputs the marked bins; otherwise just a fading remainder
 * appears in marked bins below 5. Its strength, lowState, is set in transient frames by the last
 * loud bin and carries over between runs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "enhance/enhance.h"

namespace {

using sheen::kBinCount;
using sheen::kSpectrumBins;

constexpr float kUntouched = 7.0f;

// One channel's inputs and outputs of the transient stage. Every bin starts
// quiet (power 1 against a floor of 1); helpers make single bins loud.
struct TransientFixture {
    std::vector<float> re = std::vector<float>(kSpectrumBins);
    std::vector<float> im = std::vector<float>(kSpectrumBins);
    // Not cleared before a run, so the stage itself has to write the zeros in the lower bins.
    std::vector<float> outRe = std::vector<float>(kSpectrumBins, kUntouched);
    std::vector<float> outIm = std::vector<float>(kSpectrumBins, kUntouched);
    // Old content in the work rows and the mask must not leak into the result.
    std::vector<float> workRe = std::vector<float>(514, 3.0f);
    std::vector<float> workIm = std::vector<float>(514, 3.0f);
    std::vector<float> power = std::vector<float>(kBinCount, 1.0f);
    std::vector<float> pastMagnitude = std::vector<float>(kBinCount, 1.0f);
    std::vector<float> floor = std::vector<float>(kBinCount, 1.0f);
    std::vector<float> mask = std::vector<float>(kBinCount, 5.0f);
    float cut = 255.0f;
    float lowState = 1.5f;

    TransientFixture() {
        for (int k = 0; k < kSpectrumBins; ++k) {
            re[k] = 1.0f + 0.01f * static_cast<float>(k);
            im[k] = -0.5f + 0.003f * static_cast<float>(k);
        }
    }

    // Loud bin whose power ratio to two frames back is power / pastMagnitude².
    void MakeLoud(int bin, float binPower, float binPastMagnitude) {
        // Far under the power, so the bin counts as loud. The history is a magnitude and gets
        // squared: 0.25 against power 1 is 1 / 0.0625 = 16.
        floor[bin] = 1e-4f;
        power[bin] = binPower;
        pastMagnitude[bin] = binPastMagnitude;
    }
    void MakeOnset(int bin) { MakeLoud(bin, 1.0f, 0.25f); }   // ratio 16
    void MakeSteady(int bin) { MakeLoud(bin, 1.0f, 1.0f); }   // ratio 1

    void Run(float g = 1.0f) {
        const sheen::TransientRows rows{re.data(),     im.data(),   outRe.data(),
                                        outIm.data(),  workRe.data(), workIm.data(),
                                        power.data(),  pastMagnitude.data(), floor.data(),
                                        mask.data(),   &lowState};
        sheen::ExtractTransients(rows, sheen::TransientSettings{cut, 50.0f, g, 1.5f, kBinCount});
    }

    void ExpectUpperBinsUntouched() const {
        for (int k = kBinCount; k < kSpectrumBins; ++k) {
            ASSERT_EQ(outRe[k], kUntouched) << k;
            ASSERT_EQ(outIm[k], kUntouched) << k;
        }
    }
};

// Gain of a marked bin in a transient frame with transientGain 50 and g = 1.
float MarkedGain(int k) {
    // The base is 50 * 0.01 * 1 = 0.5; the two lowest bins get 0.1 more, bins from 141 on 0.2
    // more.
    if (k < 2) return 0.6f;
    if (k >= 141) return 0.7f;
    return 0.5f;
}

TEST(EnhanceTransients, NoLoudBinGivesSilenceAndDecaysLowState) {
    TransientFixture f;
    f.Run();
    for (int k = 0; k < kBinCount; ++k) {
        ASSERT_EQ(f.mask[k], 0.0f) << k;
        ASSERT_EQ(f.outRe[k], 0.0f) << k;
        ASSERT_EQ(f.outIm[k], 0.0f) << k;
    }
    f.ExpectUpperBinsUntouched();
    // The product is formed in double and rounded once to float, which the exact comparison relies
    // on.
    EXPECT_EQ(f.lowState, static_cast<float>(0.9 * 1.5));
}

TEST(EnhanceTransients, LowStateReachesZeroInSeventiethQuietFrame) {
    TransientFixture f;
    for (int frame = 1; frame <= 69; ++frame) {
        f.Run();
        ASSERT_GT(f.lowState, 0.0f) << "frame " << frame;
    }
    // After 69 frames 1.5 * 0.9^69 is about 0.00104. The next step would give 0.00094, below
    // 0.001, and becomes 0.
    EXPECT_GT(static_cast<double>(f.lowState), 0.001);
    f.Run();
    EXPECT_EQ(f.lowState, 0.0f);
}

TEST(EnhanceTransients, QuietFrameOutputsDecayingRemainderInMarkedLowBinsOnly) {
    TransientFixture f;
    f.lowState = 1.0f;
    f.MakeOnset(0);   // marks 0 and 1
    f.MakeOnset(3);   // marks 3 and 4
    f.MakeOnset(20);  // marked, but above the low bins
    f.Run();

    const float l = static_cast<float>(0.9 * 1.0);
    EXPECT_EQ(f.lowState, l);
    for (int k = 0; k < kBinCount; ++k) {
        const bool markedLow = k == 0 || k == 1 || k == 3 || k == 4;
        const bool marked = markedLow || k == 20 || k == 21;
        ASSERT_EQ(f.mask[k], marked ? 1.0f : 0.0f) << k;
        const float gain = k < 2 ? 0.6f : 0.5f;
        // Three onsets are too few for a transient frame, so the low marked bins get just the
        // remainder: bin 0 gives 0.6 * (0.9 * 1.0) = 0.54.
        ASSERT_EQ(f.outRe[k], markedLow ? gain * (l * f.re[k]) : 0.0f) << k;
        ASSERT_EQ(f.outIm[k], markedLow ? gain * (l * f.im[k]) : 0.0f) << k;
    }
    f.ExpectUpperBinsUntouched();
}

// Nineteen onsets, then one last loud bin at 200 whose ratio sets l.
TEST(EnhanceTransients, TransientFrameCopiesMarkedBinsWithBandGains) {
    struct Case {
        const char* name;
        float lastPower;
        float lastPastMagnitude;
        bool lastIsOnset;
        float expectedLowGain;
    };
    const Case cases[] = {
        {"strong last onset keeps full low gain", 1.0f, 0.25f, true, 1.5f},
        {"ratio 8 scales low gain to 1", 2.0f, 0.5f, true, 1.0f},
        {"ratio exactly 4 is no onset and gives 0", 1.0f, 0.5f, false, 0.0f},
        {"steady last bin gives 0", 1.0f, 1.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransientFixture f;
        // Sixteen onsets at even bins mark 0 to 31 without a gap; 140, 150 and 152 make nineteen.
        // Even if bin 200 counts down, 18 remain, enough for a transient frame.
        for (int bin = 0; bin <= 30; bin += 2) f.MakeOnset(bin);
        f.MakeOnset(140);  // marks 140 and 141, either side of the high-band edge
        f.MakeOnset(150);
        f.MakeOnset(152);
        // Must stay the highest loud bin, since the last one examined decides lowState.
        f.MakeLoud(200, c.lastPower, c.lastPastMagnitude);
        f.Run();

        EXPECT_EQ(f.lowState, c.expectedLowGain);
        for (int k = 0; k < kBinCount; ++k) {
            const bool marked = k <= 31 || k == 140 || k == 141 || (k >= 150 && k <= 153) ||
                                (c.lastIsOnset && (k == 200 || k == 201));
            ASSERT_EQ(f.mask[k], marked ? 1.0f : 0.0f) << k;
            float expectedRe = 0.0f;
            float expectedIm = 0.0f;
            if (marked) {
                float workRe = f.re[k];
                float workIm = f.im[k];
                if (k < 5) {
                    // The low part comes on top of the copy: with a low gain of 1.5, bin 0 gives
                    // 0.6 * (1.0 + 1.5 * 1.0) = 1.5.
                    workRe = workRe + c.expectedLowGain * f.re[k];
                    workIm = workIm + c.expectedLowGain * f.im[k];
                }
                expectedRe = MarkedGain(k) * workRe;
                expectedIm = MarkedGain(k) * workIm;
            }
            ASSERT_EQ(f.outRe[k], expectedRe) << k;
            ASSERT_EQ(f.outIm[k], expectedIm) << k;
        }
        f.ExpectUpperBinsUntouched();
    }
}

TEST(EnhanceTransients, GainFollowsEffectLevel) {
    TransientFixture f;
    for (int bin = 40; bin < 80; bin += 2) f.MakeOnset(bin);
    f.Run(0.5f);
    // Half the level halves the base gain to 0.25.
    const float tg = static_cast<float>(50.0 * 0.01 * 0.5);
    EXPECT_EQ(f.outRe[40], tg * f.re[40]);
    EXPECT_EQ(f.outIm[41], tg * f.im[41]);
    EXPECT_EQ(f.outRe[39], 0.0f);
}

TEST(EnhanceTransients, BinsAboveCutAreNotExamined) {
    TransientFixture f;
    // The cut is inclusive: 185 is examined, 190 is not.
    f.cut = 185.0f;
    f.MakeOnset(185);
    f.MakeOnset(190);
    f.Run();
    EXPECT_EQ(f.mask[185], 1.0f);
    EXPECT_EQ(f.mask[186], 1.0f);  // marked through its lower neighbour
    EXPECT_EQ(f.mask[190], 0.0f);
    EXPECT_EQ(f.mask[191], 0.0f);
}

TEST(EnhanceTransients, TopBinMarksNoNeighbourOutsideTheMask) {
    TransientFixture f;
    // One extra element behind the last bin; marking the upper neighbour of the top bin would
    // overwrite the 9.
    f.mask.resize(kBinCount + 1, 9.0f);
    f.MakeOnset(kBinCount - 1);
    f.Run();
    EXPECT_EQ(f.mask[kBinCount - 1], 1.0f);
    EXPECT_EQ(f.mask[kBinCount], 9.0f);
}

TEST(EnhanceTransients, TransientFrameNeedsMoreThanFifteenNetOnsets) {
    struct Case {
        int onsets;
        int steadyLoudBins;
        bool transient;
    };
    // A steady loud bin takes one off the count: 17 - 2 = 15 is not enough, 18 - 2 = 16 is.
    const Case cases[] = {{15, 0, false}, {16, 0, true}, {17, 2, false}, {18, 2, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.onsets << " onsets, " << c.steadyLoudBins
                                        << " steady loud bins");
        TransientFixture f;
        // Onsets two bins apart keep their marks from overlapping, and the highest, 54, stays
        // clear of the steady bins from 100 on.
        for (int i = 0; i < c.onsets; ++i) f.MakeOnset(20 + 2 * i);
        for (int i = 0; i < c.steadyLoudBins; ++i) f.MakeSteady(100 + i);
        f.Run();
        // Bin 20 is marked either way; only a transient frame copies it.
        EXPECT_EQ(f.mask[20], 1.0f);
        EXPECT_EQ(f.outRe[20], c.transient ? 0.5f * f.re[20] : 0.0f);
    }
}

}  // namespace
