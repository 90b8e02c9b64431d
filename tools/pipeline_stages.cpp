/*
 * Runs the reading, writing and loudness stages, which pass chunks to one another through the
 * pipeline's queues. The reader fills free chunks, the meter hands processed ones on as measured,
 * and the writer returns its chunks to the free queue. The reader appends as many zero frames as
 * the effect's latency, and the writer and meter each drop that many from the front, so the output
 * lines up with the input. The chunk marked last ends each stage, and failures are kept in the
 * stage's result for its owner.
 */
#include "pipeline_stages.h"

#include "audio_input.h"
#include "cli_error.h"
#include "loudness.h"
#include "output_samples.h"
#include "progress.h"
#include "sndfile_writer.h"
#include "wav_stream_writer.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <vector>

namespace sheen_cli {
namespace {

// The output is synced to disk before it is renamed onto OUT. Asking the
// kernel to start writing it back as it grows leaves little for that final
// sync to wait for.
constexpr int64_t kWritebackFrames = int64_t(1) << 20;

// Offset 0 with length 0 covers the whole file. The call starts the writing without waiting for it
// to finish, and its result is ignored because it is only a hint.
void StartWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

// Runs a stage's body; anything it throws becomes the stage's failure and
// stops the pipeline, so that no other stage waits for it.
template <class Body>
void GuardStage(ChunkPipeline& pipe, StageResult& result, Body body) {
    try {
        body();
    } catch (...) {
        // An exception leaving a thread's function would call std::terminate, so it is carried out
        // in the result instead.
        result.failure = std::current_exception();
        pipe.Stop();
    }
}

// Measures n frames of 16-bit or float output: stereo as it is, mono as its
// left samples gathered in `scratch`.
template <class Sample>
void AddFrames(LoudnessMeter& meter, const uint8_t* first, int64_t n, int channels, std::vector<Sample>& scratch) {
    if (channels == 2) {
        meter.Add(reinterpret_cast<const Sample*>(first), n);
        return;
    }
    // The caller keeps scratch between chunks, so this allocates only when a chunk is larger than
    // those before it.
    scratch.resize(size_t(n));
    GatherLeft(first, n, sizeof(Sample), reinterpret_cast<uint8_t*>(scratch.data()));
    meter.Add(scratch.data(), n);
}

}  // namespace

void ReadStage(ChunkPipeline& pipe, AudioInput& input, const StreamPlan& plan, const std::string& in,
               StageResult& result) {
    GuardStage(pipe, result, [&] {
        bool eof = false, done = false;
        int64_t flushLeft = plan.latency;
        const int64_t block = plan.blockFrames;
        while (!done) {
            Chunk* chunk = pipe.Take(ChunkPipeline::Free);
            if (!chunk) return;
            chunk->frames = 0;
            for (int64_t b = 0; b < plan.chunkBlocks && !done; ++b) {
                if (pipe.stopped()) return;
                uint8_t* dst = chunk->bytes.data() + chunk->frames * plan.frameBytes;
                int64_t got = 0;
                if (!eof) {
                    try {
                        got = input.Read(dst, block);
                    } catch (const CliError& e) {
                        // A read error ends the stream rather than stopping the pipeline: the
                        // blocks already in this chunk still go out, marked last, but without the
                        // latency zeros.
                        result.failure = std::make_exception_ptr(CliError(e.code, in, e.what()));
                        done = true;
                        break;
                    }
                    // A short read is taken as the end of the input, so Read must fill whole
                    // blocks until then.
                    if (got < block) eof = true;
                    result.inputFrames += got;
                }
                int64_t zeros = 0;
                if (eof) {
                    // With blocks of 512, a latency of 700 and a final read of 100 frames, this
                    // adds 412 zeros to fill the block. The next block gets the remaining 288,
                    // falls short of 512 and ends the stream.
                    zeros = std::min(block - got, flushLeft);
                    flushLeft -= zeros;
                    std::memset(dst + got * plan.frameBytes, 0, size_t(zeros) * plan.frameBytes);
                }
                const int64_t n = got + zeros;
                chunk->frames += n;
                // Only the stream's last block falls short (possibly empty).
                if (n < block) done = true;
            }
            // Counts input frames only, so the appended zeros do not push progress past the
            // input's length.
            chunk->inputFramesSoFar = result.inputFrames;
            chunk->last = done;
            pipe.Put(ChunkPipeline::Filled, chunk);
        }
    });
}

void WriteStage(ChunkPipeline& pipe, ChunkPipeline::Queue from, const OutputSink& sink, const StreamPlan& plan,
                ProgressBar& progress, double& peak, StageResult& result) {
    GuardStage(pipe, result, [&] {
        int64_t fed = 0, writtenSinceWriteback = 0;
        for (;;) {
            Chunk* chunk = pipe.Take(from);
            if (!chunk) return;
            for (int64_t start = 0; start < chunk->frames; start += plan.blockFrames) {
                const int64_t n = std::min(plan.blockFrames, chunk->frames - start);
                // Effect output frame j is OUT frame j - latency.
                const int64_t skip = std::clamp<int64_t>(plan.latency - fed, 0, n);
                // With a latency of 700 and blocks of 512, the first block is skipped whole and
                // the second loses 188 frames and writes 324. Without a sink the chunks are still
                // drained and progress is still reported.
                if ((sink.wavStream || sink.outFile) && n > skip) {
                    const uint8_t* first = chunk->bytes.data() + (start + skip) * plan.frameBytes;
                    if (sink.wavStream ? !sink.wavStream->Write(first, n - skip, peak)
                                       : !sink.stream->Write(sink.outFile, first, n - skip, peak)) {
                        result.failure = std::make_exception_ptr(
                            CliError(ExitFailure, *sink.name,
                                     std::string("write failed: ") +
                                         (sink.wavStream ? sink.wavStream->errorText()
                                                         : WriteFailureCause(sink.tempFd, sf_strerror(sink.outFile)))));
                        // The failed chunk is not put back; stopping the pipeline is what keeps
                        // the other stages from waiting for it.
                        pipe.Stop();
                        return;
                    }
                    writtenSinceWriteback += n - skip;
                }
                fed += n;
            }
            // Checked once per chunk, so writeback starts at the first chunk end after 1048576
            // frames, about 22 seconds at 48 kHz.
            if (writtenSinceWriteback >= kWritebackFrames) {
                StartWriteback(sink.fileFd);
                writtenSinceWriteback = 0;
            }
            progress.Update(chunk->inputFramesSoFar);
            ReportWorkerProgress(double(chunk->inputFramesSoFar) / plan.rate);
            // Copied before the chunk is put back, because the reader may refill it as soon as it
            // is free.
            const bool last = chunk->last;
            pipe.Put(ChunkPipeline::Free, chunk);
            if (last) return;
        }
    });
}

void MeasureStage(ChunkPipeline& pipe, const StreamPlan& plan, LoudnessMeter& meter, int channels,
                  StageResult& result) {
    GuardStage(pipe, result, [&] {
        int64_t fed = 0;
        std::vector<int16_t> s16;
        std::vector<int32_t> s32;
        std::vector<float> flt;
        for (;;) {
            Chunk* chunk = pipe.Take(ChunkPipeline::Processed);
            if (!chunk) return;
            // The skip is worked out per chunk here and per block in WriteStage, but both drop the
            // same frames. A chunk wholly inside the latency leaves n at 0.
            const int64_t skip = std::clamp<int64_t>(plan.latency - fed, 0, chunk->frames);
            const int64_t n = chunk->frames - skip;
            const uint8_t* first = chunk->bytes.data() + skip * plan.frameBytes;
            if (plan.bits == 16) {
                AddFrames(meter, first, n, channels, s16);
            } else if (plan.bits == 24) {
                s32.resize(size_t(n) * size_t(channels));
                // A step of 2 picks the left sample of each stereo frame for mono output.
                WidenPacked24(first, s32.size(), channels == 2 ? 1 : 2, s32.data());
                meter.Add(s32.data(), n);
            } else {
                AddFrames(meter, first, n, channels, flt);
            }
            fed += chunk->frames;
            const bool last = chunk->last;
            pipe.Put(ChunkPipeline::Measured, chunk);
            if (last) return;
        }
    });
}

// A thread still joinable means Join() has not run, as when the owner leaves by an exception.
// Stopping first releases stages blocked on a queue, which the join could otherwise wait on
// forever.
StageThreads::~StageThreads() {
    if (reader.joinable() || writer.joinable() || meter.joinable()) pipe_.Stop();
    Join();
}

// The joinable checks let this run twice and cover stages that were not started.
void StageThreads::Join() {
    if (reader.joinable()) reader.join();
    if (meter.joinable()) meter.join();
    if (writer.joinable()) writer.join();
}

}  // namespace sheen_cli
