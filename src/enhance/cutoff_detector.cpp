// Band-limit detection and upper-band synthesis. Looks for a steep drop of the
// power envelope in the upper spectrum, keeps shared hold and confidence
// counters that decide when a detection is trusted, and then copies every
// power peak below the limit one octave up into synthRe/synthIm.
#include <cmath>
#include <cstdint>
#include <mutex>

#include "enhance/detector_state.h"
#include "enhance/enhance.h"
#include "kernels/elementary_math.h"
#include "kernels/vector_kernels.h"

namespace sheen {

namespace {

constexpr int kScanTop = 472;        // highest candidate bin of the drop scan
constexpr int kScanBelow = 20;       // bins below a candidate that the scan reads
constexpr int kDefaultCutoff = 470;  // cut-off assumed without a trusted detection

float SumRange(const float* x, int first, int last) {
    float s = 0.0f;
    for (int i = first; i <= last; ++i) s = s + x[i];
    return s;
}

// One octave-up copy of the power peak at bin i into synthRe/synthIm.
void SynthesizePeak(int i, const float* re, const float* im, const float* powerEnvelope,
                    const float* fullPower, float binHz, float side, float* synthRe,
                    float* synthIm) {
    const int halfBin = i / 2;
    const float around = SumRange(powerEnvelope, i - 5, i + 4);
    const float half = SumRange(powerEnvelope, halfBin - 5, halfBin + 4);
    float r = static_cast<float>(static_cast<double>(around) /
                                 (static_cast<double>(half) + 1e-5));
    if (r > 1.0f) r = 1.0f;

    float phase = CrAtanf(static_cast<float>(static_cast<double>(im[i]) /
                                             (static_cast<double>(re[i]) + 1e-5)));
    if (re[i] < 0.0f) {
        phase = static_cast<float>(static_cast<double>(phase) + 3.1415926);
    } else if (im[i] < 0.0f) {
        phase = static_cast<float>(static_cast<double>(phase) + 6.2831852);
    }
    const float doubledPhase = static_cast<float>(2.0 * static_cast<double>(phase));

    const float powerLeft = re[i - 1] * re[i - 1] + im[i - 1] * im[i - 1];
    const float powerRight = re[i + 1] * re[i + 1] + im[i + 1] * im[i + 1];
    const float powerCentre = re[i] * re[i] + im[i] * im[i];
    const float offset = (powerRight - powerLeft) / (powerCentre + powerLeft + powerRight);
    const float signFactor = std::fabs(offset) >= 0.25f ? -1.0f : 1.0f;
    const float amplitude = signFactor * r;

    // The trip through Hz and back leaves twice the peak position.
    const float target = (static_cast<float>(i) + offset) * 2.0f * binHz / binHz;
    // Keeps the three written bins inside the arrays (and a NaN out of the
    // integer conversion); in range for every finite peak of bins 147-253.
    if (!(target >= 1.0f && target < static_cast<float>(kSpectrumBins - 2))) return;
    const int k = static_cast<int>(target + 0.5f);
    const float e = target - static_cast<float>(k);

    float sine, cosine;
    CrSinCosf(doubledPhase, sine, cosine);
    const float a = cosine * amplitude;
    const float b = sine * amplitude;
    const float peak = std::sqrt(fullPower[i]);

    float centre = 1.0f - 0.667f * (e * e);
    if (centre < 0.0f) centre = 0.0f;
    const float weightCentre = centre * peak;
    const double below = static_cast<float>(static_cast<double>(e) + 1.0);
    const double above = static_cast<float>(static_cast<double>(e) - 1.0);
    double lower = 1.0 - 0.667 * (below * below);
    if (lower < 0.0) lower = 0.0;
    double upper = 1.0 - 0.667 * (above * above);
    if (upper < 0.0) upper = 0.0;
    const float weightLeft = static_cast<float>(lower * static_cast<double>(peak));
    const float weightRight = static_cast<float>(upper * static_cast<double>(peak));

    // The centre replaces: where two kernels meet, the later centre wins.
    synthRe[k] = -(a * weightCentre);
    synthIm[k] = -(b * weightCentre);
    synthRe[k - 1] += a * weightLeft * side;
    synthIm[k - 1] += b * weightLeft * side;
    synthRe[k + 1] += a * weightRight * side;
    synthIm[k + 1] += b * weightRight * side;
}

}  // namespace

void DetectCutoff(const float* re, const float* im, const float* envelopeAverage,
                  const float* powerEnvelope, const float* fullPower, float levelTracking,
                  float highBandShift, float* synthRe, float* synthIm, int32_t& cut,
                  float& cutoffBin, float& cutoffContrast, float& level,
                  int32_t& holdCount, int32_t sampleRate) {
    // The lock covers every read and write of the shared state; the per-peak
    // synthesis at the end works only on this channel's arrays and runs after
    // it is released, so other instances do not wait for its trigonometry.
    std::unique_lock<std::mutex> lock(gDetectorMutex);
    DetectorShared& shared = gDetector;
    int peakStart = 0;
    int peakTop = 0;  // peaks in [peakStart, peakTop) are synthesised
    const float* E = envelopeAverage;
    const float* V = powerEnvelope;

    // 1. Per-call values. A sample rate of 0 or below, or one so high that the
    // scan would read below bin 0, is treated as a call without a scan.
    const float binHz = static_cast<float>(static_cast<double>(sampleRate) * 0.0009765625);
    int bin10k = 0;
    int bin19k = 0;
    bool scanPossible = false;
    if (binHz > 0.0f) {
        bin10k = static_cast<int>(10000.0f / binHz);
        bin19k = static_cast<int>(19000.0f / binHz);
        scanPossible = bin10k < kScanTop && bin10k + 1 - kScanBelow >= 0;
    }
    const float shiftProduct = static_cast<float>(0.01 * static_cast<double>(highBandShift));
    const float side = static_cast<float>(std::fabs(static_cast<double>(shiftProduct - 1.0f)));
    shared.detectorCallCount =
        static_cast<int32_t>(static_cast<uint32_t>(shared.detectorCallCount) + 1u);
    bool quiet = true;  // h: the region above the drop is nearly empty
    bool found = false;
    int contrastSpan = 10;  // m
    int drop = 0;           // w
    bool synth = false;

    // 2. Input level.
    float inputSum = 0.0f;
    for (int i = 2; i <= 29; i += 3) inputSum = inputSum + std::fabs(re[i]);
    shared.detectorInputLevel =
        static_cast<float>(0.2 * static_cast<double>(shared.detectorInputLevel) +
                           0.8 * static_cast<double>(inputSum));
    const float L = 100.0f * shared.detectorInputLevel;

    // 3. Scan downwards for the highest steep drop.
    if (scanPossible) {
        for (int j = kScanTop; j >= bin10k + 1 && !found; --j) {
            const bool candidate =
                static_cast<double>(E[j]) > 2.0 * static_cast<double>(V[j + 30]) && L > 6.0f;
            if (!candidate) continue;
            const float above = SumRange(V, j + 11, j + 30);
            const float below = SumRange(V, j - 20, j - 1);
            for (int i = j + 11; i <= j + 30; ++i) {
                if (V[i] > 6.4e-4f) quiet = false;
            }
            if (0.2 * static_cast<double>(below) > static_cast<double>(above)) {
                found = true;
                if (static_cast<double>(E[j - 20]) > 30.0 * static_cast<double>(E[j + 10])) {
                    drop = j - 20;
                    contrastSpan = 30;
                } else {
                    drop = j - 10;
                    contrastSpan = 10;
                }
            } else {
                quiet = false;
            }
        }
    }

    // 4. Smoothed cut-off; A always ends in [185, 470].
    if (found) {
        shared.detectorSmoothedCutoff =
            static_cast<float>(0.5 * static_cast<double>(drop) +
                               0.5 * static_cast<double>(shared.detectorSmoothedCutoff));
    } else {
        shared.detectorSmoothedCutoff = static_cast<float>(
            0.8 * static_cast<double>(shared.detectorSmoothedCutoff) + 940.0);
    }
    float smoothed = shared.detectorSmoothedCutoff;
    // Written so that a NaN also falls back to 470 rather than reaching the
    // integer conversion.
    if (!(smoothed <= 470.0f && smoothed >= 185.0f)) smoothed = 470.0f;
    int A = static_cast<int>(smoothed);

    // 5. Contrast across the cut-off.
    const float contrast = 20.0f * CrLog10f(V[A]) - 20.0f * CrLog10f(V[A + contrastSpan]);
    float D = static_cast<float>(0.05 * static_cast<double>(contrast) +
                                 0.95 * static_cast<double>(cutoffContrast));

    // 6. Counters.
    int32_t g = holdCount;
    const bool qualifying =
        A < bin19k && A > bin10k && L > 120.0f && found && quiet && D > 2.0f;
    if (qualifying) {
        g = g + 1;
    } else {
        g = g - 1;
        if (g < 0) g = 0;
        if (D > 20.0f && cutoffBin == static_cast<float>(A)) {
            shared.detectorConfidence += 1;
        } else {
            shared.detectorConfidence -= 1;
            if (shared.detectorConfidence < 0) shared.detectorConfidence = 0;
        }
    }

    // 7. Hold and substitution.
    if (g > 40) {
        g = 40;
        synth = true;
        const float best = shared.detectorBestContrast;
        if (D > best || 0.05f * best > best - D) {
            shared.detectorBestContrast = D;
            shared.detectorHeldCutoff = A;
        } else {
            A = shared.detectorHeldCutoff;
            if (!(A >= 185 && A <= kDefaultCutoff)) A = kDefaultCutoff;
        }
    } else if (shared.detectorConfidence > 150) {
        shared.detectorConfidence = 150;
        synth = true;
        quiet = true;
    }

    // 8. Every call leaves a complete synthesised spectrum, zero by default.
    VecFill(0.0f, synthRe, kSpectrumBins);
    VecFill(0.0f, synthIm, kSpectrumBins);

    // 9-10. Level and decision. With tracking on, only a held or confident
    // detection goes on to the decision; with tracking off every call does.
    float f = level;
    bool synthesize = false;
    if (levelTracking == 0.0f) {
        f = 0.0f;
        synthesize = L > 6.0f && found && quiet;
    } else {
        if (f == 100.0f && shared.detectorLevelTarget < 98.0f) f = shared.detectorLevelTarget;
        synthesize = synth && L > 6.0f && found && quiet;
    }

    if (synthesize) {
        // 11. Synthesis.
        float G = static_cast<float>(512 - A) / 250.0f;
        if (G < 0.01f) {
            G = 0.01f;
        } else if (G > 1.0f) {
            G = 1.0f;
        }
        if (shared.detectorCallCount < 1000000) {
            const float target = shared.detectorLevelTarget;
            const float H = 0.01f * static_cast<float>(std::fabs(static_cast<double>(target - f)));
            f = (2.0f * G + f) * (1.0f - H) + H * target;
            if (f > 100.0f * G) f = 0.01f * G + 0.99f * target;
            shared.detectorLevelTarget = f;
        }
        const int top = A < 254 ? A : 254;
        const int reported = A > 300 ? A : 300;
        peakStart = static_cast<int>(static_cast<float>(reported - 5) * 0.5f);
        peakTop = top;
        cut = reported;
    } else {
        // 12. No synthesis; a silent call resets the shared state for everybody.
        if (L < 6.0f) {
            shared.detectorSmoothedCutoff = 400000.0f;
            shared.detectorCallCount = 0;
            shared.detectorConfidence = 0;
            shared.detectorLevelTarget = 0.0f;
            shared.detectorInputLevel = 0.0f;
            shared.detectorBestContrast = 0.0f;
            shared.detectorHeldCutoff = kDefaultCutoff;
            g = 0;
            f = 0.0f;
            D = 0.0f;
        }
        cut = A;
    }

    // 13. Results (holdCount may be shared state itself).
    level = f;
    cutoffBin = static_cast<float>(A);
    cutoffContrast = D;
    holdCount = g;
    lock.unlock();

    // Peaks are listed without branches first: whether a bin is a peak
    // follows the music, and a branch on it mispredicts about every other bin.
    int peaks[kSpectrumBins];
    int peakCount = 0;
    for (int i = peakStart; i < peakTop; ++i) {
        peaks[peakCount] = i;
        peakCount += static_cast<int>((fullPower[i] > fullPower[i - 1]) &
                                      (fullPower[i] > fullPower[i + 1]));
    }
    for (int j = 0; j < peakCount; ++j) {
        SynthesizePeak(peaks[j], re, im, V, fullPower, binHz, side, synthRe, synthIm);
    }
}

}  // namespace sheen
