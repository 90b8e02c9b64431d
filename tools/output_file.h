#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sheen_cli {

// An output written under a unique temporary name in the target's directory and
// renamed onto the target only by Commit(), so a failure or an interruption
// never leaves a truncated target behind. Destruction without Commit() removes
// the temporary.
class TempOutput {
public:
    explicit TempOutput(const std::string& target);  // throws CliError
    ~TempOutput();
    TempOutput(const TempOutput&) = delete;
    TempOutput& operator=(const TempOutput&) = delete;

    int fd() const { return fd_; }
    // Hands the descriptor to someone who closes it (libsndfile with close_desc).
    void ReleaseFd() { fd_ = -1; }
    const std::string& tempPath() const { return tempPath_; }
    // Closes (if still open), gives the file ordinary permissions and renames it
    // onto the target. Throws CliError on failure, after removing the temporary.
    void Commit();
    void Abort();

private:
    std::string target_;
    std::string tempPath_;
    int fd_ = -1;
    bool done_ = false;
};

// Writes all of data to fd, retrying short writes; false on an error (errno).
bool WriteAll(int fd, const uint8_t* data, size_t size);

// Removes pending temporaries when the process is interrupted by a signal.
void InstallInterruptCleanup();

}  // namespace sheen_cli
