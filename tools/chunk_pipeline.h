#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sheen_cli {

// A run of consecutive host blocks of the stream, in the effect's interleaved
// stereo format. Every host block is `blockFrames` long except the stream's
// very last one, so a chunk needs no list of block sizes.
struct Chunk {
    std::vector<uint8_t> bytes;  // room for the pipeline's chunk size, allocated once
    int64_t frames = 0;          // frames held: input plus the zeros that flush the effect
    int64_t inputFramesSoFar = 0;  // input frames read up to the end of this chunk
    bool last = false;           // nothing follows (end of input, or the read failed)
};

// A fixed set of chunks circulating between three threads in stream order:
// the reader fills free chunks, the effect thread processes filled ones in
// place, the writer drains processed ones and hands them back as free. A
// fourth thread may look at processed chunks before the writer (the output's
// loudness meter): it takes them from Processed and puts them in Measured,
// where the writer then takes them. Every
// queue holds each chunk at most once, so a hand-over never waits; only Take
// waits, for the stage before. Nothing is allocated after construction.
class ChunkPipeline {
public:
    enum Queue { Free = 0, Filled = 1, Processed = 2, Measured = 3 };

    ChunkPipeline(int chunkCount, size_t chunkBytes);
    ChunkPipeline(const ChunkPipeline&) = delete;
    ChunkPipeline& operator=(const ChunkPipeline&) = delete;

    // The oldest chunk in `queue`, waiting for one; nullptr once stopped.
    Chunk* Take(Queue queue);
    void Put(Queue queue, Chunk* chunk);
    // Ends the run early (a stage failed): every Take, waiting or later,
    // returns nullptr.
    void Stop();
    // Whether Stop was called: a stage checks it between blocks, so that it
    // ends without filling the rest of a chunk nobody will take.
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }

private:
    struct Fifo {
        std::vector<Chunk*> slots;
        size_t head = 0;
        size_t size = 0;
        std::condition_variable filled;  // wakes the one thread that takes from this queue
    };

    std::mutex mutex_;
    std::vector<Chunk> chunks_;
    Fifo queues_[4];
    std::atomic<bool> stopped_{false};  // set under mutex_, read without it by stopped()
};

}  // namespace sheen_cli
