/*
 * Reports how far a run has come by two routes: a bar redrawn on standard error, and a count of
 * seconds that a worker process stores in a memory file its parent made. The worker finds that
 * file's descriptor through an environment variable. A new report overwrites the last one at
 * offset 0, so the parent reads only the latest.
 */
#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sheen_cli {

void ProgressBar::Update(int64_t done) {
    if (!enabled_) return;
    auto now = std::chrono::steady_clock::now();
    // The first call draws at once, since last_ holds no time yet.
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    shown_ = true;
    // A total of 0 divides by 1 instead. With 300 of 400 frames done, pct is 75 and 30 of the 40
    // cells are filled.
    int pct = int(std::min<int64_t>(100, done * 100 / std::max<int64_t>(total_, 1)));
    char bar[41];
    int filled = pct * 40 / 100;
    for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
    bar[40] = '\0';
    std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
    std::fflush(stderr);
}

void ProgressBar::Finish() {
    if (enabled_ && shown_) std::fprintf(stderr, "\r%60s\r", "");
}

void BindWorkerToBatch() {
    const char* text = std::getenv(kParentPidVariable);
    if (!text || !*text) return;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The batch may have died before the request was made.
    if (getppid() != pid_t(std::atol(text))) raise(SIGTERM);
}

void ReportWorkerProgress(double seconds) {
    static const int fd = [] {
        const char* text = std::getenv(kProgressFdVariable);
        return text && *text ? std::atoi(text) : -1;
    }();
    // One aligned 8-byte write at offset 0: the parent never sees half of one.
    if (fd >= 0 && pwrite(fd, &seconds, sizeof seconds, 0) < 0) return;
}

WorkerProgressSlot::WorkerProgressSlot() {
    fd_ = memfd_create("sheen-progress", MFD_CLOEXEC);
    const double zero = 0;
    if (fd_ >= 0 && pwrite(fd_, &zero, sizeof zero, 0) != sizeof zero) {
        close(fd_);
        fd_ = -1;
    }
}

WorkerProgressSlot::~WorkerProgressSlot() {
    if (fd_ >= 0) close(fd_);
}

double WorkerProgressSlot::Seconds() const {
    double seconds = 0;
    if (fd_ < 0 || pread(fd_, &seconds, sizeof seconds, 0) != sizeof seconds) return 0;
    return seconds;
}

}  // namespace sheen_cli
