#include "batch_run.h"

#include "audio_input.h"
#include "cli_error.h"
#include "library_messages.h"
#include "output_format.h"
#include "progress.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <poll.h>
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

struct Job {
    std::string in;
    std::string out;
    double seconds = 0;  // audio length, for the progress display
    bool inTree = false;  // found by walking a tree, not named
    std::string shardKey;  // the output's path below DIR: the same on every machine
};

// Workers of the batch, for the signal handler, which may only read fixed
// storage: a signal that ends the batch ends its workers first.
constexpr int kMaxWorkers = 1024;
volatile sig_atomic_t g_workers[kMaxWorkers];

void OnBatchSignal(int sig) {
    for (int i = 0; i < kMaxWorkers; ++i)
        if (g_workers[i] > 0) kill(pid_t(g_workers[i]), sig);
    // Each worker discards its temporary and ends; wait for them so that
    // nothing is still writing when the batch has gone.
    for (int i = 0; i < kMaxWorkers; ++i)
        if (g_workers[i] > 0) {
            while (waitpid(pid_t(g_workers[i]), nullptr, 0) < 0 && errno == EINTR) {}
            g_workers[i] = 0;
        }
    signal(sig, SIG_DFL);
    raise(sig);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

void RecordWorker(pid_t pid) {
    for (int i = 0; i < kMaxWorkers; ++i)
        if (g_workers[i] == 0) {
            g_workers[i] = pid;
            return;
        }
}

void ForgetWorker(pid_t pid) {
    for (int i = 0; i < kMaxWorkers; ++i)
        if (g_workers[i] == pid) g_workers[i] = 0;
}

// Blocks the stop signals while a worker is started and recorded, so that no
// signal falls between the two.
class StopSignalsBlocked {
public:
    StopSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : kStopSignals) sigaddset(&set, sig);
        sigprocmask(SIG_BLOCK, &set, &old_);
    }
    ~StopSignalsBlocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

private:
    sigset_t old_;
};

// The file's shard (1 .. count) under a split that depends on nothing but its
// key: FNV-1a, 64 bits.
long ShardOf(const std::string& key, long count) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
    return long(h % uint64_t(count)) + 1;
}

std::string Clock(double seconds) {
    const long s = long(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    return text;
}

// What a file found in a tree, or named, turns out to be.
enum class Probe { Audio, NotAudio, Failed };

// Audio the program can enhance, something that is not audio at all (skipped
// in a tree), or audio (or a file) that cannot be processed: a failure.
Probe Classify(const std::string& path, double& seconds, std::string& reason) {
    // A stream (FIFO, character device) can be read only once: opening or
    // reading it here would take its bytes from the worker that processes it.
    // Its length is unknown until then, and so is whether it holds audio.
    seconds = 0.0;
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        return Probe::Audio;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        reason = std::strerror(errno);
        return Probe::Failed;
    }
    close(fd);
    try {
        std::unique_ptr<AudioInput> input;
        {
            // The worker opens the file again and reports the decoders'
            // messages with its name; here they would name nothing. It reads
            // the tags and pictures too, which the probe does not need.
            StderrGathered gathered;
            input = AudioInput::Open(path, 0, false);
        }
        TakeLibraryMessages();
        return ProbeOpened(*input, seconds, reason) ? Probe::Audio : Probe::Failed;
    } catch (const CliError& e) {
        TakeLibraryMessages();
        reason = e.what();
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        return Probe::NotAudio;
    }
}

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
          std::vector<std::pair<std::string, std::string>>& unreadable) {
    std::error_code ec;
    fs::directory_iterator it(root / rel, ec);
    if (ec) {
        unreadable.emplace_back((root / rel).string(), ec.message());
        return;
    }
    std::vector<fs::directory_entry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() < b.path().filename(); });
    for (const auto& e : entries) {
        const fs::path child = rel / e.path().filename();
        struct stat st;
        if (stat(e.path().c_str(), &st) != 0) {
            unreadable.emplace_back(e.path().string(), std::strerror(errno));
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

class BatchProgress {
public:
    BatchProgress(bool enabled, size_t files, double seconds)
        : enabled_(enabled), files_(files), seconds_(seconds), started_(std::chrono::steady_clock::now()) {}

    void Show(size_t doneFiles, double doneSeconds) {
        if (!enabled_) return;
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
        char eta[32] = "--:--";
        if (doneSeconds > 0 && seconds_ >= doneSeconds) {
            const long left = long(elapsed * (seconds_ - doneSeconds) / doneSeconds + 0.5);
            std::snprintf(eta, sizeof eta, "%ld:%02ld:%02ld", left / 3600, left / 60 % 60, left % 60);
        }
        std::fprintf(stderr, "\r%zu of %zu files, %s of %s of audio, ETA %s ", doneFiles, files_,
                     Clock(doneSeconds).c_str(), Clock(seconds_).c_str(), eta);
        std::fflush(stderr);
        shown_ = true;
    }
    // Clears the line so that a message can be printed in its place.
    void Clear() {
        if (enabled_ && shown_) std::fprintf(stderr, "\r%79s\r", "");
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

std::vector<std::string> ChildArguments(const EnhanceOptions& o) {
    std::vector<std::string> args = {"sheen", "enhance"};
    if (o.formatBits)
        args.insert(args.end(), {"--format", o.formatBits == 16 ? "pcm16" : o.formatBits == 24 ? "pcm24" : "float"});
    args.insert(args.end(), {"--block", std::to_string(o.blockFrames), "--layout", o.planar ? "planar" : "interleaved"});
    if (o.bypass) args.push_back("--bypass");
    if (o.keepLatency) args.push_back("--keep-latency");
    if (o.gainSet) {
        char db[64];
        std::snprintf(db, sizeof db, "%.17g", o.gainDb);
        args.insert(args.end(), {"--gain", db});
    }
    // The parent shows the one progress display; a child prints its summary
    // line only when asked for it.
    args.push_back(o.verbose && !o.quiet ? "--no-progress" : "--quiet");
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
    if (!o.spectrumPng.empty()) throw CliError(ExitUsage, "", "--spectrum cannot be used with --output-dir (see sheen --help)");
    if (request.inputs.empty()) throw CliError(ExitUsage, "", "no input files (see sheen --help)");
    std::string ext = o.toExtension.empty() ? "flac" : o.toExtension;
    if (ext[0] == '.') ext.erase(0, 1);
    CheckOutputName("out." + ext);
    for (const std::string& input : request.inputs)
        if (input == "-") throw CliError(ExitUsage, "-", "standard input cannot be part of a batch");

    // DIR is made, parents and all, as `mkdir -p` would.
    std::error_code mkdirError;
    fs::create_directories(outDir, mkdirError);
    struct stat outStat;
    if (stat(outDir.c_str(), &outStat) != 0)
        throw CliError(ExitFailure, outDir, mkdirError ? mkdirError.message() : std::strerror(errno));
    if (!S_ISDIR(outStat.st_mode)) throw CliError(ExitFailure, outDir, "not a directory");

    std::vector<Job> jobs;
    std::vector<std::pair<std::string, std::string>> failures;
    std::set<std::string> names;
    for (const std::string& input : request.inputs) {
        struct stat st;
        if (o.recursive && stat(input.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            // The tree is mirrored under its own name, so that several trees
            // stay apart.
            std::string name = BaseName(fs::weakly_canonical(fs::absolute(input)).string());
            if (!names.insert(name).second)
                throw CliError(ExitUsage, input, "another tree has the same name; its outputs would collide");
            std::vector<fs::path> files;
            Walk(input, "", outStat, files, failures);
            for (const fs::path& rel : files) {
                const fs::path key = fs::path(name) / rel.parent_path() / (Stem(rel.filename().string()) + "." + ext);
                jobs.push_back({(fs::path(StripSlashes(input)) / rel).string(), (fs::path(outDir) / key).string(), 0,
                                true, key.string()});
            }
        } else {
            const std::string outName = Stem(BaseName(input)) + "." + ext;
            if (!names.insert(outName).second)
                throw CliError(ExitUsage, input, "another input has the same name; its outputs would collide");
            jobs.push_back({input, outDir + "/" + outName, 0, false, outName});
        }
    }
    // A shard takes the files whose output path hashes to it: the split
    // depends on nothing but those paths, so every machine and every run
    // agrees on it, and adding files moves no other file to another shard.
    if (request.shardCount > 1) {
        std::erase_if(jobs, [&](const Job& job) { return ShardOf(job.shardKey, request.shardCount) != request.shardIndex; });
        // Directories that cannot be listed are reported by the first shard.
        if (request.shardIndex != 1) failures.clear();
    }

    // In a tree anything may lie beside the music (covers, playlists, notes):
    // what is not audio is skipped there, with one line each. Audio that
    // cannot be processed (unreadable, too many channels) fails, as does
    // every named file that cannot be processed.
    std::vector<Job> toRun;
    size_t notAudio = 0, alreadyDone = 0;
    std::vector<std::string> skippedLines;
    std::map<std::string, std::string> outputOwner;
    double totalSeconds = 0;
    for (Job& job : jobs) {
        std::string reason;
        const Probe kind = Classify(job.in, job.seconds, reason);
        if (kind == Probe::NotAudio && job.inTree) {
            skippedLines.push_back(job.in + ": skipped, not audio: " + reason);
            ++notAudio;
            continue;
        }
        if (kind != Probe::Audio) {
            failures.emplace_back(job.in, reason);
            continue;
        }
        if (auto [it, fresh] = outputOwner.emplace(job.out, job.in); !fresh) {
            failures.emplace_back(job.in, job.out + " is also the output of " + it->second);
            continue;
        }
        struct stat inSt, outSt;
        if (!o.force && stat(job.in.c_str(), &inSt) == 0 && stat(job.out.c_str(), &outSt) == 0 &&
            NewerThan(outSt, inSt)) {
            if (o.verbose && !o.quiet) skippedLines.push_back(job.out + ": newer than its input, already done");
            ++alreadyDone;
            continue;
        }
        totalSeconds += job.seconds;
        toRun.push_back(job);
    }
    if (!o.quiet)
        for (const auto& line : skippedLines) std::fprintf(stderr, "sheen: %s\n", line.c_str());
    if (!o.quiet && IsLossyOutputName("out." + ext))
        std::fprintf(stderr, "sheen: warning: .%s is a lossy format; its encoder cuts away the upper band that the "
                             "effect adds (write .flac or .wav to keep it)\n", ext.c_str());

    const std::vector<std::string> common = ChildArguments(o);
    long parallel = request.jobs > 0 ? request.jobs : std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
    parallel = std::min<long>(parallel, kMaxWorkers);
    const bool showProgress = !o.quiet && !o.noProgress && isatty(STDERR_FILENO);
    BatchProgress progress(showProgress, toRun.size(), totalSeconds);

    // Workers get the environment and a progress slot on descriptor 3, and
    // end when the batch does, even when it is killed outright.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "SHEEN_PROGRESS_FD=", 18) != 0 && std::strncmp(*e, "SHEEN_BATCH_PARENT=", 19) != 0)
            environment.push_back(*e);
    environment.push_back(std::string(kProgressFdVariable) + "=3");
    environment.push_back(std::string(kParentPidVariable) + "=" + std::to_string(getpid()));
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);

    struct sigaction action {};
    action.sa_handler = OnBatchSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kStopSignals) sigaddset(&action.sa_mask, sig);
    for (int sig : kStopSignals) sigaction(sig, &action, nullptr);

    struct Running {
        const Job* job;
        int errFd;
        std::unique_ptr<WorkerProgressSlot> slot;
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
    auto showRunning = [&] {
        double seconds = doneSeconds;
        for (const auto& [pid, r] : running) seconds += std::min(r.slot->Seconds(), r.job->seconds);
        progress.Show(finished, seconds);
    };
    auto reap = [&] {
        int status = 0;
        pid_t pid;
        // With a display, the workers' progress is read ten times a second
        // while they run; without one the batch simply waits for them.
        for (;;) {
            pid = waitpid(-1, &status, showProgress ? WNOHANG : 0);
            if (pid != 0 || !showProgress) break;
            poll(nullptr, 0, 100);
            showRunning();
        }
        if (pid < 0) return;
        auto it = running.find(pid);
        if (it == running.end()) return;
        ForgetWorker(pid);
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
            if (!WIFSIGNALED(status) && !lines.empty()) lines.pop_back();
            if (reason.rfind("sheen: ", 0) == 0) reason.erase(0, 7);
            if (reason.rfind(job.in + ": ", 0) == 0) reason.erase(0, job.in.size() + 2);
            failures.emplace_back(job.in, reason);
        }
        report(lines);
        showRunning();
    };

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
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            // The child's messages are kept aside and shown when it ends, so
            // that they do not tear the progress display.
            int errFd = memfd_create("sheen-child-stderr", MFD_CLOEXEC);
            auto slot = std::make_unique<WorkerProgressSlot>();
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
            if (slot->fd() >= 0) posix_spawn_file_actions_adddup2(&actions, slot->fd(), 3);
            else posix_spawn_file_actions_addclose(&actions, 3);
            // The worker starts with no signal blocked and the default
            // handling of the stop signals, whatever the batch's moment.
            posix_spawnattr_t attributes;
            posix_spawnattr_init(&attributes);
            sigset_t none, stops;
            sigemptyset(&none);
            sigemptyset(&stops);
            for (int sig : kStopSignals) sigaddset(&stops, sig);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setsigdefault(&attributes, &stops);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
            pid_t pid;
            int err;
            {
                StopSignalsBlocked blocked;
                err = posix_spawn(&pid, "/proc/self/exe", &actions, &attributes, argv.data(), envp.data());
                if (err == 0) RecordWorker(pid);
            }
            posix_spawnattr_destroy(&attributes);
            posix_spawn_file_actions_destroy(&actions);
            if (err != 0) {
                if (errFd >= 0) close(errFd);
                failures.emplace_back(job.in, std::string("cannot start a worker: ") + std::strerror(err));
                ++finished;
                continue;
            }
            running[pid] = {&job, errFd, std::move(slot)};
        } else {
            reap();
        }
    }
    progress.Clear();
    for (int sig : kStopSignals) signal(sig, SIG_DFL);

    if (!o.quiet || !failures.empty()) {
        std::fprintf(stderr, "sheen: %zu done, %zu already done, %zu not audio, %zu failed\n", done, alreadyDone,
                     notAudio, failures.size());
        for (const auto& [file, reason] : failures)
            std::fprintf(stderr, "sheen: failed: %s: %s\n", file.c_str(), reason.c_str());
    }
    return failures.empty() ? ExitOk : ExitFailure;
}

}  // namespace sheen_cli
