// The effect's tuning: fixed values, the same for every stream and after every
// reset (no parameter of the interface reaches them). Values in percent are
// scaled by 0.01 where they are read, in double precision and rounded once.
#pragma once

namespace sheen::tuning {

// Tail weight of the lowest bins, against 6 for the others.
inline constexpr float kLowBinWeight = 7.0f;
// Growth per bin of the cap on the learned decay ratios.
inline constexpr float kDecayCapSlope = 0.02f;
// Percent: the enhancement's overall level; most gains are scaled by it.
inline constexpr float kEffectLevel = 100.0f;
// Percent: boost of the direct path where the channels agree.
inline constexpr float kSimilarityBoost = 80.0f;
// Percent: the inverted feed of the other channel into a hard-panned one.
inline constexpr float kCrossfeed = 60.0f;
// Percent: scale of the whole direct path.
inline constexpr float kDirectGain = 100.0f;
// Percent: gain of the synthesised upper band.
inline constexpr float kSynthesisGain = 60.0f;
// Percent: own-channel boost where one channel plays alone.
inline constexpr float kPanBoost = 80.0f;
// Percent: gain of the re-added tail components.
inline constexpr float kComponentGain = 100.0f;
// Percent: gain of the re-added transients.
inline constexpr float kTransientGain = 50.0f;
// Start gain of the lowest bins in a transient frame.
inline constexpr float kTransientLowGain = 1.5f;
// Percent: weight of the spreading lift's upward power sum.
inline constexpr float kSpreadWeight = 3.9f;
// Percent: level of the processed signal.
inline constexpr float kOutputLevel = 72.0f;

// The output gain of every processed bin: the output level at a full wet mix,
// (100 × 0.0001) × 72 in double precision, rounded once.
inline constexpr float kFrameGain =
    static_cast<float>(100.0 * 0.0001 * static_cast<double>(kOutputLevel));
// The dry share added back, (100 - 100) × 0.01 at a full wet mix: zero, but
// still added (FinishBin, enhance/enhance.h), since 0 × x carries NaN and
// infinities into the result and sets the sign of a zero one.
inline constexpr float kDryShare = static_cast<float>((100.0 - 100.0) * 0.01);

}  // namespace sheen::tuning
