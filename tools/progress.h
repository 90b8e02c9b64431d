#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sheen_cli {

// The bar on standard error of a long run at a terminal: redrawn at most
// every 100 ms, erased at the end.
class ProgressBar {
public:
    ProgressBar(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}
    void Update(int64_t done);  // `done` of `total` frames
    void Finish();

private:
    bool enabled_;
    int64_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// A batch worker tells its parent how much audio it has processed through a
// small shared file that the parent hands it (named by the environment
// variable below), so that the parent's display moves while a long file is
// processed and not only when it ends.
constexpr const char* kProgressFdVariable = "SHEEN_PROGRESS_FD";

// A worker's parent, by pid: a worker whose batch has gone ends too.
constexpr const char* kParentPidVariable = "SHEEN_BATCH_PARENT";

// Worker side: asks the kernel to stop this process with SIGTERM when the
// batch that started it dies, however it dies.
void BindWorkerToBatch();

// Worker side: records the seconds of input processed so far; does nothing
// outside a batch.
void ReportWorkerProgress(double seconds);

// Parent side: the shared file of one worker.
class WorkerProgressSlot {
public:
    WorkerProgressSlot();  // fd() < 0 when it could not be made
    ~WorkerProgressSlot();
    WorkerProgressSlot(const WorkerProgressSlot&) = delete;
    WorkerProgressSlot& operator=(const WorkerProgressSlot&) = delete;
    int fd() const { return fd_; }
    double Seconds() const;  // the worker's latest report, 0 before the first

private:
    int fd_ = -1;
};

}  // namespace sheen_cli
