#include "audio_job.h"

#include "audio_input.h"
#include "audio_output.h"
#include "chunk_pipeline.h"
#include "cli_error.h"
#include "effect_run.h"
#include "library_messages.h"
#include "output_file.h"
#include "pipeline_stages.h"
#include "progress.h"
#include "spectrum_plot.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace sheen_cli {
namespace {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Refusals that need nothing read: conflicting options, audio to a terminal,
// a missing IN, a directory or IN itself (without --in-place) as an output.
void CheckPaths(const std::string& in, const std::string& out, const EnhanceOptions& opt) {
    const bool wantAudio = !out.empty();
    const bool wantPlot = !opt.spectrumPng.empty();
    const bool toStdout = out == "-";
    const bool fromStdin = in == "-";
    if (opt.bypass && wantPlot)
        throw CliError(ExitUsage, "", "--spectrum needs the processed mode; it cannot be combined with --bypass");
    if (toStdout && isatty(STDOUT_FILENO))
        throw CliError(ExitUsage, "-", "standard output is a terminal; redirect it or name an output file");

    if (wantAudio && wantPlot && (out == opt.spectrumPng || SameFile(out, opt.spectrumPng)))
        throw CliError(ExitUsage, out, "named as both the audio output and the spectrum plot");

    if (!fromStdin) {
        struct stat st;
        if (stat(in.c_str(), &st) != 0) throw CliError(ExitFailure, in, std::strerror(errno));
        if (S_ISDIR(st.st_mode)) throw CliError(ExitFailure, in, "is a directory");
    }
    for (const std::string* target : {&out, &opt.spectrumPng}) {
        if (target->empty() || *target == "-") continue;
        if (!fromStdin && SameFile(in, *target) && !(opt.inPlace && target == &out))
            throw CliError(ExitUsage, *target, "is the input file (use --in-place to replace it)");
        struct stat ot;
        if (stat(target->c_str(), &ot) == 0 && S_ISDIR(ot.st_mode))
            throw CliError(ExitFailure, *target, "is a directory");
    }
}

// Replacing IN: the file itself is replaced, wherever a symbolic link to it
// points, and keeps its permissions and (for root) its owner. Returns the
// file to replace and fills `replaced` with its status.
std::string ReplacedFile(const std::string& out, struct stat& replaced) {
    std::error_code ec;
    const std::filesystem::path resolved = std::filesystem::canonical(out, ec);
    if (ec) throw CliError(ExitFailure, out, ec.message());
    std::string target = resolved.string();
    if (stat(target.c_str(), &replaced) != 0) throw CliError(ExitFailure, out, std::strerror(errno));
    return target;
}

std::unique_ptr<AudioInput> OpenInput(const std::string& in, int rawRate) {
    try {
        StderrGathered gathered;
        return AudioInput::Open(in, rawRate);
    } catch (const CliError&) {
        TakeLibraryMessages();  // the error itself says what went wrong
        throw;
    }
}

// The decoders' own messages, with the file's name, at the end of the run.
struct LibraryMessagesReported {
    const std::string& file;
    ~LibraryMessagesReported() { ReportLibraryMessages(file); }
};

// Refuses an input the effect cannot take.
void CheckInput(AudioInput& input, const std::string& in) {
    const InputInfo& inInfo = input.info();
    if (inInfo.channels != 1 && inInfo.channels != 2)
        throw CliError(ExitFailure, in,
                       std::to_string(inInfo.channels) + " channels; only mono and stereo are supported");
    if (inInfo.rate <= 0) throw CliError(ExitFailure, in, "invalid sample rate");
    // Not one sample frame: refused before anything is written, so that no
    // empty OUT can pass for a finished one.
    if (input.Empty()) throw CliError(ExitFailure, in, "no audio: the input holds no sample frames");
}

StreamPlan PlanStream(const EnhanceOptions& opt, int bits, int rate) {
    StreamPlan plan;
    // Frames of effect output to drop so that OUT lines up with IN; as many
    // zero frames are fed after the input to flush the tail.
    plan.latency = (opt.bypass || opt.keepLatency) ? 0 : kLatencyFrames;
    plan.blockFrames = opt.blockFrames;
    plan.rate = rate;
    plan.bits = bits;
    // Without --gain the samples are not touched at all.
    plan.gain = opt.gainSet;
    plan.gainFactor = std::pow(10.0, opt.gainDb / 20.0);
    plan.chunkBlocks = std::max<int64_t>(1, kChunkFrames / plan.blockFrames);
    plan.frameBytes = size_t(2 * (bits == 16 ? 2 : bits == 24 ? 3 : 4));
    return plan;
}

// Decoding and encoding run on threads of their own, overlapped with the
// effect, which this thread alone calls, block after block in stream order.
// Returns the input frames read; throws the earliest failure in stream order.
int64_t RunStream(AudioInput& input, const std::string& in, AudioOutput* output, EffectInstance* effect,
                  const StreamPlan& plan, bool planar, SpectrumAverage* spectra, ProgressBar& progress,
                  double& peak) {
    const size_t chunkBytes = size_t(plan.chunkBlocks * plan.blockFrames) * plan.frameBytes;
    ChunkPipeline pipe(chunkBytes <= (size_t(1) << 20) ? 8 : 3, chunkBytes);
    const OutputSink sink = output ? output->Sink() : OutputSink{};
    LoudnessMeter* meter = output ? output->meter() : nullptr;
    const int channels = input.info().channels;
    StageResult readResult, writeResult, meterResult;
    {
        StageThreads threads(pipe);
        threads.reader = std::thread(ReadStage, std::ref(pipe), std::ref(input), std::cref(plan), std::cref(in),
                                     std::ref(readResult));
        if (meter)
            threads.meter = std::thread(MeasureStage, std::ref(pipe), std::cref(plan), std::ref(*meter), channels,
                                        std::ref(meterResult));
        threads.writer = std::thread(WriteStage, std::ref(pipe), meter ? ChunkPipeline::Measured : ChunkPipeline::Processed,
                                     std::cref(sink), std::cref(plan), std::ref(progress), std::ref(peak),
                                     std::ref(writeResult));
        RunEffect(pipe, effect, plan, planar, spectra);
        threads.Join();
    }
    // The earlier failure in stream order: the writer stops at its own, before
    // it reaches the chunk after which the reader failed.
    if (writeResult.failure) std::rethrow_exception(writeResult.failure);
    if (meterResult.failure) std::rethrow_exception(meterResult.failure);
    if (readResult.failure) std::rethrow_exception(readResult.failure);
    return readResult.inputFrames;
}

// A file cut short (an interrupted copy or download) still gives what it
// holds, but never silently. A lossy file's stated length may differ from
// what its decoder gives by the codec's padding; a tenth of a second more
// is not padding.
void WarnIfTruncated(const AudioInput& input, int64_t realFrames, const std::string& in) {
    const InputInfo& inInfo = input.info();
    const int64_t padding = inInfo.viaSndfile ? 0 : std::max<int64_t>(inInfo.rate / 10, 8192);
    if (input.declaredFrames() > realFrames + padding)
        std::fprintf(stderr, "sheen: %s: warning: truncated: the header declares %s%lld sample frames, the file "
                             "holds %lld; read and processed those %lld\n",
                     in.c_str(), inInfo.viaSndfile ? "" : "about ", (long long)input.declaredFrames(),
                     (long long)realFrames, (long long)realFrames);
}

// The audio is in place before the plot is drawn: a plot that cannot be
// written costs only itself. Returns that failure's text (empty if none)
// when there is audio, else throws it.
std::string DrawSpectrum(const std::string& in, const std::string& out, const std::string& png,
                         const SpectrumAverage& spectra, int rate) {
    try {
        WriteSpectrumPng(png, spectra, rate, BaseNameOf(in));
    } catch (const CliError& e) {
        if (out.empty()) throw;
        return std::string(e.what()) + " (the audio was written to " + out + ")";
    }
    return "";
}

// The one summary line: duration, real-time factor, output peak.
void PrintSummary(const std::string& out, const std::string& png, int64_t realFrames, int rate, double wall,
                  double peak) {
    const bool wantAudio = !out.empty();
    double seconds = double(realFrames) / rate;
    char level[32];
    if (wantAudio && peak > 0)
        std::snprintf(level, sizeof level, "%.1f dBFS", 20.0 * std::log10(peak));
    else
        std::snprintf(level, sizeof level, wantAudio ? "-inf dBFS" : "n/a");
    std::fprintf(stderr, "sheen: %s: %.2f s, %.1fx real time, peak %s\n", (wantAudio ? out : png).c_str(), seconds,
                 wall > 0 ? seconds / wall : 0.0, level);
}

}  // namespace

void EnhanceFile(const std::string& in, const std::string& out, const EnhanceOptions& opt) {
    const bool wantAudio = !out.empty();
    const bool wantPlot = !opt.spectrumPng.empty();
    CheckPaths(in, out, opt);
    struct stat replaced {};
    const bool replacing = wantAudio && out != "-" && in != "-" && opt.inPlace && SameFile(in, out);
    const std::string outTarget = replacing ? ReplacedFile(out, replaced) : out;

    std::unique_ptr<AudioInput> input = OpenInput(in, opt.rawRate);
    LibraryMessagesReported libraryMessages{in};
    CheckInput(*input, in);
    const InputInfo& inInfo = input->info();
    const int bits = opt.formatBits ? opt.formatBits : inInfo.naturalBits;
    const int rate = inInfo.rate;
    input->SetPathBits(bits);

    std::optional<AudioOutput> output;
    if (wantAudio)
        output.emplace(OutputSpec{.name = out,
                                  .target = outTarget,
                                  .replaced = replacing ? &replaced : nullptr,
                                  .bits = bits,
                                  .explicitFormat = opt.formatBits != 0,
                                  .channels = inInfo.channels,
                                  .rate = rate,
                                  .knownFrames = inInfo.exactLength ? inInfo.frames : -1,
                                  .quiet = opt.quiet},
                       input->tags());
    EffectPtr effect = OpenEffect(in, bits, opt.planar, rate, opt.bypass);
    SpectrumAverage spectra;
    const StreamPlan plan = PlanStream(opt, bits, rate);
    if (output) output->StartLoudnessMeter();

    const bool progressWanted = !opt.quiet && !opt.noProgress && isatty(STDERR_FILENO) &&
                                inInfo.frames > int64_t(5) * rate;
    ProgressBar progress(progressWanted, inInfo.frames);
    const auto started = std::chrono::steady_clock::now();
    double peak = 0.0;
    const int64_t realFrames = RunStream(*input, in, output ? &*output : nullptr, effect.get(), plan, opt.planar,
                                         wantPlot ? &spectra : nullptr, progress, peak);
    progress.Finish();
    WarnIfTruncated(*input, realFrames, in);

    if (output) output->Finish(peak, input->tags());
    if (wantPlot && spectra.frames() == 0)
        throw CliError(ExitFailure, in, "too short for a spectrum (needs at least 1024 sample frames)");
    if (output) output->Commit();
    const std::string plotFailure = wantPlot ? DrawSpectrum(in, out, opt.spectrumPng, spectra, rate) : "";

    if (!opt.quiet)
        PrintSummary(out, opt.spectrumPng, realFrames, rate,
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), peak);
    if (!plotFailure.empty()) throw CliError(ExitFailure, "", plotFailure);
}

}  // namespace sheen_cli
