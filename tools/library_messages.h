#pragma once

#include <string>
#include <vector>

namespace sheen_cli {

// The decoding libraries print messages of their own (libmpg123 through
// libsndfile writes to standard error, FFmpeg logs through a callback). Those
// messages name no file; in a batch nobody could tell which file they are
// about. Here they are gathered instead and printed by the program with the
// file's name.

// Routes FFmpeg's errors into the gathered messages (once per process).
void GatherFfmpegMessages();

// Messages gathered since the last call, each on one line, in order; a run of
// identical messages counts as one.
std::vector<std::string> TakeLibraryMessages();

// While alive, whatever is written to standard error (by this process's
// libraries) is gathered instead of shown.
class StderrGathered {
public:
    StderrGathered();
    ~StderrGathered();
    StderrGathered(const StderrGathered&) = delete;
    StderrGathered& operator=(const StderrGathered&) = delete;

private:
    int saved_ = -1;
    int capture_ = -1;
};

// Prints the gathered messages as warnings about `file`: the first few, then
// how many more there were.
void ReportLibraryMessages(const std::string& file);

}  // namespace sheen_cli
