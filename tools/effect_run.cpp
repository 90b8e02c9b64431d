#include "effect_run.h"

#include "cli_error.h"
#include "loudness.h"
#include "spectrum_plot.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sheen_cli {
namespace {

constexpr int kHop = EffectHopFrames;  // the engine runs one frame per hop

// Planar calls: each piece is split into the two channel planes, processed
// from two input planes into two output planes and interleaved again.
class PlanarCall {
public:
    explicit PlanarCall(size_t sampleBytes)
        : bps_(sampleBytes), planes_(4 * size_t(kMaxCallFrames) * sampleBytes) {}

    void Process(EffectInstance* effect, uint8_t* samples, int64_t piece) {
        const size_t bps = bps_;
        const size_t plane = size_t(kMaxCallFrames) * bps;
        uint8_t* p[4] = {planes_.data(), planes_.data() + plane, planes_.data() + 2 * plane,
                         planes_.data() + 3 * plane};
        for (int64_t i = 0; i < piece; ++i)
            for (int c = 0; c < 2; ++c)
                std::memcpy(p[c] + i * bps, samples + (i * 2 + c) * bps, bps);
        void* ins[2] = {p[0], p[1]};
        void* outs[2] = {p[2], p[3]};
        ::Process(ins, outs, effect, int32_t(piece));
        for (int64_t i = 0; i < piece; ++i)
            for (int c = 0; c < 2; ++c)
                std::memcpy(samples + (i * 2 + c) * bps, p[2 + c] + i * bps, bps);
    }

private:
    size_t bps_;
    std::vector<uint8_t> planes_;
};

// Feeds the stream's host blocks to the effect one after another.
class BlockFeeder {
public:
    BlockFeeder(EffectInstance* effect, const StreamPlan& plan, bool planar, SpectrumAverage* spectra)
        : effect_(effect), plan_(plan), planar_(planar), spectra_(spectra),
          snapshot_(spectra ? GetSpecBufAdress(effect, nullptr) : nullptr), planarCall_(plan.frameBytes / 2) {}

    // Every host block of the chunk, in place.
    void FeedChunk(Chunk& chunk) {
        const int64_t block = plan_.blockFrames;
        for (int64_t start = 0; start < chunk.frames; start += block) {
            const int64_t n = std::min(block, chunk.frames - start);
            // Every block before the end of the input is wholly input.
            const int64_t realFrames = std::min(fed_ + n, chunk.inputFramesSoFar);
            HostBlock(chunk.bytes.data() + start * plan_.frameBytes, n, realFrames);
            fed_ += n;
        }
    }

private:
    // One host block, in calls of at most 1024 frames; with a plot, calls
    // also end right after each frame start so that no snapshot is missed.
    // The effect works in place.
    void HostBlock(uint8_t* block, int64_t n, int64_t realFrames) {
        for (int64_t off = 0; off < n;) {
            int64_t piece = std::min<int64_t>(n - off, kMaxCallFrames);
            const int64_t pos = fed_ + off;
            int64_t frameStart = std::max<int64_t>(kHop, (pos + kHop - 1) / kHop * kHop);
            if (spectra_) piece = std::min(piece, frameStart + 1 - pos);
            uint8_t* samples = block + off * plan_.frameBytes;
            if (!planar_) Process(samples, samples, effect_, int32_t(piece));
            else planarCall_.Process(effect_, samples, piece);
            // The frame that started at frameStart analysed the input up to
            // frameStart - 1; average only frames made wholly of real input.
            if (spectra_ && frameStart < pos + piece && frameStart >= 2 * kHop && frameStart <= realFrames)
                spectra_->Add(snapshot_);
            off += piece;
        }
    }

    EffectInstance* effect_;
    const StreamPlan& plan_;
    bool planar_;
    SpectrumAverage* spectra_;
    const float* snapshot_;  // the effect's spectrum buffer, with a plot
    PlanarCall planarCall_;
    int64_t fed_ = 0;  // frames fed to the effect so far
};

}  // namespace

EffectPtr OpenEffect(const std::string& in, int bits, bool planar, int rate, bool bypass) {
    EffectPtr effect(InitEffect(uint8_t(bits), 2, planar ? 0 : 1, rate));
    if (!effect) throw CliError(ExitFailure, in, "the effect refused this stream format");
    if (bypass) {
        const int32_t on = 1;  // immediate switch, no cross-fade
        SetParam(effect.get(), ParamBypass, &on);
    }
    return effect;
}

void RunEffect(ChunkPipeline& pipe, EffectInstance* effect, const StreamPlan& plan, bool planar,
               SpectrumAverage* spectra) {
    BlockFeeder feeder(effect, plan, planar, spectra);
    for (bool last = false; !last;) {
        Chunk* chunk = pipe.Take(ChunkPipeline::Filled);
        if (!chunk) break;  // the reader or the writer failed
        feeder.FeedChunk(*chunk);
        last = chunk->last;
        // The level is set before anything measures or writes the output.
        if (plan.gain) ApplyGain(chunk->bytes.data(), chunk->frames, plan.bits, plan.gainFactor);
        pipe.Put(ChunkPipeline::Processed, chunk);
    }
}

}  // namespace sheen_cli
