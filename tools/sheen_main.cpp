// sheen: command-line host for the enhancement effect.
#include "audio_job.h"
#include "batch_run.h"
#include "cli_error.h"
#include "output_file.h"
#include "progress.h"
#include "sheen_version.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


namespace sheen_cli {
namespace {

// Printed to standard output by each of the help paths in Main. It repeats limits that Parse
// enforces, such as 1 <= K <= N for --shard, so a change to an option has to be made in both
// places.
const char kHelp[] =
    "Usage: sheen enhance [OPTIONS] IN OUT\n"
    "       sheen enhance [OPTIONS] -o DIR FILE...\n"
    "       sheen enhance [OPTIONS] -r -o DIR TREE...\n"
    "       sheen enhance [OPTIONS] --in-place FILE\n"
    "       sheen spectrum [--format F] [--quiet] IN [OUT.png]\n"
    "       sheen --help | --version\n"
    "\n"
    "Enhances stereo audio. IN is any audio file FFmpeg or libsndfile reads\n"
    "(WAV, FLAC, AIFF, MP3, AAC/M4A, Ogg, Opus, ALAC, the audio of a video, ...;\n"
    "the first audio stream); OUT is written in the format its extension names,\n"
    "with IN's sample rate and tags and, where OUT's format allows, IN's sample\n"
    "format. OUT has exactly IN's length: the effect's delay of 1536 frames is\n"
    "removed and its tail flushed. Mono input is processed as equal left and\n"
    "right channels and written back as mono (the left output channel). More\n"
    "than two channels are refused. IN \"-\" reads a WAV stream from standard\n"
    "input, OUT \"-\" writes WAV to standard output. A lossy OUT (.mp3, .ogg,\n"
    ".opus) loses the upper band the effect adds: sheen warns.\n"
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
    "  --gain DB           scale the effect's output by DB decibels before writing\n"
    "                      (integers rounded and saturated; default: untouched)\n"
    "  --spectrum PNG      also draw the average input and output spectra\n"
    "  --in-place          allow OUT to be IN, or name IN alone: IN is replaced on\n"
    "                      success, keeping its mode and owner\n"
    "  --raw RATE          IN is headerless stereo 32-bit float at RATE Hz\n"
    "  -o, --output-dir DIR  batch: enhance every FILE into DIR as NAME.flac\n"
    "  -r, --recursive     batch: walk each TREE, mirror it as DIR/TREE/...;\n"
    "                      files that are not audio are skipped\n"
    "  --to EXT            batch: write EXT (wav, aiff, ...) instead of FLAC\n"
    "  --force             batch: redo outputs that are newer than their input\n"
    "  -j, --jobs N        batch: files processed at once (default: cores)\n"
    "  --shard K/N         batch: process only shard K of N (1 <= K <= N), a split\n"
    "                      by output path that every machine and run agrees on\n"
    "  -v, --verbose       batch: a summary line for every file\n"
    "  -q, --quiet         no progress display and no summary line\n"
    "  --no-progress       no progress display, summary line only\n"
    "\n"
    "spectrum draws the average input and output spectra of IN as a PNG\n"
    "(default OUT: IN with its extension replaced by .png).\n"
    "\n"
    "Exit status: 0 success, 1 input, output or processing failure (in a batch:\n"
    "any file failed), 2 usage error (unknown option, bad value, unsupported\n"
    "request).\n";

// Throws instead of returning, so callers need no code for the failed case. main prints the
// message and ends with the status the exception carries.
[[noreturn]] void Usage(const std::string& message) {
    throw CliError(ExitUsage, "", message + " (see sheen --help)");
}

// Reads a whole decimal number within lo and hi, both included, or ends in Usage with a message
// that names the option and the range.
long ParseCount(const std::string& option, const std::string& text, long lo, long hi) {
    // strtol reports overflow through errno and never clears it, so an older error has to be wiped
    // first. A tail such as the "x" of "12x" shows up as *end not being the terminator.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || v < lo || v > hi)
        Usage(option + ": expected a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
              ", got '" + text + "'");
    return v;
}

// What Parse returns: the batch request, so that Main can pass it whole to RunBatch, plus two
// facts only Main needs. sharded records that --shard was given at all, so even 1/1 is refused
// without an output directory.
struct CommandLine : BatchRequest {
    bool help = false;  // --help after the command
    bool sharded = false;
};

// Turns the arguments after the command into a CommandLine. Names and options may come in any
// order, and a value option given twice keeps the last value. Only single options are checked
// here; whether they fit together, and how many names there are, is left to Main.
CommandLine Parse(int argc, char** argv, bool spectrumCommand) {
    CommandLine cl;
    bool optionsDone = false;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" counts as a name because it stands for a standard stream. After "--"
        // everything is a name, so a file called "-x.wav" can still be given.
        if (optionsDone || arg.empty() || arg[0] != '-' || arg == "-") {
            cl.inputs.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsDone = true;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a bad option later on the line still ends in a
            // usage error.
            cl.help = true;
            continue;
        }
        std::string name = arg, value;
        bool hasValue = false;
        // Only long options are split, and at the first "=", so the value may hold more of them:
        // "--spectrum=a=b.png" gives the value "a=b.png". A short form such as "-o=x" stays whole
        // and falls through to the unknown option error.
        if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
            hasValue = true;
        }
        // Call this at most once per option, since it may move i on to the next argument. That
        // argument is taken even when it starts with a dash, which is what lets "--gain -6" work.
        // hasValue keeps "--gain=", an empty value, apart from a missing one.
        auto takeValue = [&]() -> std::string {
            if (hasValue) return value;
            if (i + 1 >= argc) Usage(name + ": missing value");
            return argv[++i];
        };
        // Refuses a value attached to a switch, as in "--bypass=1", which would otherwise be
        // dropped unnoticed.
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
            // The order of the branches matters: spectrum accepts the options tested above this
            // one and refuses those below. A new option meant for both commands has to go above
            // it.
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
        } else if (name == "-r" || name == "--recursive") {
            noValue();
            o.recursive = true;
        } else if (name == "--to") {
            o.toExtension = takeValue();
            if (o.toExtension.empty() || o.toExtension == ".") Usage("--to: empty extension");
            if (o.toExtension.find('/') != std::string::npos) Usage("--to: an extension, not a path");
        } else if (name == "--force") {
            noValue();
            o.force = true;
        } else if (name == "-v" || name == "--verbose") {
            noValue();
            o.verbose = true;
        } else if (name == "--gain") {
            const std::string v = takeValue();
            errno = 0;
            char* end = nullptr;
            const double db = std::strtod(v.c_str(), &end);
            // The range test is written as a negation so that "nan", which strtod accepts, is
            // refused too: each comparison with it is false.
            if (v.empty() || *end != '\0' || errno != 0 || !(db >= -96.0 && db <= 96.0))
                Usage("--gain: expected decibels from -96 to 96, got '" + v + "'");
            // Set apart from gainDb so that an explicit 0 dB can be told from no --gain at all.
            o.gainSet = true;
            o.gainDb = db;
        } else if (name == "--raw") {
            // The lower limit of 1 matters beyond the range: Main takes a nonzero rawRate to mean
            // that the option was given.
            o.rawRate = int(ParseCount(name, takeValue(), 1, 1000000));
        } else if (name == "--shard") {
            const std::string v = takeValue();
            const auto slash = v.find('/');
            if (slash == std::string::npos) Usage("--shard: expected K/N (shard K of N, from 1/N to N/N), got '" + v + "'");
            // N is read first because it is the upper limit for K. For "3/2", N becomes 2 and K is
            // then refused as out of range. For "1/2/3" the text after the first slash is "2/3",
            // which is no whole number.
            cl.shardCount = ParseCount("--shard N", v.substr(slash + 1), 1, 1000000);
            cl.shardIndex = ParseCount("--shard K", v.substr(0, slash), 1, cl.shardCount);
            cl.sharded = true;
        } else if (name == "-j" || name == "--jobs") {
            // Zero is refused, so a nonzero count tells Main that the option was given.
            cl.jobs = ParseCount(name, takeValue(), 1, 1024);
        } else {
            Usage("unknown option '" + arg + "'");
        }
    }
    return cl;
}

// Swaps the extension for .png, but only when the dot belongs to the file name and does not start
// it. "a/b.wav" gives "a/b.png"; "dir.d/song" has its dot before the slash and gives
// "dir.d/song.png"; the hidden file "a/.wav" gives "a/.wav.png".
std::string DefaultPlotName(const std::string& in) {
    auto slash = in.find_last_of('/');
    auto dot = in.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot == (slash == std::string::npos ? 0 : slash + 1))
        return in + ".png";
    return in.substr(0, dot) + ".png";
}

// Picks the command and checks that its options and names fit together before any file is
// processed. Returns the exit status; usage errors leave as exceptions from Usage.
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
        // Tested before the names are counted, so "sheen enhance --help" works without any.
        if (cl.help) {
            std::fputs(kHelp, stdout);
            return ExitOk;
        }
        // An output directory is what makes a run a batch. Parse refuses an empty directory name,
        // so a non-empty string here means the option was given.
        if (!cl.outputDir.empty()) {
            if (cl.options.rawRate) Usage("--raw cannot be used with --output-dir");
            if (cl.options.inPlace)
                Usage("--in-place cannot be used with --output-dir: a batch writes new files into DIR");
            return RunBatch(cl);
        }
        // From here on the run handles a single file. Options that mean something only in a batch
        // are refused one by one, so that they are not ignored without a word.
        if (cl.jobs) Usage("--jobs needs --output-dir");
        if (cl.sharded) Usage("--shard needs --output-dir");
        if (cl.options.recursive) Usage("-r needs --output-dir");
        if (!cl.options.toExtension.empty()) Usage("--to needs --output-dir");
        if (cl.options.force) Usage("--force needs --output-dir (a single OUT is always replaced)");
        // --in-place FILE names the one file to replace.
        if (cl.options.inPlace && cl.inputs.size() == 1) cl.inputs.push_back(cl.inputs[0]);
        if (cl.inputs.empty()) Usage("enhance needs IN and OUT");
        if (cl.inputs.size() == 1) Usage("enhance needs IN and OUT (or --in-place IN, to replace IN)");
        if (cl.inputs.size() > 2)
            Usage("enhance takes one IN and one OUT, but " + std::to_string(cl.inputs.size()) +
                  " files were named (to enhance several, give an output directory with -o DIR)");
        EnhanceFile(cl.inputs[0], cl.inputs[1], cl.options);
        return ExitOk;
    }
    if (command == "spectrum") {
        CommandLine cl = Parse(argc, argv, true);
        if (cl.help) {
            std::fputs(kHelp, stdout);
            return ExitOk;
        }
        if (cl.inputs.empty() || cl.inputs.size() > 2) Usage("spectrum needs IN and at most one OUT");
        // The plot's path travels in the options, while the output path passed to EnhanceFile is
        // empty.
        cl.options.spectrumPng = cl.inputs.size() == 2 ? cl.inputs[1] : DefaultPlotName(cl.inputs[0]);
        EnhanceFile(cl.inputs[0], "", cl.options);
        return ExitOk;
    }
    Usage("unknown command '" + command + "'");
}

}  // namespace
}  // namespace sheen_cli

int main(int argc, char** argv) {
    sheen_cli::InstallInterruptCleanup();
    // Does nothing unless the parent's pid is in the environment, so a run started from a shell
    // passes straight through.
    sheen_cli::BindWorkerToBatch();
    try {
        return sheen_cli::Main(argc, argv);
    } catch (const sheen_cli::CliError& e) {
        // CliError is caught first because it carries its own exit status, such as ExitUsage.
        // Other standard exceptions, running out of memory for instance, end in ExitFailure below.
        std::fprintf(stderr, "sheen: %s\n", e.what());
        return e.code;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sheen: %s\n", e.what());
        return sheen_cli::ExitFailure;
    }
}
