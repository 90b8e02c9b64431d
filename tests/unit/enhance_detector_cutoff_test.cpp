// Cut-off detection, the shared hold/confidence state and the octave-up
// synthesis of the upper band.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"
#include "enhance/cutoff_detector.h"
#include "enhance/enhance.h"
#include "kernels/elementary_math.h"
#include "special_values.h"

namespace sheen {
namespace {

constexpr int kBins = kSpectrumBins;

// Direct inputs of one DetectCutoff call, on a shared detector set of the
// test's own (the library's stays untouched).
class EnhanceDetector : public ::testing::Test {
protected:
    void SetUp() override {
        for (int k = 0; k < kBins; ++k) {
            re[k] = im[k] = 0.0f;
            V[k] = 1e-3f;
        }
        for (int k = 0; k < 514; ++k) synthRe[k] = synthIm[k] = 7.0f;  // stale contents
        UpdateAverage();
        UpdatePower();
    }

    // Envelope 1.0 up to `edge`, `stopLevel` above it.
    void SetBandLimited(int edge, float stopLevel) {
        for (int k = 0; k < kBins; ++k) V[k] = k <= edge ? 1.0f : stopLevel;
        UpdateAverage();
    }
    void UpdateAverage() {
        for (int k = 0; k < kBins; ++k) {
            if (k < 100) {
                E[k] = 1e-5f;
                continue;
            }
            float s = 0.0f;
            for (int i = 0; i < 10; ++i) s = s + V[k - i];
            E[k] = s * 0.1f;
        }
    }
    void UpdatePower() {
        for (int k = 0; k < kBins; ++k) P[k] = re[k] * re[k] + im[k] * im[k] + 1e-5f;
    }
    // Input level sum 10 (L = 800 from a zero history): loud.
    void SetLoudInput() {
        for (int k = 2; k <= 29; k += 3) re[k] = 1.0f;
        UpdatePower();
    }
    void AddPeak(int bin, float amplitude, float phase) {
        re[bin] = amplitude * std::cos(phase);
        im[bin] = amplitude * std::sin(phase);
        UpdatePower();
    }
    // Deterministic pseudo-random spectrum in bins [first, last].
    void AddNoise(int first, int last) {
        uint32_t seed = 12345u;
        for (int k = first; k <= last; ++k) {
            seed = seed * 1664525u + 1013904223u;
            re[k] = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8388608.0f;
            seed = seed * 1664525u + 1013904223u;
            im[k] = static_cast<float>(static_cast<int32_t>(seed >> 8) - (1 << 23)) / 8388608.0f;
        }
        UpdatePower();
    }
    void SetShared(float smoothedCutoff) {
        DetectorShared s = kDetectorInitial;
        s.detectorSmoothedCutoff = smoothedCutoff;
        detector.values = s;
    }
    void Call(int32_t sampleRate = 48000) {
        DetectorChannelMemory memory{cutoffBin, cutoffContrast};
        cut = DetectCutoff(detector, {re, im, E, V, P}, {sampleRate}, memory, {synthRe, synthIm});
        cutoffBin = memory.cutoffBin;
        cutoffContrast = memory.cutoffContrast;
    }
    int NonZeroCount(int first, int last) const {
        int n = 0;
        for (int k = first; k <= last; ++k) n += (synthRe[k] != 0.0f || synthIm[k] != 0.0f);
        return n;
    }
    bool SynthIsZero() const { return NonZeroCount(0, kBins - 1) == 0; }

    SharedDetector detector;
    float re[kBins], im[kBins], E[kBins], V[kBins], P[kBins];
    float synthRe[514], synthIm[514];
    int32_t cut = -1;
    float cutoffBin = 128.0f;
    float cutoffContrast = 0.25f;
    int32_t& holdCount = detector.values.detectorHoldCount;
};

// Edge 340 gives the accepted drop j = 349, w = 329, m = 30 at 48 kHz.
constexpr int kEdge = 340;
constexpr int kDrop = 329;

TEST_F(EnhanceDetector, BandLimitedInputSynthesisesAtFortyEightKilohertz) {
    SetBandLimited(kEdge, 1e-6f);
    SetLoudInput();
    AddNoise(140, 260);
    SetShared(static_cast<float>(kDrop));
    Call();
    EXPECT_EQ(cutoffBin, static_cast<float>(kDrop));
    EXPECT_EQ(cut, kDrop);
    EXPECT_GT(NonZeroCount(0, kBins - 1), 50);
    EXPECT_EQ(detector.values.detectorSmoothedCutoff, static_cast<float>(kDrop));
}

TEST_F(EnhanceDetector, LowSampleRatesNeverScan) {
    for (int32_t rate : {8000, 11025, 16000, 21600}) {
        SetBandLimited(kEdge, 1e-6f);
        SetLoudInput();
        AddNoise(140, 260);
        SetShared(static_cast<float>(kDrop));
        cutoffContrast = 0.25f;
        for (int call = 0; call < 80; ++call) {
            Call(rate);
            ASSERT_TRUE(SynthIsZero()) << rate << " call " << call;
            ASSERT_EQ(cut, 470) << rate;
            ASSERT_EQ(cutoffBin, 470.0f) << rate;
        }
        EXPECT_NEAR(detector.values.detectorSmoothedCutoff, 4700.0f, 1.0f) << rate;
    }
}

// Sample rates whose bin indices would fall outside the arrays are calls
// without a scan: no read outside E/V/P, nothing found, nothing synthesised.
TEST_F(EnhanceDetector, UnusableSampleRatesAreCallsWithoutScan) {
    const int32_t rates[] = {0, -48000, 768000, 2147483647, std::numeric_limits<int32_t>::min(), 1};
    for (int32_t rate : rates) {
        SetBandLimited(kEdge, 1e-6f);
        SetLoudInput();
        AddNoise(140, 260);
        SetShared(static_cast<float>(kDrop));
        holdCount = 40;
        Call(rate);
        EXPECT_TRUE(SynthIsZero()) << rate;
        EXPECT_EQ(cut, 470) << rate;
        EXPECT_EQ(holdCount, 39) << rate;  // not qualifying
        EXPECT_EQ(detector.values.detectorSmoothedCutoff,
                  static_cast<float>(0.8 * kDrop + 940.0))
            << rate;
    }
}

TEST_F(EnhanceDetector, CallWithoutAcceptedDropClearsSynthesisAndReports470) {
    for (float smoothed : {4000.0f, 400000.0f, 329.0f, 0.0f}) {
        SetLoudInput();  // flat envelope: no candidate anywhere
        SetShared(smoothed);
        for (int k = 0; k < 514; ++k) synthRe[k] = synthIm[k] = 7.0f;
        Call();
        EXPECT_TRUE(SynthIsZero()) << smoothed;
        EXPECT_EQ(cut, 470) << smoothed;
        EXPECT_EQ(cutoffBin, 470.0f) << smoothed;
        EXPECT_GE(detector.values.detectorSmoothedCutoff, 940.0f) << smoothed;
    }
}

TEST_F(EnhanceDetector, SmoothedCutoffBelow185Gives470) {
    SetBandLimited(214, 1e-6f);  // drop accepted at j = 223, w = 203
    SetLoudInput();
    AddNoise(140, 260);
    SetShared(0.0f);
    Call();
    EXPECT_EQ(detector.values.detectorSmoothedCutoff, 101.5f);
    EXPECT_EQ(cutoffBin, 470.0f);
    EXPECT_EQ(cut, 470);  // found and quiet: synthesises with A = 470
    EXPECT_FALSE(SynthIsZero());
}

TEST_F(EnhanceDetector, SilenceResetsTheSharedState) {
    SetBandLimited(kEdge, 1e-6f);  // input stays zero: L < 6
    DetectorShared busy{1234, 0.01f, 329.0f, 77, 50.0f, 300, 0};
    detector.values = busy;
    holdCount = 25;
    cutoffContrast = 7.0f;
    Call();
    const DetectorShared after = detector.values;
    EXPECT_EQ(after.detectorSmoothedCutoff, 400000.0f);
    EXPECT_EQ(after.detectorCallCount, 0);
    EXPECT_EQ(after.detectorConfidence, 0);
    EXPECT_EQ(after.detectorInputLevel, 0.0f);
    EXPECT_EQ(after.detectorBestContrast, 0.0f);
    EXPECT_EQ(after.detectorHeldCutoff, 470);
    EXPECT_EQ(holdCount, 0);
    EXPECT_EQ(cutoffContrast, 0.0f);
    EXPECT_EQ(cut, 470);
    EXPECT_TRUE(SynthIsZero());
}

TEST_F(EnhanceDetector, SynthesisingCallReportsAtLeast300AndStaysInBins291To509) {
    struct Case {
        int edge;
        float smoothed;
        int A;
        int cut;
    };
    const Case cases[] = {
        {kEdge, static_cast<float>(kDrop), kDrop, kDrop},
        {290, 279.0f, 279, 300},
        {kEdge, 4000.0f, 470, 470},  // smoothed value still above 470
    };
    for (const Case& c : cases) {
        SetBandLimited(c.edge, 1e-6f);
        SetLoudInput();
        AddNoise(100, 300);
        SetShared(c.smoothed);
        Call();
        EXPECT_EQ(cutoffBin, static_cast<float>(c.A)) << c.edge;
        EXPECT_EQ(cut, c.cut) << c.edge;
        EXPECT_GT(NonZeroCount(291, 509), 20) << c.edge;
        EXPECT_EQ(NonZeroCount(0, 290) + NonZeroCount(510, 511), 0) << c.edge;
    }
}

TEST_F(EnhanceDetector, OctaveCopyDoublesPhaseAndKeepsPeakAmplitude) {
    const float phases[] = {0.3f, 2.0f, -2.5f, -0.4f};  // one per quadrant
    const int bins[] = {170, 190, 210, 230};
    {
        SetBandLimited(kEdge, 1e-6f);
        SetLoudInput();
        for (int n = 0; n < 4; ++n) AddPeak(bins[n], 0.5f, phases[n]);
        SetShared(static_cast<float>(kDrop));
        Call();
        for (int n = 0; n < 4; ++n) {
            const int k = 2 * bins[n];
            const float J = std::sqrt(P[bins[n]]);
            const float angle = 2.0f * phases[n];
            // Centre with the opposite sign, sides with 1 - 0.667 = 0.333 of J.
            EXPECT_NEAR(synthRe[k], -std::cos(angle) * J, 2e-5f) << bins[n];
            EXPECT_NEAR(synthIm[k], -std::sin(angle) * J, 2e-5f) << bins[n];
            for (int sideBin : {k - 1, k + 1}) {
                EXPECT_NEAR(synthRe[sideBin], 0.333f * std::cos(angle) * J, 2e-5f) << bins[n];
                EXPECT_NEAR(synthIm[sideBin], 0.333f * std::sin(angle) * J, 2e-5f) << bins[n];
            }
            EXPECT_EQ(synthRe[k - 2], 0.0f);
            EXPECT_EQ(synthRe[k + 2], 0.0f);
        }
    }
}

// The peaks' trigonometry runs as one batch: each batch path gives the same
// synthesised band, bit for bit, on peaks in every quadrant.
TEST_F(EnhanceDetector, SynthesisIsIdenticalOnEveryBatchPath) {
    SetBandLimited(kEdge, 1e-6f);
    SetLoudInput();
    AddNoise(140, 260);
    float reference[2][514];
    bool haveReference = false;
    const Isa saved = ActiveIsa();
    for (Isa isa : {Isa::Portable, Isa::Avx2, Isa::Neon}) {
        if (!ForceIsa(isa)) continue;
        SetShared(static_cast<float>(kDrop));
        cutoffContrast = 0.25f;
        Call();
        ASSERT_GT(NonZeroCount(0, kBins - 1), 50);
        if (!haveReference) {
            std::copy(synthRe, synthRe + kBins, reference[0]);
            std::copy(synthIm, synthIm + kBins, reference[1]);
            haveReference = true;
            continue;
        }
        for (int k = 0; k < kBins; ++k) {
            EXPECT_EQ(std::bit_cast<uint32_t>(synthRe[k]), std::bit_cast<uint32_t>(reference[0][k])) << k;
            EXPECT_EQ(std::bit_cast<uint32_t>(synthIm[k]), std::bit_cast<uint32_t>(reference[1][k])) << k;
        }
    }
    ForceIsa(saved);
}

// The octave copies peak after peak, each step written out as the plain
// conditional it is: the reference that the batched copies must match.
void ReferenceOctaveCopies(const float* re, const float* im, const float* V, const float* P,
                           int start, int top, float binHz, float side, float* outRe,
                           float* outIm) {
    const auto sum10 = [V](int first) {
        float sum = 0.0f;
        for (int i = first; i < first + 10; ++i) sum = sum + V[i];
        return sum;
    };
    for (int k = 0; k < kBins; ++k) outRe[k] = outIm[k] = 0.0f;
    for (int i = start; i < top; ++i) {
        if (!(P[i] > P[i - 1] && P[i] > P[i + 1])) continue;
        float r = static_cast<float>(static_cast<double>(sum10(i - 5)) /
                                     (static_cast<double>(sum10(i / 2 - 5)) + 1e-5));
        if (r > 1.0f) r = 1.0f;
        float p = CrAtanf(static_cast<float>(static_cast<double>(im[i]) /
                                             (static_cast<double>(re[i]) + 1e-5)));
        if (re[i] < 0.0f) {
            p = static_cast<float>(static_cast<double>(p) + 3.1415926);
        } else if (im[i] < 0.0f) {
            p = static_cast<float>(static_cast<double>(p) + 6.2831852);
        }
        const float q = static_cast<float>(2.0 * static_cast<double>(p));
        const float Cl = re[i - 1] * re[i - 1] + im[i - 1] * im[i - 1];
        const float Cr = re[i + 1] * re[i + 1] + im[i + 1] * im[i + 1];
        const float Cc = re[i] * re[i] + im[i] * im[i];
        const float delta = (Cr - Cl) / (Cc + Cl + Cr);
        const float X = (std::fabs(delta) >= 0.25f ? -1.0f : 1.0f) * r;
        const float t = (static_cast<float>(i) + delta) * 2.0f * binHz / binHz;
        if (!(t >= 1.0f && t < 510.0f)) continue;
        const int k = static_cast<int>(t + 0.5f);
        const float e = t - static_cast<float>(k);
        float sine = 0.0f, cosine = 0.0f;
        CrSinCosf(q, sine, cosine);
        const float a = cosine * X;
        const float b = sine * X;
        const float J = std::sqrt(P[i]);
        float wc = 1.0f - 0.667f * (e * e);
        if (wc < 0.0f) wc = 0.0f;
        wc = wc * J;
        const double below = static_cast<float>(static_cast<double>(e) + 1.0);
        const double above = static_cast<float>(static_cast<double>(e) - 1.0);
        double lower = 1.0 - 0.667 * (below * below);
        if (lower < 0.0) lower = 0.0;
        double upper = 1.0 - 0.667 * (above * above);
        if (upper < 0.0) upper = 0.0;
        const float wl = static_cast<float>(lower * static_cast<double>(J));
        const float wr = static_cast<float>(upper * static_cast<double>(J));
        outRe[k] = -(a * wc);
        outIm[k] = -(b * wc);
        outRe[k - 1] += a * wl * side;
        outIm[k - 1] += b * wl * side;
        outRe[k + 1] += a * wr * side;
        outIm[k + 1] += b * wr * side;
    }
}

// Peak positions delta at the edges of the kernel's steps: where a side
// weight reaches 0 (a fraction of twice the position of +-0.2244, from delta
// near +-0.1122 and -+0.3878) and where the fraction reaches +-0.5 (delta near
// +-0.25). Twice the position is a multiple of 2^-15 here, so the peaks step
// across each edge in steps of 2^-16.
constexpr float kEdgeDeltas[] = {0.112219f, -0.112219f, 0.387781f, -0.387781f, 0.25f, -0.25f};
constexpr float kPositionStep = 0x1p-16f;

// The three bins of a peak: left, centre, right.
struct PeakBins {
    float re[3];
    float im[3];
};

// delta = (Cr - Cl) / (Cc + Cl + Cr) exactly 1/4 (Cl = 1, Cc = 1, Cr = 2),
// just above and just below, and the same to the left: the sign flip of the
// copy at |delta| = 0.25.
const PeakBins kQuarterPeaks[] = {
    {{1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, 1.0f, 0x1.000002p0f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, 1.0f, 0x1.fffffep-1f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
    {{0x1.000002p0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
    {{0x1.fffffep-1f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.0f}},
};

class EnhanceDetectorOctaveCopies : public EnhanceDetector {
protected:
    // A synthesising fixture whose cut-off A gives the examined range; the
    // spectrum, envelope and power of the peak bins are then free.
    void SetRange(int edge, int A) {
        SetBandLimited(edge, 1e-6f);
        SetLoudInput();
        SetShared(static_cast<float>(A));
        const int cut = std::max(A, 300);
        start = static_cast<int>(static_cast<float>(cut - 5) * 0.5f);
        top = std::min(A, 254);
        // The envelope bins that only the copies read (the scan and the
        // contrast read from A up).
        envelopeTop = A - 1;
    }
    // A peak at `bin` with its neighbours as given.
    void PlacePeak(int bin, const PeakBins& peak) {
        for (int side = 0; side < 3; ++side) {
            re[bin - 1 + side] = peak.re[side];
            im[bin - 1 + side] = peak.im[side];
            P[bin - 1 + side] = side == 1 ? 2.0f : 1.0f;
        }
    }
    // A peak at `bin` at about the position delta: no power on the far side,
    // the near neighbour's power chosen for delta.
    void PlacePeak(int bin, float delta) {
        const float neighbour = std::sqrt(std::fabs(delta) / (1.0f - std::fabs(delta)));
        PeakBins peak{{0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f}};
        peak.re[delta < 0.0f ? 0 : 2] = neighbour;
        PlacePeak(bin, peak);
    }
    // Spectrum, envelope and power of the peak bins from special-rich data;
    // the power alternates so that peaks lie two bins apart and their kernels
    // overlap, with peaks at both ends of the range.
    void FillSpecialRich(uint32_t seed) {
        const std::vector<float> data = SpecialRichData(4 * kBins, seed);
        for (int k = start - 2; k <= top + 1; ++k) {
            re[k] = data[k];
            im[k] = data[kBins + k];
            const float special = data[2 * kBins + k];
            const bool ordinary = (k % 7) != 0;
            P[k] = ordinary ? re[k] * re[k] + im[k] * im[k] + ((k - start) % 2 == 0 ? 1.0f : 1e-3f)
                            : special;
        }
        P[start - 1] = P[top] = 0.0f;
        P[start] = P[top - 1] = 4.0f;
        for (int k = 60; k < envelopeTop; ++k) {
            if ((k % 5) == 0) V[k] = data[3 * kBins + k];
        }
    }
    void ExpectBandMatchesReference(const char* what) {
        ASSERT_FALSE(SynthIsZero()) << what;
        float expectedRe[kBins], expectedIm[kBins];
        // The detector's side weight is 1.
        ReferenceOctaveCopies(re, im, V, P, start, top, 46.875f, 1.0f, expectedRe, expectedIm);
        for (int k = 0; k < kBins; ++k) {
            ASSERT_TRUE(SameBitsOrBothNaN(synthRe[k], expectedRe[k]))
                << what << " re bin " << k << ": " << synthRe[k] << " vs " << expectedRe[k];
            ASSERT_TRUE(SameBitsOrBothNaN(synthIm[k], expectedIm[k]))
                << what << " im bin " << k << ": " << synthIm[k] << " vs " << expectedIm[k];
        }
    }
    // Runs the call on every instruction set in turn (its stage set and its
    // batched trigonometry).
    template <typename Fill>
    void CheckEveryPath(const char* what, Fill&& fill) {
        const Isa saved = ActiveIsa();
        for (Isa isa : {Isa::Portable, Isa::Avx2, Isa::Neon}) {
            if (!ForceIsa(isa)) continue;
            fill();
            Call();
            ExpectBandMatchesReference(what);
            if (HasFatalFailure()) {
                ADD_FAILURE() << IsaName(isa);
                break;
            }
        }
        ForceIsa(saved);
    }

    int start = 0;
    int top = 0;
    int envelopeTop = 0;
};

// Ranges: from 162 (A = 329) or 147 (A = 279, cut 300) up to 253, and up to
// A - 1 when A is below 254.
struct RangeCase {
    int edge;
    int A;
};
constexpr RangeCase kRanges[] = {{kEdge, kDrop}, {290, 279}, {240, 229}};

TEST_F(EnhanceDetectorOctaveCopies, SpecialRichPeaksGiveTheStepByStepBand) {
    for (const RangeCase& range : kRanges) {
        for (uint32_t seed = 1; seed <= 12; ++seed) {
            SetRange(range.edge, range.A);
            CheckEveryPath("special-rich", [&] { FillSpecialRich(seed * 7919u + range.A); });
            if (HasFatalFailure()) return;
        }
    }
}

TEST_F(EnhanceDetectorOctaveCopies, PeaksAtTheKernelEdgesGiveTheStepByStepBand) {
    // Each edge position and positions a few steps to either side of it, and
    // the quarter peaks, on peaks three bins apart.
    std::vector<PeakBins> peaks(std::begin(kQuarterPeaks), std::end(kQuarterPeaks));
    std::vector<float> deltas;
    for (float delta : kEdgeDeltas) {
        for (int step = -5; step <= 5; ++step) deltas.push_back(delta + step * kPositionStep);
    }
    for (const RangeCase& range : kRanges) {
        SetRange(range.edge, range.A);
        const size_t total = peaks.size() + deltas.size();
        for (size_t next = 0; next < total;) {
            const size_t first = next;
            CheckEveryPath("edge positions", [&] {
                next = first;
                for (int k = start - 1; k <= top; ++k) {
                    re[k] = im[k] = 0.0f;
                    P[k] = 1.0f;
                }
                for (int bin = start + 1; bin + 1 < top && next < total; bin += 3, ++next) {
                    if (next < peaks.size()) {
                        PlacePeak(bin, peaks[next]);
                    } else {
                        PlacePeak(bin, deltas[next - peaks.size()]);
                    }
                }
            });
            if (HasFatalFailure()) return;
        }
    }
}

// The drop scan's candidate marks on every stage set equal the plain
// comparison, on special-rich envelopes (infinities included, where twice
// the envelope overflows in single precision but not in the comparison's
// double precision).
TEST(EnhanceDetectorDropCandidates, EveryStageSetMarksThePlainComparison) {
    const Isa saved = ActiveIsa();
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        std::vector<float> average = SpecialRichData(kBins, seed);
        std::vector<float> envelope = SpecialRichData(kBins, seed + 100);
        average[300] = std::numeric_limits<float>::infinity();
        envelope[330] = std::numeric_limits<float>::max();
        for (int lowest : {20, 107, 214, 472}) {
            for (Isa path : {Isa::Portable, Isa::Avx2, Isa::Neon}) {
                if (!ForceIsa(path)) continue;
                uint8_t marks[kBins];
                std::fill(marks, marks + kBins, uint8_t{7});
                MarkDropCandidates(average.data(), envelope.data(), lowest, 472, marks);
                for (int j = 0; j < kBins; ++j) {
                    const bool inRange = j >= lowest && j <= 472;
                    const int expected =
                        inRange ? static_cast<double>(average[j]) >
                                      2.0 * static_cast<double>(envelope[j + 30])
                                : 7;
                    ASSERT_EQ(marks[j], expected) << IsaName(path) << " bin " << j;
                }
            }
        }
    }
    ForceIsa(saved);
}

TEST_F(EnhanceDetector, OffCentrePeakMovesAndFlipsItsCopy) {
    SetBandLimited(kEdge, 1e-6f);
    SetLoudInput();
    AddPeak(200, 1.0f, 0.0f);
    re[201] = std::sqrt(0.5f);  // delta = 0.5 / 1.5 = 1/3: sign factor -1
    UpdatePower();
    SetShared(static_cast<float>(kDrop));
    Call();
    // t = 2 * (200 + 1/3) = 400.67: centre in bin 401, same sign as the phase.
    const float J = std::sqrt(P[200]);
    const float e = (200.0f + 1.0f / 3.0f) * 2.0f - 401.0f;
    EXPECT_NEAR(synthRe[401], (1.0f - 0.667f * e * e) * J, 1e-4f);
    EXPECT_EQ(synthRe[400] > 0.0f, false);
}

// Qualifying calls count up the hold; the call that fills it records its
// cut-off and contrast as the best. Every one of them synthesises.
TEST_F(EnhanceDetector, HoldCounterFillsOnQualifyingCalls) {
    SetBandLimited(kEdge, 1e-6f);
    SetLoudInput();
    AddNoise(140, 260);
    SetShared(static_cast<float>(kDrop));
    for (int call = 1; call <= 40; ++call) {
        Call();
        ASSERT_EQ(holdCount, call);
        ASSERT_FALSE(SynthIsZero()) << call;
        ASSERT_EQ(cut, kDrop);
    }
    Call();
    EXPECT_EQ(holdCount, 40);
    EXPECT_FALSE(SynthIsZero());
    EXPECT_EQ(detector.values.detectorHeldCutoff, kDrop);
    EXPECT_EQ(detector.values.detectorBestContrast, cutoffContrast);
}

TEST_F(EnhanceDetector, FullHoldSubstitutesHeldCutoffUnlessContrastIsNearBest) {
    struct Case {
        const char* name;
        float best;
        int expectedA;
        bool bestReplaced;
    };
    // D = 0.05 * 120 + 0.95 * 0.25 = 6.2375.
    const Case cases[] = {
        {"far below best", 1000.0f, 300, false},
        {"within 95 percent", 6.3f, kDrop, true},
        {"above best", 3.0f, kDrop, true},
    };
    for (const Case& c : cases) {
        SetBandLimited(kEdge, 1e-6f);
        SetLoudInput();
        AddNoise(140, 260);
        DetectorShared s = kDetectorInitial;
        s.detectorSmoothedCutoff = static_cast<float>(kDrop);
        s.detectorBestContrast = c.best;
        s.detectorHeldCutoff = 300;
        detector.values = s;
        holdCount = 40;
        cutoffContrast = 0.25f;
        Call();
        const DetectorShared after = detector.values;
        EXPECT_EQ(holdCount, 40) << c.name;
        EXPECT_EQ(cutoffBin, static_cast<float>(c.expectedA)) << c.name;
        EXPECT_EQ(cut, std::max(c.expectedA, 300)) << c.name;
        EXPECT_FALSE(SynthIsZero()) << c.name;
        EXPECT_EQ(after.detectorBestContrast, c.bestReplaced ? cutoffContrast : c.best) << c.name;
        EXPECT_EQ(after.detectorHeldCutoff, c.bestReplaced ? kDrop : 300) << c.name;
    }
}

// Upper band with content above 6.4e-4: the drop is found but h = 0.
class EnhanceDetectorNotQuiet : public EnhanceDetector {
protected:
    void SetFixture(bool rejectedHigherCandidate) {
        if (rejectedHigherCandidate) {
            // Quiet above the accepted drop, but a single-bin dip at 460 in a
            // loud top band makes j = 430 a candidate that is not accepted.
            SetBandLimited(kEdge, 1e-6f);
            for (int k = 420; k < kBins; ++k) V[k] = k == 460 ? 1e-6f : 1e-2f;
            UpdateAverage();
        } else {
            SetBandLimited(kEdge, 1e-2f);  // the accepted candidate itself
        }
        SetLoudInput();
        AddNoise(140, 260);
        SetShared(static_cast<float>(kDrop));
    }
};

TEST_F(EnhanceDetectorNotQuiet, DropIsFoundButNotSynthesised) {
    for (bool higher : {false, true}) {
        SetFixture(higher);
        Call();
        EXPECT_TRUE(SynthIsZero()) << higher;
        EXPECT_EQ(cut, kDrop) << higher;
        EXPECT_EQ(detector.values.detectorSmoothedCutoff, static_cast<float>(kDrop)) << higher;
        EXPECT_EQ(holdCount, 0) << higher;  // not qualifying
    }
}

TEST_F(EnhanceDetectorNotQuiet, ConfidenceOverflowSetsQuietBack) {
    for (bool higher : {false, true}) {
        SetFixture(higher);
        DetectorShared s = detector.values;
        s.detectorConfidence = 150;
        detector.values = s;
        cutoffBin = static_cast<float>(kDrop);  // stable cut-off
        cutoffContrast = 30.0f;                 // D > 20
        Call();
        EXPECT_FALSE(SynthIsZero()) << higher;
        EXPECT_EQ(detector.values.detectorConfidence, 150) << higher;
        EXPECT_EQ(cut, kDrop) << higher;
    }
}

TEST_F(EnhanceDetector, InputLevelBlendsWithPreviousCaller) {
    SetLoudInput();  // sum 10
    DetectorShared s = kDetectorInitial;
    s.detectorInputLevel = 5.0f;
    detector.values = s;
    Call();
    EXPECT_EQ(detector.values.detectorInputLevel, static_cast<float>(0.2 * 5.0 + 0.8 * 10.0));
    EXPECT_EQ(detector.values.detectorCallCount, 1);
}

}  // namespace
}  // namespace sheen
