// sheen: command-line host for the enhancement effect.
#include "audio_job.h"
#include "cli_error.h"
#include "output_file.h"
#include "sheen_version.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sheen_cli {
namespace {

const char kHelp[] =
    "Usage: sheen enhance [OPTIONS] IN OUT\n"
    "       sheen enhance [OPTIONS] -o DIR FILE...\n"
    "       sheen spectrum [--format F] [--quiet] IN [OUT.png]\n"
    "       sheen --help | --version\n"
    "\n"
    "Enhances stereo audio. IN is any file libsndfile reads (WAV, FLAC, AIFF,\n"
    "OGG, ...); OUT is written in the format its extension names, with IN's\n"
    "sample rate and, where OUT's format allows, IN's sample format. OUT has\n"
    "exactly IN's length: the effect's delay of 1536 frames is removed and its\n"
    "tail flushed. Mono input is processed as equal left and right channels and\n"
    "written back as mono (the left output channel). More than two channels are\n"
    "refused.\n"
    "\n"
    "Options of enhance:\n"
    "  --format pcm16|pcm24|float  sample format for the effect and OUT\n"
    "                              (default: IN's; other formats use float)\n"
    "  --block N           host block size in frames (default 480; blocks above\n"
    "                      1024 are passed to the effect in pieces of 1024)\n"
    "  --layout interleaved|planar  buffer layout handed to the effect\n"
    "  --bypass            run the effect's bypass path (OUT equals IN)\n"
    "  --keep-latency      keep the effect's delay: OUT frame n is effect output\n"
    "                      frame n, OUT has IN's length, the tail is not flushed\n"
    "  --spectrum PNG      also draw the average input and output spectra\n"
    "  --in-place          allow OUT to be IN (IN is replaced on success)\n"
    "  -o, --output-dir DIR  batch: enhance every FILE into DIR, same name\n"
    "  -j, --jobs N        batch: files processed at once (default: cores)\n"
    "  -q, --quiet         no progress bar and no summary line\n"
    "  --no-progress       no progress bar, summary line only\n"
    "\n"
    "spectrum draws the average input and output spectra of IN as a PNG\n"
    "(default OUT: IN with its extension replaced by .png).\n"
    "\n"
    "Exit status: 0 success, 1 input, output or processing failure,\n"
    "2 usage error (unknown option, bad value, unsupported request).\n";

[[noreturn]] void Usage(const std::string& message) {
    throw CliError(ExitUsage, "", message + " (see sheen --help)");
}

long ParseCount(const std::string& option, const std::string& text, long lo, long hi) {
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        Usage(option + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
              ", got '" + text + "'");
    return v;
}

struct CommandLine {
    EnhanceOptions options;
    std::string outputDir;
    long jobs = 0;
    std::vector<std::string> files;
};

CommandLine Parse(int argc, char** argv, bool spectrumCommand) {
    CommandLine cl;
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            cl.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) Usage(name + ": missing value");
            return argv[++i];
        };
        auto noValue = [&] {
            if (hasValue) Usage(name + ": takes no value");
        };
        EnhanceOptions& o = cl.options;
        if (name == "--format") {
            std::string f = takeValue();
            if (f == "pcm16") o.formatBits = 16;
            else if (f == "pcm24") o.formatBits = 24;
            else if (f == "float") o.formatBits = 32;
            else Usage("--format: expected pcm16, pcm24 or float, got '" + f + "'");
        } else if (name == "-q" || name == "--quiet") {
            noValue();
            o.quiet = true;
        } else if (spectrumCommand) {
            Usage("unknown option '" + arg + "' for spectrum");
        } else if (name == "--block") {
            o.blockFrames = int(ParseCount(name, takeValue(), 1, 1 << 20));
        } else if (name == "--layout") {
            std::string l = takeValue();
            if (l == "interleaved") o.planar = false;
            else if (l == "planar") o.planar = true;
            else Usage("--layout: expected interleaved or planar, got '" + l + "'");
        } else if (name == "--bypass") {
            noValue();
            o.bypass = true;
        } else if (name == "--keep-latency") {
            noValue();
            o.keepLatency = true;
        } else if (name == "--in-place") {
            noValue();
            o.inPlace = true;
        } else if (name == "--no-progress") {
            noValue();
            o.noProgress = true;
        } else if (name == "--spectrum") {
            o.spectrumPng = takeValue();
            if (o.spectrumPng.empty()) Usage("--spectrum: empty file name");
        } else if (name == "-o" || name == "--output-dir") {
            cl.outputDir = takeValue();
            if (cl.outputDir.empty()) Usage(name + ": empty directory name");
        } else if (name == "-j" || name == "--jobs") {
            cl.jobs = ParseCount(name, takeValue(), 1, 1024);
        } else {
            Usage("unknown option '" + arg + "'");
        }
    }
    return cl;
}

std::string BaseName(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Each file gets its own process: the effect's band-limit detector keeps state
// shared by all instances of a process, so only a fresh process makes a
// file's result independent of the files processed beside it.
int RunBatch(const CommandLine& cl) {
    struct stat st;
    if (stat(cl.outputDir.c_str(), &st) != 0) throw CliError(ExitFailure, cl.outputDir, std::strerror(errno));
    if (!S_ISDIR(st.st_mode)) throw CliError(ExitFailure, cl.outputDir, "not a directory");
    if (!cl.options.spectrumPng.empty()) Usage("--spectrum cannot be used with --output-dir");
    if (cl.files.empty()) Usage("no input files");

    std::set<std::string> names;
    for (const auto& f : cl.files)
        if (!names.insert(BaseName(f)).second)
            throw CliError(ExitUsage, f, "another input has the same name; its outputs would collide");

    const EnhanceOptions& o = cl.options;
    std::vector<std::string> common = {"sheen", "enhance"};
    if (o.formatBits) common.insert(common.end(), {"--format", o.formatBits == 16 ? "pcm16" : o.formatBits == 24 ? "pcm24" : "float"});
    common.insert(common.end(), {"--block", std::to_string(o.blockFrames), "--layout", o.planar ? "planar" : "interleaved"});
    if (o.bypass) common.push_back("--bypass");
    if (o.keepLatency) common.push_back("--keep-latency");
    if (o.inPlace) common.push_back("--in-place");
    common.push_back(o.quiet ? "--quiet" : "--no-progress");
    common.push_back("--");

    long jobs = cl.jobs;
    if (jobs <= 0) jobs = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));

    std::string outDir = cl.outputDir;
    while (outDir.size() > 1 && outDir.back() == '/') outDir.pop_back();

    size_t next = 0, failed = 0;
    long running = 0;
    std::vector<std::pair<pid_t, std::string>> children;
    auto reap = [&] {
        int status = 0;
        pid_t pid = waitpid(-1, &status, 0);
        if (pid < 0) return;
        --running;
        std::string file = "?";
        for (auto& c : children)
            if (c.first == pid) file = c.second;
        if (WIFSIGNALED(status)) {
            std::fprintf(stderr, "sheen: %s: stopped by signal %d\n", file.c_str(), WTERMSIG(status));
            ++failed;
        } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    };
    while (next < cl.files.size() || running > 0) {
        if (next < cl.files.size() && running < jobs) {
            const std::string& in = cl.files[next++];
            std::vector<std::string> args = common;
            args.push_back(in);
            args.push_back(outDir + "/" + BaseName(in));
            std::vector<char*> argvp;
            for (auto& a : args) argvp.push_back(a.data());
            argvp.push_back(nullptr);
            pid_t pid;
            int err = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argvp.data(), environ);
            if (err != 0) {
                std::fprintf(stderr, "sheen: %s: cannot start a worker: %s\n", in.c_str(), std::strerror(err));
                ++failed;
                continue;
            }
            children.emplace_back(pid, in);
            ++running;
        } else {
            reap();
        }
    }
    if (failed) {
        std::fprintf(stderr, "sheen: %zu of %zu files failed\n", failed, cl.files.size());
        return ExitFailure;
    }
    return ExitOk;
}

std::string DefaultPlotName(const std::string& in) {
    auto slash = in.find_last_of('/');
    auto dot = in.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return in + ".png";
    return in.substr(0, dot) + ".png";
}

int Main(int argc, char** argv) {
    if (argc < 2) Usage("missing command");
    std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kHelp, stdout);
        return ExitOk;
    }
    if (command == "--version") {
        std::printf("sheen %s\n", SHEEN_VERSION_STRING);
        return ExitOk;
    }
    if (command == "enhance") {
        CommandLine cl = Parse(argc, argv, false);
        if (!cl.outputDir.empty()) return RunBatch(cl);
        if (cl.jobs) Usage("--jobs needs --output-dir");
        if (cl.files.size() != 2) Usage("enhance needs IN and OUT");
        EnhanceFile(cl.files[0], cl.files[1], cl.options);
        return ExitOk;
    }
    if (command == "spectrum") {
        CommandLine cl = Parse(argc, argv, true);
        if (cl.files.empty() || cl.files.size() > 2) Usage("spectrum needs IN and at most one OUT");
        cl.options.spectrumPng = cl.files.size() == 2 ? cl.files[1] : DefaultPlotName(cl.files[0]);
        EnhanceFile(cl.files[0], "", cl.options);
        return ExitOk;
    }
    Usage("unknown command '" + command + "'");
}

}  // namespace
}  // namespace sheen_cli

int main(int argc, char** argv) {
    sheen_cli::InstallInterruptCleanup();
    try {
        return sheen_cli::Main(argc, argv);
    } catch (const sheen_cli::CliError& e) {
        std::fprintf(stderr, "sheen: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sheen: %s\n", e.what());
        return sheen_cli::ExitFailure;
    }
}
