/*
 * Turns a list of inputs into output paths under one existing directory and runs one worker
 * process per file, several at a time. Work passes through three stages: inputs and trees are
 * expanded into jobs, the jobs are filtered into a final run list, and a loop then starts workers
 * and collects them. Bad requests throw before the first worker starts, while problems with single
 * files are gathered and listed at the end, so one bad file does not stop the rest. The stages
 * must keep this order, because running workers are tracked by pointers into the final run list.
 */
#include "batch_run.h"

#include "audio_input.h"
#include "cli_error.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to posix_spawn so that each worker inherits this process's environment.
extern char** environ;

namespace sheen_cli {
namespace {

namespace fs = std::filesystem;

// One input and its output path. The defaults fit a named file; the tree walk sets inTree, which
// decides whether an unreadable input is skipped or attempted.
struct Job {
    std::string in;
    std::string out;
    double seconds = 0;  // audio length, for the progress display
    bool inTree = false;  // found by walking a tree, not named
};

// Keeps at least one character, so "/" stays "/" while "music//" becomes "music".
std::string StripSlashes(std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Trailing slashes are dropped first; otherwise "albums/live/" would give an empty name instead of
// "live".
std::string BaseName(const std::string& path) {
    std::string p = StripSlashes(path);
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Only the last extension goes: "take.1.wav" gives "take.1". A name whose only dot comes first,
// such as ".hidden", is kept whole.
std::string Stem(const std::string& name) {
    auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Device and inode together identify a file, so the test holds however the two paths are spelled.
bool SameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Strict comparison: equal timestamps do not count as newer, so such an output is made again.
bool NewerThan(const struct stat& a, const struct stat& b) {
    if (a.st_mtim.tv_sec != b.st_mtim.tv_sec) return a.st_mtim.tv_sec > b.st_mtim.tv_sec;
    return a.st_mtim.tv_nsec > b.st_mtim.tv_nsec;
}

// Files of a tree in a stable order, relative to its root; the output
// directory is left out when it lies inside the tree. Directories that cannot
// be listed are reported and left out.
void Walk(const fs::path& root, const fs::path& rel, const struct stat& outDir, std::vector<fs::path>& files,
          std::vector<std::string>& unreadable) {
    std::error_code ec;
    fs::directory_iterator it(root / rel, ec);
    if (ec) {
        unreadable.push_back((root / rel).string() + ": skipped, " + ec.message());
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    // Directory iteration has no defined order. Sorting makes runs repeatable and also settles
    // which of two files with the same output name comes first and keeps it.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
        const fs::path child = rel / e.path().filename();
        struct stat st;
        // stat follows links, so a link to a regular file is taken as that file, and a dangling
        // link is reported here.
        if (stat(e.path().c_str(), &st) != 0) {
            unreadable.push_back(e.path().string() + ": skipped, " + std::strerror(errno));
            continue;
        }
        // Symbolic links to directories are not followed: they may loop.
        if (S_ISDIR(st.st_mode) && !e.is_symlink()) {
            if (!SameInode(st, outDir)) Walk(root, child, outDir, files, unreadable);
        } else if (S_ISREG(st.st_mode)) {
            files.push_back(child);
        }
    }
}

// A single status line on stderr, redrawn in place with a carriage return. When disabled, both
// methods print nothing.
class BatchProgress {
public:
    BatchProgress(bool enabled, size_t files, double seconds)
        : enabled_(enabled), files_(files), seconds_(seconds), started_(std::chrono::steady_clock::now()) {}

    void Show(size_t doneFiles, double doneSeconds) {
        if (!enabled_) return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char eta[32] = "--:--";
        // The estimate scales elapsed time by audio length, not file count. With 600 of 1800
        // seconds of audio done after 60 seconds, 60 * 1200 / 600 leaves 120 seconds, shown as
        // 0:02:00. Until some audio is done the placeholder stays, which also avoids dividing by
        // zero.
        if (doneSeconds > 0 && seconds_ >= doneSeconds) {
            const long left = long(elapsed * (seconds_ - doneSeconds) / doneSeconds + 0.5);
            std::snprintf(eta, sizeof eta, "%ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
        }
        std::fprintf(stderr, "\r%zu of %zu files, %.2f of %.2f h of audio, ETA %s ", doneFiles, files_,
                     doneSeconds / 3600, seconds_ / 3600, eta);
        std::fflush(stderr);
        shown_ = true;
    }
    // Clears the line so that a message can be printed in its place.
    void Clear() {
        if (enabled_ && shown_) std::fprintf(stderr, "\r%75s\r", "");
        shown_ = false;
    }

private:
    bool enabled_;
    size_t files_;
    double seconds_;
    std::chrono::steady_clock::time_point started_;
    bool shown_ = false;
};

// The worker writes through a duplicate of this descriptor and so shares its file offset, which
// stands after the last write. Without the rewind nothing would be read. A descriptor of -1 gives
// an empty string.
std::string ReadAll(int fd) {
    std::string text;
    char buf[4096];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    return text;
}

// A final newline adds no empty entry: "a\nb\n" gives "a" and "b". Empty lines in the middle are
// kept.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Builds the part of the command line that all workers share; the input and output paths are
// appended for each job. A formatBits of 0 passes no --format.
std::vector<std::string> ChildArguments(const EnhanceOptions& o) {
    std::vector<std::string> args = {"sheen", "enhance"};
    if (o.formatBits)
        args.insert(args.end(), {"--format", o.formatBits == 16 ? "pcm16" : o.formatBits == 24 ? "pcm24" : "float"});
    args.insert(args.end(), {"--block", std::to_string(o.blockFrames), "--layout", o.planar ? "planar" : "interleaved"});
    if (o.bypass) args.push_back("--bypass");
    if (o.keepLatency) args.push_back("--keep-latency");
    if (o.inPlace) args.push_back("--in-place");
    // The parent shows the one progress display; a child prints its summary
    // line only when asked for it.
    args.push_back(o.verbose && !o.quiet ? "--no-progress" : "--quiet");
    // Ends the options, so that a file name beginning with a dash is taken as a path.
    args.push_back("--");
    return args;
}

}  // namespace

// Each file gets its own process: the effect's band-limit detector keeps state
// shared by all instances of a process, so only a fresh process makes a
// file's result independent of the files processed beside it.
int RunBatch(const BatchRequest& request) {
    const EnhanceOptions& o = request.options;
    const std::string outDir = StripSlashes(request.outputDir);
    struct stat outStat;
    if (stat(outDir.c_str(), &outStat) != 0) throw CliError(ExitFailure, outDir, std::strerror(errno));
    if (!S_ISDIR(outStat.st_mode)) throw CliError(ExitFailure, outDir, "not a directory");
    if (!o.spectrumPng.empty()) throw CliError(ExitUsage, "", "--spectrum cannot be used with --output-dir (see sheen --help)");
    if (request.inputs.empty()) throw CliError(ExitUsage, "", "no input files (see sheen --help)");

    std::string ext = o.toExtension.empty() ? "flac" : o.toExtension;
    // Accepts both "wav" and ".wav"; the dot is added again when names are built.
    if (ext[0] == '.') ext.erase(0, 1);
    CheckOutputName("out." + ext);

    std::vector<Job> jobs;
    std::vector<std::string> skippedLines;
    // Top-level names taken in the output directory. Tree names and output file names share this
    // set because they would land side by side.
    std::set<std::string> names;
    for (const std::string& input : request.inputs) {
        if (input == "-") throw CliError(ExitUsage, "-", "standard input cannot be part of a batch");
        struct stat st;
        if (o.recursive && stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // The tree is mirrored under its own name, so that several trees
            // stay apart.
            std::string name = BaseName(fs::weakly_canonical(fs::absolute(input)).string());
            // The name comes from the resolved path, so an input of "." gets the real directory's
            // name.
            if (!names.insert(name).second)
                throw CliError(ExitUsage, input, "another tree has the same name; its outputs would collide");
            std::vector<fs::path> files;
            Walk(input, "", outStat, files, skippedLines);
            for (const fs::path& rel : files) {
                fs::path out = fs::path(outDir) / name / rel.parent_path() / (Stem(rel.filename().string()) + "." + ext);
                jobs.push_back({(fs::path(StripSlashes(input)) / rel).string(), out.string(), 0, true});
            }
        } else {
            const std::string outName = Stem(BaseName(input)) + "." + ext;
            // Compared after the extension is replaced: a/song.wav and b/song.mp3 would both
            // become song.flac and are refused.
            if (!names.insert(outName).second)
                throw CliError(ExitUsage, input, "another input has the same name; its outputs would collide");
            jobs.push_back({input, outDir + "/" + outName});
        }
    }

    // In a tree anything may lie beside the music (covers, playlists, notes):
    // what cannot be read as audio is skipped there, with one line each.
    // Named files are all attempted, so a bad one fails the run.
    std::vector<Job> toRun;
    // Starts with the entries the walk could not read. From here it is counted apart from the
    // lines, since an up-to-date output is counted even when no line is printed for it.
    size_t skipped = skippedLines.size();
    std::map<std::string, std::string> outputOwner;
    std::vector<std::pair<std::string, std::string>> failures;
    double totalSeconds = 0;
    for (Job& job : jobs) {
        std::string reason;
        const bool readable = ProbeAudio(job.in, job.seconds, reason);
        if (!readable && job.inTree) {
            skippedLines.push_back(job.in + ": skipped, " + reason);
            ++skipped;
            continue;
        }
        // Catches clashes inside a tree, such as x.mp3 beside x.wav: the first keeps the output
        // and the second is recorded as a failure. This comes after the probe, so a skipped cover
        // image claims no name, and before the timestamp test, so a clash is reported even when
        // the output is up to date.
        if (auto [it, fresh] = outputOwner.emplace(job.out, job.in); !fresh) {
            failures.emplace_back(job.in, job.out + " is also the output of " + it->second);
            continue;
        }
        struct stat inSt, outSt;
        if (!o.force && stat(job.in.c_str(), &inSt) == 0 && stat(job.out.c_str(), &outSt) == 0 &&
            NewerThan(outSt, inSt)) {
            if (o.verbose && !o.quiet) skippedLines.push_back(job.out + ": newer than its input, skipped");
            ++skipped;
            continue;
        }
        // Only jobs that will run count here, so skipped files do not distort the estimate.
        totalSeconds += job.seconds;
        toRun.push_back(job);
    }
    if (!o.quiet)
        for (const auto& line : skippedLines) std::fprintf(stderr, "sheen: %s\n", line.c_str());
    if (!o.quiet && IsLossyOutputName("out." + ext))
        std::fprintf(stderr, "sheen: warning: .%s is a lossy format; its encoder cuts away the upper band that the "
                             "effect adds (write .flac or .wav to keep it)\n", ext.c_str());

    const std::vector<std::string> common = ChildArguments(o);
    // sysconf can return -1; the lower bound of 1 guarantees that the loop below can start a
    // worker.
    long parallel = request.jobs > 0 ? request.jobs : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    BatchProgress progress(!o.quiet && !o.noProgress && isatty(STDERR_FILENO), toRun.size(), totalSeconds);

    // A started worker, keyed by its pid. The job pointer refers into toRun, which must not grow
    // or be reordered once the loop has begun.
    struct Running {
        const Job* job;
        int errFd;
    };
    std::map<pid_t, Running> running;
    size_t next = 0, done = 0, finished = 0;
    double doneSeconds = 0;
    progress.Show(0, 0);

    auto report = [&](const std::vector<std::string>& lines) {
        if (lines.empty()) return;
        progress.Clear();
        for (const auto& line : lines) std::fprintf(stderr, "%s\n", line.c_str());
    };
    // Blocks until a child ends, then collects its messages, closes its descriptor and records the
    // result. Exit status 0 is the only success.
    auto reap = [&] {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) return;
        auto it = running.find(pid);
        if (it == running.end()) return;
        const Job& job = *it->second.job;
        std::vector<std::string> lines = Lines(ReadAll(it->second.errFd));
        close(it->second.errFd);
        running.erase(it);
        ++finished;
        doneSeconds += job.seconds;
        const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok) {
            ++done;
        } else {
            // The child's last line is its error; the lines before it are warnings.
            std::string reason = WIFSIGNALED(status) ? "stopped by signal " + std::to_string(WTERMSIG(status))
                                 : lines.empty()    ? "failed"
                                                    : lines.back();
            // The error line moves into the final failure list, so it is removed here to avoid
            // printing it twice. After a signal the last line need not be the error, so all lines
            // are shown.
            if (!WIFSIGNALED(status) && !lines.empty()) lines.pop_back();
            // The final list adds its own prefix and file name: "sheen: a.wav: bad header" is cut
            // to "bad header".
            if (reason.rfind("sheen: ", 0) == 0) reason.erase(0, 7);
            if (reason.rfind(job.in + ": ", 0) == 0) reason.erase(0, job.in.size() + 2);
            failures.emplace_back(job.in, reason);
        }
        report(lines);
        progress.Show(finished, doneSeconds);
    };

    // Each pass either starts one job or waits for one to end. With a limit of 4 and 6 jobs, four
    // start at once, and each later start follows a finished worker. The loop goes on after the
    // last start until no worker is left.
    while (next < toRun.size() || !running.empty()) {
        if (next < toRun.size() && long(running.size()) < parallel) {
            const Job& job = toRun[next++];
            std::error_code ec;
            fs::create_directories(fs::path(job.out).parent_path(), ec);
            if (ec) {
                failures.emplace_back(job.in, fs::path(job.out).parent_path().string() + ": " + ec.message());
                ++finished;
                continue;
            }
            std::vector<std::string> args = common;
            args.push_back(job.in);
            args.push_back(job.out);
            std::vector<char*> argv;
            // argv points into the strings of args, so args must stay unchanged until the spawn
            // call returns.
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            // The child's messages are kept aside and shown when it ends, so
            // that they do not tear the progress display.
            int errFd = memfd_create("sheen-child-stderr", MFD_CLOEXEC);
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            // The duplicate on stderr does not carry the close-on-exec flag, so it survives in the
            // worker while the original descriptor closes there. If no memory file could be made,
            // the worker writes straight to this process's stderr.
            if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
            pid_t pid;
            // Runs the same executable as this process, whatever PATH holds. The error comes back
            // as the return value, not through errno.
            int err = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (err != 0) {
                if (errFd >= 0) close(errFd);
                failures.emplace_back(job.in, std::string("cannot start a worker: ") + std::strerror(err));
                // A job that could not start still counts as finished, so the display can reach
                // the total.
                ++finished;
                continue;
            }
            running[pid] = {&job, errFd};
        } else {
            reap();
        }
    }
    progress.Clear();

    // Failures are printed even in quiet mode.
    if (!o.quiet || !failures.empty()) {
        std::fprintf(stderr, "sheen: %zu done, %zu skipped, %zu failed\n", done, skipped, failures.size());
        for (const auto& [file, reason] : failures)
            std::fprintf(stderr, "sheen: failed: %s: %s\n", file.c_str(), reason.c_str());
    }
    return failures.empty() ? ExitOk : ExitFailure;
}

}  // namespace sheen_cli
