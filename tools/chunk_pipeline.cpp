/*
 * Ring queues under one mutex: each chunk starts in Free, and a thread moves it on by pairing a
 * Take from one queue with a Put into another, until Stop wakes every waiter.
 */
#include "chunk_pipeline.h"

namespace sheen_cli {

ChunkPipeline::ChunkPipeline(int chunkCount, size_t chunkBytes) : chunks_(size_t(chunkCount)) {
    for (Fifo& q : queues_) q.slots.resize(chunks_.size());
    for (Chunk& c : chunks_) {
        c.bytes.resize(chunkBytes);
        Fifo& free = queues_[Free];
        free.slots[free.size++] = &c;
    }
}

Chunk* ChunkPipeline::Take(Queue queue) {
    std::unique_lock<std::mutex> lock(mutex_);
    Fifo& q = queues_[queue];
    q.filled.wait(lock, [&] { return stopped_ || q.size > 0; });
    if (stopped_) return nullptr;
    Chunk* chunk = q.slots[q.head];
    q.head = (q.head + 1) % q.slots.size();
    --q.size;
    return chunk;
}

void ChunkPipeline::Put(Queue queue, Chunk* chunk) {
    Fifo& q = queues_[queue];
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // With 4 slots, head 3 and size 2, the chunk lands in slot 1.
        q.slots[(q.head + q.size) % q.slots.size()] = chunk;
        ++q.size;
    }
    q.filled.notify_one();
}

void ChunkPipeline::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a Take between its test and its sleep cannot miss the
        // wake-up.
        stopped_ = true;
    }
    for (Fifo& q : queues_) q.filled.notify_all();
}

}  // namespace sheen_cli
