#pragma once

#include <cstdint>
#include <memory>

namespace sheen_cli {

// EBU R128 integrated loudness of the samples written, measured with
// libebur128 as they go out, so that the output's ReplayGain needs no second
// pass over the file.
class LoudnessMeter {
public:
    LoudnessMeter(int channels, int rate);  // throws CliError when libebur128 cannot
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Interleaved frames of the output's channels: 16-bit, 32-bit integers
    // with the sample in the top bits, or float.
    void Add(const int16_t* frames, int64_t n);
    void Add(const int32_t* frames, int64_t n);
    void Add(const float* frames, int64_t n);
    // LUFS; -infinity for silence or audio shorter than one 400 ms block.
    double Integrated() const;

private:
    void* state_ = nullptr;  // the library's ebur128_state
};

// Scales n stereo frames of the effect's format (16, 24 packed, or 32 float
// bits) in place by `factor`: integers rounded to nearest and saturated,
// floats multiplied in single precision.
void ApplyGain(uint8_t* frames, int64_t n, int bits, double factor);

}  // namespace sheen_cli
