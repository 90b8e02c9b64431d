#pragma once

#include "chunk_pipeline.h"
#include "stream_plan.h"

#include <sndfile.h>

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

namespace sheen_cli {

class AudioInput;
class LoudnessMeter;
class ProgressBar;
class SndfileWriter;
class WavStream;

// The threads on either side of the effect: the reader fills chunks from the
// input, the meter (FLAC output) measures the processed ones, the writer
// writes them out. Each runs one function below.

// A stage's outcome, read by the main thread once the stage has ended. A
// failure (the reader's or the writer's CliError, or anything unexpected) is
// reported only after every block before it went through the later stages, as
// if the blocks had been read, processed and written one after another.
struct StageResult {
    std::exception_ptr failure;
    int64_t inputFrames = 0;  // reader: input frames read
};

// Where the writer thread sends the effect's output.
struct OutputSink {
    WavStream* wavStream = nullptr;  // standard output
    SndfileWriter* stream = nullptr;  // with outFile: a file through libsndfile
    SNDFILE* outFile = nullptr;
    int fileFd = -1;  // outFile's descriptor, when it is to be written back as it grows
    int tempFd = -1;  // outFile's descriptor
    const std::string* name = nullptr;
};

// Reader thread: fills chunks with host blocks, in the cuts the program always
// made, then the flushing zeros.
void ReadStage(ChunkPipeline& pipe, AudioInput& input, const StreamPlan& plan, const std::string& in,
               StageResult& result);

// Writer thread: drops the first `latency` output frames so that OUT lines up
// with IN, writes the rest block by block as the program always did, and
// shows the progress.
void WriteStage(ChunkPipeline& pipe, ChunkPipeline::Queue from, const OutputSink& sink, const StreamPlan& plan,
                ProgressBar& progress, double& peak, StageResult& result);

// Meter thread: measures the loudness of exactly the frames the writer
// writes (the first `latency` output frames are dropped; mono output is the
// left channel), on a thread of its own, since the writer's encoder is
// already the slowest stage.
void MeasureStage(ChunkPipeline& pipe, const StreamPlan& plan, LoudnessMeter& meter, int channels,
                  StageResult& result);

// Stops and joins the stage threads however the main thread leaves.
class StageThreads {
public:
    explicit StageThreads(ChunkPipeline& pipe) : pipe_(pipe) {}
    ~StageThreads();
    void Join();
    std::thread reader, writer, meter;

private:
    ChunkPipeline& pipe_;
};

}  // namespace sheen_cli
