#include "output_file.h"

#include "cli_error.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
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

std::string HostName() {
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) != 0) return "localhost";
    std::string name = host;
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// A named temporary says who writes it: `.NAME.sheen-XXXXXX.PID@HOST`, so
// that a later run on the same host can tell one whose writer was killed
// outright from one still being written.
std::string OwnerSuffix() { return "." + std::to_string(getpid()) + "@" + HostName(); }

// A unique hidden name beside the target, created empty; -1 and errno set on failure.
int CreateNamedTemp(const std::string& target, std::string& path) {
    const std::string suffix = OwnerSuffix();
    std::string templ = DirectoryOf(target) + "/." + BaseNameOf(target) + ".sheen-XXXXXX" + suffix;
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    int fd = mkostemps(buf.data(), int(suffix.size()), O_CLOEXEC);
    if (fd >= 0) path = buf.data();
    return fd;
}

// Removes the named temporaries of `target` left by writers on this host that
// no longer exist (killed outright, or the machine went down).
void RemoveStaleTemporaries(const std::string& target) {
    const std::string prefix = "." + BaseNameOf(target) + ".sheen-";
    const std::string host = "@" + HostName();
    DIR* dir = opendir(DirectoryOf(target).c_str());
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // prefix, six random characters, ".PID@HOST"
        if (name.size() <= prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0 ||
            name[prefix.size() + 6] != '.' || name.size() < host.size() ||
            name.compare(name.size() - host.size(), host.size(), host) != 0)
            continue;
        const std::string pidText = name.substr(prefix.size() + 7, name.size() - host.size() - prefix.size() - 7);
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        const long pid = std::atol(pidText.c_str());
        if (pid <= 0 || pid == long(getpid()) || kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            unlinkat(dirfd(dir), e->d_name, 0);
    }
    closedir(dir);
}

}  // namespace

std::string BaseNameOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

TempOutput::TempOutput(const std::string& target, const struct stat* like) : target_(target) {
    if (like) {
        like_ = *like;
        hasLike_ = true;
    }
#ifdef O_TMPFILE
    // An unnamed file can be given a name only through /proc (or, for root,
    // by its descriptor): without either it could never be committed.
    static const bool canName = access("/proc/self/fd", X_OK) == 0 || geteuid() == 0;
    // The mode is that of any new file (0666 less the umask), as the named
    // fallback gets it at Commit().
    if (canName) fd_ = open(DirectoryOf(target).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return;
#endif
    // File systems without unnamed files (network file systems, old
    // kernels) get a named one; those that earlier writers left go first.
    RemoveStaleTemporaries(target);
    fd_ = CreateNamedTemp(target, tempPath_);
    if (fd_ < 0) throw CliError(ExitFailure, target, std::strerror(errno));
    Register(tempPath_);
}

TempOutput::~TempOutput() { Abort(); }

void TempOutput::Abort() {
    if (done_) return;
    done_ = true;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!tempPath_.empty()) {
        unlink(tempPath_.c_str());
        Unregister(tempPath_);
    }
}

void TempOutput::Commit() {
    if (done_) return;
    int err = 0;
    if (fsync(fd_) != 0 && errno != EINVAL) err = errno;
    if (!err && hasLike_) {
        // The owner first: a change of owner clears set-id bits that the
        // mode then restores. Only root may give a file away; anyone may try
        // to keep its group.
        if (fchown(fd_, geteuid() == 0 ? like_.st_uid : uid_t(-1), like_.st_gid) != 0 && geteuid() == 0) err = errno;
        if (!err && fchmod(fd_, like_.st_mode & 07777) != 0) err = errno;
    } else if (!err && !tempPath_.empty()) {
        // mkstemp creates the file 0600; an output should get the usual mode.
        mode_t mask = umask(0);
        umask(mask);
        if (fchmod(fd_, 0666 & ~mask) != 0) err = errno;
    }
    if (!err && tempPath_.empty()) {
        // The unnamed file gets a hidden name only now that it is complete,
        // and keeps it for no longer than the rename below.
        const std::string self = "/proc/self/fd/" + std::to_string(fd_);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate;
            int probe = CreateNamedTemp(target_, candidate);
            if (probe < 0) {
                err = errno;
                break;
            }
            close(probe);
            unlink(candidate.c_str());
            if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
                linkat(fd_, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH) == 0) {
                tempPath_ = candidate;
                Register(tempPath_);
                break;
            }
            if (errno != EEXIST) {
                err = errno;
                break;
            }
        }
        if (!err && tempPath_.empty()) err = EEXIST;
    }
    if (close(fd_) != 0 && !err) err = errno;
    fd_ = -1;
    if (!err && rename(tempPath_.c_str(), target_.c_str()) != 0) err = errno;
    if (err) {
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
