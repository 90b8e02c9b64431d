/*
 * Creates outputs under a temporary name, puts them in place at the end, and removes unfinished
 * ones. The constructor of TempOutput records the temporary in a fixed table, and Commit and Abort
 * take it out again. OnInterrupt walks the same table, so a signal can delete what the destructors
 * will not get to.
 */
#include "output_file.h"

#include "cli_error.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

// A process writes at most a couple of outputs at once (audio and plot); the
// signal handler may only read fixed storage, so keep their names here.
constexpr int kMaxPending = 4;
char g_pending[kMaxPending][4096];
volatile sig_atomic_t g_pendingUsed[kMaxPending];

int Register(const std::string& path) {
    if (path.size() >= sizeof g_pending[0]) return -1;
    for (int i = 0; i < kMaxPending; ++i) {
        if (!g_pendingUsed[i]) {
            std::memcpy(g_pending[i], path.c_str(), path.size() + 1);
            // Raised after the name is copied, because OnInterrupt reads the slot once it sees the
            // flag.
            g_pendingUsed[i] = 1;
            return i;
        }
    }
    return -1;
}

void Unregister(const std::string& path) {
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pendingUsed[i] && path == g_pending[i]) g_pendingUsed[i] = 0;
}

void OnInterrupt(int sig) {
    for (int i = 0; i < kMaxPending; ++i)
        if (g_pendingUsed[i]) unlink(g_pending[i]);
    // With the default action restored, the raise ends the process by the signal itself, and the
    // parent sees that as its status.
    signal(sig, SIG_DFL);
    raise(sig);
}

std::string DirectoryOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

TempOutput::TempOutput(const std::string& target) : target_(target) {
    // The temporary sits beside the target because rename cannot cross file systems.
    std::string templ = DirectoryOf(target) + "/." + BaseNameOf(target) + ".sheen-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    fd_ = mkostemp(buf.data(), O_CLOEXEC);
    if (fd_ < 0) throw CliError(ExitFailure, target, std::strerror(errno));
    tempPath_ = buf.data();
    Register(tempPath_);
}

TempOutput::~TempOutput() { Abort(); }

void TempOutput::Abort() {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    unlink(tempPath_.c_str());
    Unregister(tempPath_);
}

void TempOutput::Commit() {
    if (done_) return;
    int err = 0;
    if (fd_ >= 0) {
        // EINVAL means the descriptor does not support syncing, which is no write failure.
        if (fsync(fd_) != 0 && errno != EINVAL) err = errno;
        if (close(fd_) != 0 && !err) err = errno;
        fd_ = -1;
    }
    // mkstemp creates the file 0600; an output should get the usual mode.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once; 022 gives the file 0644.
    umask(mask);
    if (!err && chmod(tempPath_.c_str(), 0666 & ~mask) != 0) err = errno;
    if (!err && rename(tempPath_.c_str(), target_.c_str()) != 0) err = errno;
    if (err) {
        // done_ is still false here, so this really removes the file; err was saved before these
        // calls can change errno.
        Abort();
        throw CliError(ExitFailure, target_, std::strerror(err));
    }
    done_ = true;
    Unregister(tempPath_);
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

void InstallInterruptCleanup() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) signal(sig, OnInterrupt);
}

}  // namespace sheen_cli
