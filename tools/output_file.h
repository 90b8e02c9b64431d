#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace sheen_cli {

// An output written to a temporary in the target's directory and put in place
// by Commit() alone, so a failure or an interruption never leaves a truncated
// target behind. Where the file system allows it the temporary has no name
// until it is complete (O_TMPFILE), so even a process killed outright leaves
// nothing behind; elsewhere it is a hidden file `.NAME.sheen-XXXXXX.PID@HOST`,
// removed on failure and on SIGINT, SIGTERM, SIGHUP and SIGPIPE, and by a
// later writer of the same target on the same host once PID has gone.
// Destruction without Commit() discards it.
class TempOutput {
public:
    // `like`: the file being replaced, whose permissions (and, for root, owner
    // and group) the output takes; nullptr gives a new file's usual mode.
    explicit TempOutput(const std::string& target, const struct stat* like = nullptr);  // throws CliError
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    int fd() const { return fd_; }
    // Syncs and closes the file, gives it its permissions and puts it at the
    // target in one rename. Throws CliError on failure, after discarding it.
    void Commit();
    void Abort();

private:
    std::string target_;
    std::string tempPath_;  // empty while the temporary has no name
    int fd_ = -1;
    bool done_ = false;
    bool hasLike_ = false;
    struct stat like_ {};
};

// The last component of a path.
std::string BaseNameOf(const std::string& path);

// Writes all of data to fd, retrying short writes; false on an error (errno).
bool WriteAll(int fd, const uint8_t* data, size_t size);

// Removes pending temporaries when the process is interrupted by a signal.
void InstallInterruptCleanup();

}  // namespace sheen_cli
