#include "progress.h"

#include <cstdlib>
#include <cstring>
#include <csignal>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace sheen_cli {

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
