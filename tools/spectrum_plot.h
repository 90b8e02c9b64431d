#pragma once

#include <string>
#include <vector>

#include "sheen/effect.h"

namespace sheen_cli {

// Average power spectra of the effect's input and output (channel 0), gathered
// from the spectrum snapshot of every engine frame.
class SpectrumAverage {
public:
    static constexpr int kBins = 513;  // DC .. Nyquist of the 1024-point frame

    // Adds one snapshot (EffectSnapshotLength floats): packed input spectrum,
    // then packed output.
    void Add(const float* snapshot);
    int frames() const { return frames_; }
    // Mean level per bin in dB, for the input (which = 0) or output (which = 1).
    std::vector<double> LevelsDb(int which) const;

private:
    std::vector<double> power_[2] = {std::vector<double>(kBins), std::vector<double>(kBins)};
    int frames_ = 0;
};

// Draws both average spectra over 0 .. sampleRate/2 as a PNG at `path`
// (written through a temporary and renamed). Throws CliError.
void WriteSpectrumPng(const std::string& path, const SpectrumAverage& spectra,
                      int sampleRate, const std::string& title);

}  // namespace sheen_cli
