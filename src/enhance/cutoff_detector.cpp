// Band-limit detection and upper-band synthesis. Looks for a steep drop of the
// power envelope in the upper spectrum, keeps shared hold and confidence
// counters that decide when a detection is trusted, and then copies every
// power peak below the limit one octave up into the synthesised band.
//
// A call runs in three parts. Before the lock: the values that follow from
// the settings, the input sum and the drop scan, which read only this
// channel's arrays. Under the shared detector's lock: everything that reads
// or writes the shared values, up to the decision. After it: the peak
// synthesis, which works on this channel's arrays and the decision alone, so
// other instances do not wait for its trigonometry.
#include "enhance/cutoff_detector.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "enhance/enhance_stages.h"
#include "kernels/elementary_math.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

constexpr int kScanTop = 472;        // highest candidate bin of the drop scan
constexpr int kScanBelow = 20;       // bins below a candidate that the scan reads
constexpr int kDefaultCutoff = 470;  // cut-off assumed without a trusted detection
constexpr int kLowestCutoff = 185;   // smoothed cut-offs below this mean the default
constexpr int32_t kHoldFull = 40;
constexpr int32_t kConfidenceFull = 150;

float SumRange(const float* values, int first, int last) {
    float sum = 0.0f;
    for (int i = first; i <= last; ++i) sum = sum + values[i];
    return sum;
}

// Values of a call that follow from its settings alone.
struct CallBins {
    float binHz = 0.0f;  // width of one bin in Hz
    int bin10k = 0;      // the bins of 10 kHz and 19 kHz
    int bin19k = 0;
    bool scanPossible = false;
};

// Weight of the side bins of each octave copy: |0.01 × shift - 1| of a zero
// high-band shift.
constexpr float kSideWeight = 1.0f;

CallBins DeriveCallBins(const DetectorSettings& settings) {
    CallBins bins;
    bins.binHz = static_cast<float>(static_cast<double>(settings.sampleRate) * 0.0009765625);
    // A sample rate of 0 or below, or one so high that the scan would read
    // below bin 0, is a call without a scan.
    if (bins.binHz > 0.0f) {
        bins.bin10k = static_cast<int>(10000.0f / bins.binHz);
        bins.bin19k = static_cast<int>(19000.0f / bins.binHz);
        bins.scanPossible = bins.bin10k < kScanTop && bins.bin10k + 1 - kScanBelow >= 0;
    }
    return bins;
}

// Ten real parts, every third bin from 2 to 29, in this order.
float InputSum(const float* re) {
    float sum = 0.0f;
    for (int i = 2; i <= 29; i += 3) sum = sum + std::fabs(re[i]);
    return sum;
}

struct DropScan {
    bool found = false;
    bool quiet = true;  // the region above the drop is nearly empty
    int drop = 0;       // the bin the smoothed cut-off moves towards
    int contrastSpan = 10;
};

// One candidate j: accepted where the 20 bins below it hold five times the
// power of the 20 bins from 11 above; anything but a nearly empty region
// above it clears the quiet flag.
void ExamineCandidate(const float* envelopeAverage, const float* envelope, int j,
                      DropScan& scan) {
    const float above = SumRange(envelope, j + kDropAboveFirst, j + kDropAboveLast);
    const float below = SumRange(envelope, j - 20, j - 1);
    for (int i = j + kDropAboveFirst; i <= j + kDropAboveLast; ++i) {
        if (envelope[i] > 6.4e-4f) scan.quiet = false;
    }
    if (0.2 * static_cast<double>(below) > static_cast<double>(above)) {
        scan.found = true;
        if (static_cast<double>(envelopeAverage[j - 20]) >
            30.0 * static_cast<double>(envelopeAverage[j + 10])) {
            scan.drop = j - 20;
            scan.contrastSpan = 30;
        } else {
            scan.drop = j - 10;
            scan.contrastSpan = 10;
        }
    } else {
        scan.quiet = false;
    }
}

// The highest steep drop, scanning downwards from bin 472 to the bin above
// 10 kHz and stopping at the first accepted candidate. The scan's loudness
// gate (the blended input level above 6) needs the shared level, so it is
// applied under the lock: without it no bin is a candidate and the scan is the
// default DropScan.
DropScan ScanForDrop(const DetectorChannelInput& input, const CallBins& bins) {
    DropScan scan;
    if (!bins.scanPossible) return scan;
    // Whether bins are candidates follows the music: marked all at once, then
    // visited from the top eight at a time rather than tested one by one.
    const int lowest = bins.bin10k + 1;
    uint8_t candidates[kScanTop + 1];
    MarkDropCandidates(input.envelopeAverage, input.powerEnvelope, lowest, kScanTop, candidates);
    for (int j = kScanTop; j >= lowest && !scan.found; --j) {
        // Eight bins without a candidate are skipped at once.
        if (j - 7 >= lowest) {
            uint64_t block;
            std::memcpy(&block, candidates + j - 7, sizeof block);
            if (block == 0) {
                j -= 7;
                continue;
            }
        }
        if (candidates[j] != 0) {
            ExamineCandidate(input.envelopeAverage, input.powerEnvelope, j, scan);
        }
    }
    return scan;
}

// What the locked part decides for the synthesis.
struct Decision {
    bool synthesize = false;
    int peakStart = 0;  // peaks in [peakStart, peakTop) are copied
    int peakTop = 0;
    int32_t cut = 0;
};

// ---- steps under the lock: each reads and writes the shared values ---------

// The calling channel's sum blended with the previous caller's level;
// returns the loudness, 100 times the blend.
float BlendInputLevel(DetectorShared& shared, float inputSum) {
    shared.detectorInputLevel =
        static_cast<float>(0.2 * static_cast<double>(shared.detectorInputLevel) +
                           0.8 * static_cast<double>(inputSum));
    return 100.0f * shared.detectorInputLevel;
}

// Moves the smoothed cut-off and returns the cut-off bin, always in
// [185, 470].
int SmoothCutoff(DetectorShared& shared, const DropScan& scan) {
    if (scan.found) {
        shared.detectorSmoothedCutoff =
            static_cast<float>(0.5 * static_cast<double>(scan.drop) +
                               0.5 * static_cast<double>(shared.detectorSmoothedCutoff));
    } else {
        shared.detectorSmoothedCutoff = static_cast<float>(
            0.8 * static_cast<double>(shared.detectorSmoothedCutoff) + 940.0);
    }
    const float smoothed = shared.detectorSmoothedCutoff;
    // Written so that a NaN also falls back to the default rather than
    // reaching the integer conversion.
    if (!(smoothed <= static_cast<float>(kDefaultCutoff) &&
          smoothed >= static_cast<float>(kLowestCutoff))) {
        return kDefaultCutoff;
    }
    return static_cast<int>(smoothed);
}

// Contrast across the cut-off, smoothed with the channel's previous one.
float SmoothContrast(const float* envelope, int cutoff, int contrastSpan, float previous) {
    const float contrast =
        20.0f * CrLog10f(envelope[cutoff]) - 20.0f * CrLog10f(envelope[cutoff + contrastSpan]);
    return static_cast<float>(0.05 * static_cast<double>(contrast) +
                              0.95 * static_cast<double>(previous));
}

// The hold counter counts qualifying calls of all callers; the confidence
// counter counts strong, stable cut-offs among the others. Returns the new
// hold count (not yet stored).
int32_t CountQualifyingCalls(DetectorShared& shared, bool qualifying, float contrast,
                             bool cutoffUnchanged) {
    int32_t hold = shared.detectorHoldCount;
    if (qualifying) return hold + 1;
    hold = hold - 1;
    if (hold < 0) hold = 0;
    if (contrast > 20.0f && cutoffUnchanged) {
        shared.detectorConfidence += 1;
    } else {
        shared.detectorConfidence -= 1;
        if (shared.detectorConfidence < 0) shared.detectorConfidence = 0;
    }
    return hold;
}

// A full hold keeps the best contrast's cut-off unless this one comes close;
// a full confidence counter trusts the call on its own: returns whether it
// overrides the scan's quiet flag.
bool HoldOrSubstitute(DetectorShared& shared, int32_t& hold, float contrast, int& cutoff) {
    if (hold > kHoldFull) {
        hold = kHoldFull;
        const float best = shared.detectorBestContrast;
        if (contrast > best || 0.05f * best > best - contrast) {
            shared.detectorBestContrast = contrast;
            shared.detectorHeldCutoff = cutoff;
        } else {
            cutoff = shared.detectorHeldCutoff;
            if (!(cutoff >= kLowestCutoff && cutoff <= kDefaultCutoff)) cutoff = kDefaultCutoff;
        }
        return false;
    }
    if (shared.detectorConfidence > kConfidenceFull) {
        shared.detectorConfidence = kConfidenceFull;
        return true;
    }
    return false;
}

// A silent call that does not synthesise resets the shared values for
// every caller.
void ResetAfterSilence(DetectorShared& shared) {
    shared.detectorSmoothedCutoff = kSmoothedCutoffAfterSilence;
    shared.detectorCallCount = 0;
    shared.detectorConfidence = 0;
    shared.detectorInputLevel = 0.0f;
    shared.detectorBestContrast = 0.0f;
    shared.detectorHeldCutoff = kDefaultCutoff;
}

// Everything that reads or writes the shared values, in order; the caller
// holds the lock.
Decision DecideUnderLock(DetectorShared& shared, const DetectorChannelInput& input,
                         const CallBins& bins,
                         DropScan scan, float inputSum, DetectorChannelMemory& memory) {
    shared.detectorCallCount =
        static_cast<int32_t>(static_cast<uint32_t>(shared.detectorCallCount) + 1u);
    const float loudness = BlendInputLevel(shared, inputSum);
    if (!(loudness > 6.0f)) scan = DropScan{};  // too quiet: no bin was a candidate

    int cutoff = SmoothCutoff(shared, scan);
    float contrast = SmoothContrast(input.powerEnvelope, cutoff, scan.contrastSpan,
                                    memory.cutoffContrast);

    const bool qualifying = cutoff < bins.bin19k && cutoff > bins.bin10k && loudness > 120.0f &&
                            scan.found && scan.quiet && contrast > 2.0f;
    int32_t hold = CountQualifyingCalls(shared, qualifying, contrast,
                                        memory.cutoffBin == static_cast<float>(cutoff));
    const bool quietRestored = HoldOrSubstitute(shared, hold, contrast, cutoff);
    const bool quiet = scan.quiet || quietRestored;

    // Every loud call with a drop above a quiet region synthesises; the hold
    // and confidence counters only move the cut-off it synthesises from.
    const bool synthesize = loudness > 6.0f && scan.found && quiet;

    Decision decision;
    if (synthesize) {
        const int reported = cutoff > 300 ? cutoff : 300;
        decision.synthesize = true;
        decision.peakStart = static_cast<int>(static_cast<float>(reported - 5) * 0.5f);
        decision.peakTop = cutoff < 254 ? cutoff : 254;
        decision.cut = reported;
    } else {
        if (loudness < 6.0f) {
            ResetAfterSilence(shared);
            hold = 0;
            contrast = 0.0f;
        }
        decision.cut = cutoff;
    }

    memory.cutoffBin = static_cast<float>(cutoff);
    memory.cutoffContrast = contrast;
    shared.detectorHoldCount = hold;
    return decision;
}

// ---- after the lock: the octave copies ------------------------------------

// Every call leaves a complete synthesised band, zero unless it synthesises.
void SynthesizeUpperBand(const DetectorChannelInput& input, const Decision& decision,
                         const CallBins& bins, const SynthesizedBand& band) {
    VecFill(0.0f, band.re, kSpectrumBins);
    VecFill(0.0f, band.im, kSpectrumBins);
    if (!decision.synthesize) return;
    const OctaveCopyRequest request{input.re,           input.im,          input.powerEnvelope,
                                    input.fullPower,    decision.peakStart, decision.peakTop,
                                    bins.binHz,         kSideWeight};
    CopyPeaksOctaveUp(request, band);
}

}  // namespace

int32_t DetectCutoff(SharedDetector& shared, const DetectorChannelInput& input,
                     const DetectorSettings& settings, DetectorChannelMemory& memory,
                     const SynthesizedBand& band) {
    const CallBins bins = DeriveCallBins(settings);
    const float inputSum = InputSum(input.re);
    const DropScan scan = ScanForDrop(input, bins);
    Decision decision;
    {
        std::lock_guard<DetectorLock> guard(shared.lock);
        decision = DecideUnderLock(shared.values, input, bins, scan, inputSum, memory);
    }
    SynthesizeUpperBand(input, decision, bins, band);
    return decision.cut;
}

}  // namespace sheen
