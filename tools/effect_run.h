#pragma once

#include "chunk_pipeline.h"
#include "stream_plan.h"

#include <sheen/effect.h>

#include <memory>
#include <string>

namespace sheen_cli {

class SpectrumAverage;

// The effect's processed output is this many frames behind its input.
constexpr int kLatencyFrames = EffectLatencyFrames;
// The longest piece one Process call takes.
constexpr int kMaxCallFrames = EffectMaxPieceFrames;

struct EffectCloser {
    void operator()(EffectInstance* e) const { Deallocate(e); }
};
using EffectPtr = std::unique_ptr<EffectInstance, EffectCloser>;

// The one effect instance of a stream in the path's format (`bits`),
// interleaved or planar; with `bypass` switched to bypass at once, without a
// cross-fade. Throws CliError naming `in` when the effect refuses the format.
EffectPtr OpenEffect(const std::string& in, int bits, bool planar, int rate, bool bypass);

// The effect thread: takes the filled chunks in stream order and runs each
// host block through the effect in place exactly as a host would, in calls of
// at most kMaxCallFrames; scales the chunk by the plan's gain and passes it on
// as processed. With `spectra`, calls also end right after each frame start
// so that every frame's snapshot is averaged. Returns after the last chunk or
// once the pipeline stops.
void RunEffect(ChunkPipeline& pipe, EffectInstance* effect, const StreamPlan& plan, bool planar,
               SpectrumAverage* spectra);

}  // namespace sheen_cli
