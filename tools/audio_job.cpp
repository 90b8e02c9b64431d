#include "audio_job.h"

#include "audio_input.h"
#include "chunk_pipeline.h"
#include "cli_error.h"
#include "library_messages.h"
#include "loudness.h"
#include "output_file.h"
#include "progress.h"
#include "resample.h"
#include "spectrum_plot.h"
#include "tags.h"

#include <sheen/effect.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

constexpr int kHop = EffectHopFrames;  // the engine runs one frame per hop

struct SndCloser {
    void operator()(SNDFILE* f) const { if (f) sf_close(f); }
};
using SndPtr = std::unique_ptr<SNDFILE, SndCloser>;

struct EffectCloser {
    void operator()(EffectInstance* e) const { Deallocate(e); }
};
using EffectPtr = std::unique_ptr<EffectInstance, EffectCloser>;

int SubformatForPath(int bits) {
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

const char* PathName(int bits) { return bits == 16 ? "pcm16" : bits == 24 ? "pcm24" : "float"; }

std::string BaseName(const std::string& path) {
    auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Container format (and the codec of lossy containers) from OUT's extension.
struct OutContainer {
    int major = 0;
    int fixedSub = 0;  // nonzero: the container has this one codec
};

OutContainer ContainerForName(const std::string& path) {
    std::string base = BaseName(path);
    auto dot = base.find_last_of('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size())
        throw CliError(ExitUsage, path, "no file extension to tell the output format (use .wav, .flac, .aiff, ...)");
    std::string ext = base.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == "opus") return {SF_FORMAT_OGG, SF_FORMAT_OPUS};
    if (ext == "ogg" || ext == "oga") return {SF_FORMAT_OGG, SF_FORMAT_VORBIS};
    if (ext == "aif" || ext == "aifc") return {SF_FORMAT_AIFF, 0};
    if (ext == "mp3") return {SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) == 0 && fi.extension && ext == fi.extension)
            return {fi.format & SF_FORMAT_TYPEMASK, 0};
    }
    throw CliError(ExitUsage, path, "unsupported output format '." + ext + "'");
}

bool FormatOk(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

bool OpusStoresRate(int rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// The largest rate a FLAC stream header can state (in units of 10 Hz).
constexpr int kFlacMaxRate = 655350;

// Picks OUT's sample format: the processing path's own if the container holds
// it; otherwise (unless the user asked for it explicitly) the best it holds.
int ChooseOutFormat(const std::string& out, const OutContainer& c, int bits, bool explicitFormat,
                    int channels, int rate) {
    // libsndfile accepts this rate when the file is opened and fails only
    // when the first samples are encoded: refuse before any work is done.
    if (c.major == SF_FORMAT_FLAC && rate > kFlacMaxRate)
        throw CliError(ExitUsage, out, "FLAC stores sample rates up to " + std::to_string(kFlacMaxRate) +
                                           " Hz, and the input is " + std::to_string(rate) + " Hz");
    if (c.fixedSub) {
        if (!FormatOk(c.major | c.fixedSub, channels, rate))
            throw CliError(ExitUsage, out, "this format cannot hold " + std::to_string(rate) + " Hz audio");
        return c.major | c.fixedSub;
    }
    int preferred = SubformatForPath(bits);
    if (FormatOk(c.major | preferred, channels, rate)) return c.major | preferred;
    if (explicitFormat)
        throw CliError(ExitUsage, out, std::string("this format cannot hold ") + PathName(bits) + " samples");
    for (int sub : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT})
        if (FormatOk(c.major | sub, channels, rate)) return c.major | sub;
    throw CliError(ExitUsage, out, "this format cannot hold " + std::to_string(channels) + "-channel " +
                                       std::to_string(rate) + " Hz audio");
}

class Progress {
public:
    Progress(bool enabled, int64_t total) : enabled_(enabled), total_(total) {}
    void Update(int64_t done) {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        shown_ = true;
        int pct = int(std::min<int64_t>(100, done * 100 / std::max<int64_t>(total_, 1)));
        char bar[41];
        int filled = pct * 40 / 100;
        for (int i = 0; i < 40; ++i) bar[i] = i < filled ? '#' : '-';
        bar[40] = '\0';
        std::fprintf(stderr, "\r[%s] %3d%%", bar, pct);
        std::fflush(stderr);
    }
    void Finish() {
        if (enabled_ && shown_) std::fprintf(stderr, "\r%60s\r", "");
    }

private:
    bool enabled_;
    int64_t total_;
    bool shown_ = false;
    std::chrono::steady_clock::time_point last_;
};

// Sample magnitudes of the effect's formats, on a scale where full scale is
// the largest integer magnitude; the peak is their largest divided by it.
template <int Bits>
int32_t LoadInteger(const uint8_t* p) {
    if constexpr (Bits == 16) {
        int16_t s;
        std::memcpy(&s, p, 2);
        return s;
    } else {
        return int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24) >> 8;
    }
}

// Largest magnitude of every Stride-th sample of `count`, on full scale 1;
// NaN samples carry no level. The running maximum is kept in kLanes lanes so
// that the loop vectorises; a maximum does not depend on the order in which
// the samples are compared.
template <int Bits, int Stride>
double PeakOf(const uint8_t* src, int64_t count) {
    constexpr int kBytes = Bits / 8;
    constexpr int kLanes = 16;
    using Magnitude = std::conditional_t<Bits == 32, float, int32_t>;
    auto magnitudeAt = [src](int64_t i) -> Magnitude {
        const uint8_t* p = src + i * Stride * kBytes;
        if constexpr (Bits == 32) {
            float x;
            std::memcpy(&x, p, 4);
            return std::fabs(x);
        } else {
            const int32_t v = LoadInteger<Bits>(p);
            return v < 0 ? -v : v;
        }
    };
    Magnitude lanes[kLanes] = {};
    int64_t i = 0;
    for (; i + kLanes <= count; i += kLanes)
        for (int k = 0; k < kLanes; ++k) {
            const Magnitude m = magnitudeAt(i + k);
            lanes[k] = m > lanes[k] ? m : lanes[k];
        }
    Magnitude largest = 0;
    for (; i < count; ++i) {
        const Magnitude m = magnitudeAt(i);
        largest = m > largest ? m : largest;
    }
    for (const Magnitude lane : lanes) largest = lane > largest ? lane : largest;
    if constexpr (Bits == 32) return double(largest);
    else return double(largest) / (Bits == 16 ? 32768.0 : 8388608.0);
}

template <int Bits>
double PeakOf(const uint8_t* src, int64_t frames, int channels) {
    return channels == 2 ? PeakOf<Bits, 1>(src, 2 * frames) : PeakOf<Bits, 2>(src, frames);
}

// Peak of n stereo frames of the path's format (left only for mono).
double PeakLevel(const uint8_t* src, int64_t n, int channels, int bits) {
    if (bits == 16) return PeakOf<16>(src, n, channels);
    if (bits == 24) return PeakOf<24>(src, n, channels);
    return PeakOf<32>(src, n, channels);
}

// The left samples of n stereo frames, `bytes` each, packed into dst.
void GatherLeft(const uint8_t* src, int64_t n, size_t bytes, uint8_t* dst) {
    for (int64_t i = 0; i < n; ++i) std::memcpy(dst + size_t(i) * bytes, src + size_t(i) * 2 * bytes, bytes);
}

// Stream of host blocks: interleaved stereo in the effect's sample format.
class HostStream {
public:
    HostStream(int bits, int fileChannels) : bits_(bits), channels_(fileChannels) {
        bytes_ = bits == 16 ? 2 : bits == 24 ? 3 : 4;
    }
    int bytes() const { return bytes_; }
    // The file's rate differs from the stream's: every frame goes through
    // `resampler` (as float) on its way to the file.
    void SetResampler(Resampler* resampler) { resampler_ = resampler; }

    // Writes n stereo frames from src (left only for mono); returns false on
    // error. Stereo 16-bit and float frames are the file's own layout and go
    // to libsndfile as they are.
    bool Write(SNDFILE* f, const uint8_t* src, int64_t n, double& peak) {
        peak = std::max(peak, PeakLevel(src, n, channels_, bits_));
        const size_t count = size_t(n) * channels_;
        if (resampler_) {
            floats_.resize(count);
            const int step = channels_ == 2 ? 1 : 2;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = src + i * step * bytes_;
                if (bits_ == 16) floats_[i] = float(LoadInteger<16>(p)) * (1.0f / 32768.0f);
                else if (bits_ == 24) floats_[i] = float(LoadInteger<24>(p)) * (1.0f / 8388608.0f);
                else std::memcpy(&floats_[i], p, 4);
            }
            const std::vector<float>& out = resampler_->Convert(floats_.data(), n);
            const sf_count_t frames = sf_count_t(out.size() / channels_);
            return sf_writef_float(f, out.data(), frames) == frames;
        }
        if (bits_ == 24) {
            scratchI_.resize(count);
            const int step = channels_ == 2 ? 1 : 2;
            for (size_t i = 0; i < count; ++i) {
                const uint8_t* p = src + i * step * 3;
                scratchI_[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            }
            return sf_writef_int(f, scratchI_.data(), n) == n;
        }
        const uint8_t* samples = src;
        if (channels_ == 1) {
            scratch_.resize(count * bytes_);
            GatherLeft(src, n, size_t(bytes_), scratch_.data());
            samples = scratch_.data();
        }
        if (bits_ == 16) return sf_writef_short(f, reinterpret_cast<const short*>(samples), n) == n;
        return sf_writef_float(f, reinterpret_cast<const float*>(samples), n) == n;
    }

private:
    int bits_;
    int channels_;
    int bytes_;
    std::vector<uint8_t> scratch_;
    std::vector<int> scratchI_;
    std::vector<float> floats_;
    Resampler* resampler_ = nullptr;

public:
    // Writes what the resampler still holds; at the end of the stream.
    bool Finish(SNDFILE* f) {
        if (!resampler_) return true;
        const std::vector<float>& out = resampler_->Flush();
        const sf_count_t frames = sf_count_t(out.size() / channels_);
        return sf_writef_float(f, out.data(), frames) == frames;
    }
};

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

bool IsLossy(const OutContainer& c) {
    return c.fixedSub == SF_FORMAT_VORBIS || c.fixedSub == SF_FORMAT_OPUS || c.fixedSub == SF_FORMAT_MPEG_LAYER_III;
}

// WAV written as a stream to standard output, which cannot seek back to fill
// in sizes: they are exact when the length is known beforehand, else the
// largest value, as streaming writers do.
class WavStream {
public:
    WavStream(int bits, int channels, int rate, int64_t frames) : bits_(bits), channels_(channels) {
        const uint32_t bytes = uint32_t(bits / 8);
        const uint64_t dataBytes = frames >= 0 ? uint64_t(frames) * bytes * channels : UINT64_MAX;
        const bool fits = dataBytes <= 0xFFFFFFFFull - 36;
        const uint32_t data = fits ? uint32_t(dataBytes) : 0xFFFFFFFFu;
        const uint32_t riff = fits ? data + 36 : 0xFFFFFFFFu;
        std::vector<uint8_t> h;
        auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
        auto le = [&](uint32_t v, int n) {
            for (int i = 0; i < n; ++i) h.push_back(uint8_t(v >> (8 * i)));
        };
        tag("RIFF"), le(riff, 4), tag("WAVE");
        tag("fmt "), le(16, 4), le(bits == 32 ? 3 : 1, 2), le(uint32_t(channels), 2), le(uint32_t(rate), 4);
        le(uint32_t(rate) * bytes * uint32_t(channels), 4), le(bytes * uint32_t(channels), 2), le(uint32_t(bits), 2);
        tag("data"), le(data, 4);
        Put(h.data(), h.size());
    }

    // Writes n stereo frames of the path's format (left only for mono).
    bool Write(const uint8_t* src, int64_t n, double& peak) {
        const size_t bytes = size_t(bits_ / 8);
        peak = std::max(peak, PeakLevel(src, n, channels_, bits_));
        const uint8_t* data = src;
        if (channels_ == 1) {
            buffer_.resize(size_t(n) * bytes);
            GatherLeft(src, n, bytes, buffer_.data());
            data = buffer_.data();
        }
        return Put(data, size_t(n) * channels_ * bytes);
    }

    // Why the stream failed (the first failure; later writes are not tried).
    const char* errorText() const { return std::strerror(error_); }

private:
    int bits_;
    int channels_;
    bool Put(const uint8_t* data, size_t size) {
        if (error_ == 0 && !WriteAll(STDOUT_FILENO, data, size)) error_ = errno ? errno : EIO;
        return error_ == 0;
    }

    int error_ = 0;  // errno of the failed write, 0 while none failed
    std::vector<uint8_t> buffer_;
};

// How the stream is cut: host blocks of `blockFrames` (the last one shorter),
// `latency` frames of silence fed after the input to flush the effect and as
// many effect output frames dropped at the start, `chunkBlocks` host blocks
// handed from thread to thread at once.
struct StreamPlan {
    int64_t blockFrames = 0;
    int64_t latency = 0;
    size_t frameBytes = 0;
    int64_t chunkBlocks = 0;
    int rate = 0;  // the stream's sample rate, for the progress in seconds
    int bits = 0;  // the path's sample format
    bool gain = false;  // --gain: the output is scaled by gainFactor
    double gainFactor = 1.0;
};

// Host blocks of about this many frames travel together between threads:
// enough that the hand-overs cost nothing, small enough to stay in cache.
constexpr int64_t kChunkFrames = 16384;

// A stage's outcome, read by the main thread once the stage has ended. A
// failure (the reader's or the writer's CliError, or anything unexpected) is
// reported only after every block before it went through the later stages, as
// if the blocks had been read, processed and written one after another.
struct StageResult {
    std::exception_ptr failure;
    int64_t inputFrames = 0;  // reader: input frames read
};

// Reader thread: fills chunks with host blocks, in the cuts the program always
// made, then the flushing zeros.
void ReadStage(ChunkPipeline& pipe, AudioInput& input, const StreamPlan& plan, const std::string& in,
               StageResult& result) {
    try {
        bool eof = false, done = false;
        int64_t flushLeft = plan.latency;
        const int64_t block = plan.blockFrames;
        while (!done) {
            Chunk* chunk = pipe.Take(ChunkPipeline::Free);
            if (!chunk) return;
            chunk->frames = 0;
            for (int64_t b = 0; b < plan.chunkBlocks && !done; ++b) {
                if (pipe.stopped()) return;
                uint8_t* dst = chunk->bytes.data() + chunk->frames * plan.frameBytes;
                int64_t got = 0;
                if (!eof) {
                    try {
                        got = input.Read(dst, block);
                    } catch (const CliError& e) {
                        result.failure = std::make_exception_ptr(CliError(e.code, in, e.what()));
                        done = true;
                        break;
                    }
                    if (got < block) eof = true;
                    result.inputFrames += got;
                }
                int64_t zeros = 0;
                if (eof) {
                    zeros = std::min(block - got, flushLeft);
                    flushLeft -= zeros;
                    std::memset(dst + got * plan.frameBytes, 0, size_t(zeros) * plan.frameBytes);
                }
                const int64_t n = got + zeros;
                chunk->frames += n;
                // Only the stream's last block falls short (possibly empty).
                if (n < block) done = true;
            }
            chunk->inputFramesSoFar = result.inputFrames;
            chunk->last = done;
            pipe.Put(ChunkPipeline::Filled, chunk);
        }
    } catch (...) {
        result.failure = std::current_exception();
        pipe.Stop();
    }
}

// libsndfile reports a failed write of FLAC output by the step that failed
// ("problem with initialization of the flac decoder") and loses the system's
// cause. Writing a little more to the end of the (doomed) temporary finds it:
// a full disk or a file size limit refuses again, with its own errno.
std::string WriteFailureCause(int fd, const char* libraryText) {
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        static const std::vector<uint8_t> zeros(size_t(1) << 16);
        errno = 0;
        const ssize_t n = pwrite(fd, zeros.data(), zeros.size(), st.st_size);
        const int cause = n < 0 ? errno : 0;
        if (ftruncate(fd, st.st_size) != 0) {}
        if (cause != 0) return std::strerror(cause);
    }
    return libraryText;
}

// Where the writer thread sends the effect's output.
struct OutputSink {
    WavStream* wavStream = nullptr;  // standard output
    HostStream* stream = nullptr;    // with outFile: a file through libsndfile
    SNDFILE* outFile = nullptr;
    int fileFd = -1;  // outFile's descriptor, when it is to be written back as it grows
    int tempFd = -1;  // outFile's descriptor
    const std::string* name = nullptr;
};

// The output is synced to disk before it is renamed onto OUT. Asking the
// kernel to start writing it back as it grows leaves little for that final
// sync to wait for.
constexpr int64_t kWritebackFrames = int64_t(1) << 20;

void StartWriteback(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
    if (fd >= 0) sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd;
#endif
}

// Writer thread: drops the first `latency` output frames so that OUT lines up
// with IN, writes the rest block by block as the program always did, and
// shows the progress.
void WriteStage(ChunkPipeline& pipe, ChunkPipeline::Queue from, const OutputSink& sink, const StreamPlan& plan,
                Progress& progress, double& peak, StageResult& result) {
    try {
        int64_t fed = 0, writtenSinceWriteback = 0;
        for (;;) {
            Chunk* chunk = pipe.Take(from);
            if (!chunk) return;
            for (int64_t start = 0; start < chunk->frames; start += plan.blockFrames) {
                const int64_t n = std::min(plan.blockFrames, chunk->frames - start);
                // Effect output frame j is OUT frame j - latency.
                const int64_t skip = std::clamp<int64_t>(plan.latency - fed, 0, n);
                if ((sink.wavStream || sink.outFile) && n > skip) {
                    const uint8_t* first = chunk->bytes.data() + (start + skip) * plan.frameBytes;
                    if (sink.wavStream ? !sink.wavStream->Write(first, n - skip, peak)
                                       : !sink.stream->Write(sink.outFile, first, n - skip, peak)) {
                        result.failure = std::make_exception_ptr(
                            CliError(ExitFailure, *sink.name,
                                     std::string("write failed: ") +
                                         (sink.wavStream ? sink.wavStream->errorText()
                                                         : WriteFailureCause(sink.tempFd, sf_strerror(sink.outFile)))));
                        pipe.Stop();
                        return;
                    }
                    writtenSinceWriteback += n - skip;
                }
                fed += n;
            }
            if (writtenSinceWriteback >= kWritebackFrames) {
                StartWriteback(sink.fileFd);
                writtenSinceWriteback = 0;
            }
            progress.Update(chunk->inputFramesSoFar);
            ReportWorkerProgress(double(chunk->inputFramesSoFar) / plan.rate);
            const bool last = chunk->last;
            pipe.Put(ChunkPipeline::Free, chunk);
            if (last) return;
        }
    } catch (...) {
        result.failure = std::current_exception();
        pipe.Stop();
    }
}

// Meter thread: measures the loudness of exactly the frames the writer
// writes (the first `latency` output frames are dropped; mono output is the
// left channel), on a thread of its own, since the writer's encoder is
// already the slowest stage.
void MeasureStage(ChunkPipeline& pipe, const StreamPlan& plan, LoudnessMeter& meter, int channels,
                  StageResult& result) {
    try {
        int64_t fed = 0;
        std::vector<int16_t> s16;
        std::vector<int32_t> s32;
        std::vector<float> flt;
        for (;;) {
            Chunk* chunk = pipe.Take(ChunkPipeline::Processed);
            if (!chunk) return;
            const int64_t skip = std::clamp<int64_t>(plan.latency - fed, 0, chunk->frames);
            const int64_t n = chunk->frames - skip;
            const uint8_t* first = chunk->bytes.data() + skip * plan.frameBytes;
            const int step = channels == 2 ? 1 : 2;  // mono: every other sample, the left ones
            const size_t count = size_t(n) * size_t(channels);
            if (plan.bits == 16) {
                if (channels == 2) {
                    meter.Add(reinterpret_cast<const int16_t*>(first), n);
                } else {
                    s16.resize(count);
                    for (size_t i = 0; i < count; ++i) std::memcpy(&s16[i], first + i * step * 2, 2);
                    meter.Add(s16.data(), n);
                }
            } else if (plan.bits == 24) {
                s32.resize(count);
                for (size_t i = 0; i < count; ++i) {
                    const uint8_t* p = first + i * step * 3;
                    s32[i] = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
                }
                meter.Add(s32.data(), n);
            } else {
                if (channels == 2) {
                    meter.Add(reinterpret_cast<const float*>(first), n);
                } else {
                    flt.resize(count);
                    for (size_t i = 0; i < count; ++i) std::memcpy(&flt[i], first + i * step * 4, 4);
                    meter.Add(flt.data(), n);
                }
            }
            fed += chunk->frames;
            const bool last = chunk->last;
            pipe.Put(ChunkPipeline::Measured, chunk);
            if (last) return;
        }
    } catch (...) {
        result.failure = std::current_exception();
        pipe.Stop();
    }
}

// Stops and joins the stage threads however the main thread leaves.
class StageThreads {
public:
    StageThreads(ChunkPipeline& pipe) : pipe_(pipe) {}
    ~StageThreads() {
        if (reader.joinable() || writer.joinable() || meter.joinable()) pipe_.Stop();
        Join();
    }
    void Join() {
        if (reader.joinable()) reader.join();
        if (meter.joinable()) meter.join();
        if (writer.joinable()) writer.join();
    }
    std::thread reader, writer, meter;

private:
    ChunkPipeline& pipe_;
};

}  // namespace

bool IsLossyOutputName(const std::string& path) {
    try {
        return IsLossy(ContainerForName(path));
    } catch (const CliError&) {
        return false;
    }
}

void CheckOutputName(const std::string& path) { ContainerForName(path); }

void EnhanceFile(const std::string& in, const std::string& out, const EnhanceOptions& opt) {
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
    // Replacing IN: the file itself is replaced, wherever a symbolic link to
    // it points, and keeps its permissions and (for root) its owner.
    std::string outTarget = out;
    struct stat replaced {};
    const bool replacing = wantAudio && !toStdout && !fromStdin && opt.inPlace && SameFile(in, out);
    if (replacing) {
        std::error_code ec;
        const std::filesystem::path resolved = std::filesystem::canonical(out, ec);
        if (ec) throw CliError(ExitFailure, out, ec.message());
        outTarget = resolved.string();
        if (stat(outTarget.c_str(), &replaced) != 0) throw CliError(ExitFailure, out, std::strerror(errno));
    }

    std::unique_ptr<AudioInput> input;
    try {
        StderrGathered gathered;
        input = AudioInput::Open(in, opt.rawRate);
    } catch (const CliError&) {
        TakeLibraryMessages();  // the error itself says what went wrong
        throw;
    }
    // The decoders' own messages, with the file's name, before any error.
    struct LibraryMessagesReported {
        const std::string& file;
        ~LibraryMessagesReported() { ReportLibraryMessages(file); }
    } libraryMessages{in};
    const InputInfo& inInfo = input->info();
    if (inInfo.channels != 1 && inInfo.channels != 2)
        throw CliError(ExitFailure, in,
                       std::to_string(inInfo.channels) + " channels; only mono and stereo are supported");
    if (inInfo.rate <= 0) throw CliError(ExitFailure, in, "invalid sample rate");
    // Not one sample frame: refused before anything is written, so that no
    // empty OUT can pass for a finished one.
    if (input->Empty()) throw CliError(ExitFailure, in, "no audio: the input holds no sample frames");

    const int bits = opt.formatBits ? opt.formatBits : inInfo.naturalBits;
    const int channels = inInfo.channels;
    const int rate = inInfo.rate;
    input->SetPathBits(bits);

    std::unique_ptr<TempOutput> tmp;
    std::unique_ptr<Resampler> resampler;
    std::unique_ptr<WavStream> wavStream;
    SndPtr outFile;
    bool flacOut = false;
    if (wantAudio && toStdout) {
        wavStream = std::make_unique<WavStream>(bits, channels, rate, inInfo.exactLength ? inInfo.frames : -1);
    } else if (wantAudio) {
        OutContainer container = ContainerForName(out);
        SF_INFO outInfo{};
        outInfo.samplerate = rate;
        // Opus stores a few rates only: the enhanced stream is resampled to
        // 48 kHz on its way to the file.
        if (container.fixedSub == SF_FORMAT_OPUS && !OpusStoresRate(rate)) {
            outInfo.samplerate = 48000;
            resampler = std::make_unique<Resampler>(channels, rate, 48000);
            if (!opt.quiet)
                std::fprintf(stderr, "sheen: %s: note: Opus stores 48 kHz, not %d Hz: the enhanced audio is resampled "
                                     "to 48 kHz\n", out.c_str(), rate);
        }
        outInfo.channels = channels;
        outInfo.format = ChooseOutFormat(out, container, bits, opt.formatBits != 0, channels, outInfo.samplerate);
        flacOut = container.major == SF_FORMAT_FLAC;
        if (IsLossy(container) && !opt.quiet)
            std::fprintf(stderr, "sheen: %s: warning: a lossy format; its encoder cuts away the upper band that "
                                 "the effect adds (write .flac or .wav to keep it)\n", out.c_str());
        tmp = std::make_unique<TempOutput>(outTarget, replacing ? &replaced : nullptr);
        errno = 0;
        outFile.reset(sf_open_fd(tmp->fd(), SFM_WRITE, &outInfo, SF_FALSE));
        if (!outFile) {
            // libsndfile's text for a header it could not write names some
            // other step ("initialization of the flac decoder"); the failed
            // write's own cause is the one to report.
            const int cause = errno;
            const bool writeFailed = cause == ENOSPC || cause == EFBIG || cause == EDQUOT || cause == EIO ||
                                     cause == EROFS || cause == EPERM || cause == EACCES;
            throw CliError(ExitFailure, out, std::string("cannot write audio: ") +
                                                 (writeFailed ? std::strerror(cause) : sf_strerror(nullptr)));
        }
        // Lossy and integer outputs of float samples: saturate instead of wrapping.
        sf_command(outFile.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // FLAC gets its tags, pictures and ReplayGain once the audio is written.
        if (!flacOut) SetSndfileTags(outFile.get(), TagsForOutput(input->tags(), {}));
    }

    EffectPtr effect(InitEffect(uint8_t(bits), 2, opt.planar ? 0 : 1, rate));
    if (!effect) throw CliError(ExitFailure, in, "the effect refused this stream format");
    if (opt.bypass) {
        const int32_t on = 1;  // immediate switch, no cross-fade
        SetParam(effect.get(), ParamBypass, &on);
    }
    const float* snapshot = wantPlot ? GetSpecBufAdress(effect.get(), nullptr) : nullptr;
    SpectrumAverage spectra;

    // Frames of effect output to drop so that OUT lines up with IN; as many zero
    // frames are fed after the input to flush the tail.
    StreamPlan plan;
    plan.latency = (opt.bypass || opt.keepLatency) ? 0 : kLatencyFrames;
    plan.blockFrames = opt.blockFrames;
    plan.rate = rate;
    plan.bits = bits;
    // Without --gain the samples are not touched at all.
    plan.gain = opt.gainSet;
    plan.gainFactor = std::pow(10.0, opt.gainDb / 20.0);
    plan.chunkBlocks = std::max<int64_t>(1, kChunkFrames / plan.blockFrames);

    HostStream stream(bits, channels);
    stream.SetResampler(resampler.get());
    // FLAC output carries ReplayGain tags measured on what is written.
    std::unique_ptr<LoudnessMeter> meter;
    if (flacOut) meter = std::make_unique<LoudnessMeter>(channels, rate);
    plan.frameBytes = size_t(2 * stream.bytes());
    std::vector<uint8_t> planes(4 * size_t(kMaxCallFrames) * stream.bytes());

    const bool progressWanted = !opt.quiet && !opt.noProgress && isatty(STDERR_FILENO) &&
                                inInfo.frames > int64_t(5) * rate;
    Progress progress(progressWanted, inInfo.frames);
    auto started = std::chrono::steady_clock::now();

    // Decoding and encoding run on threads of their own, overlapped with the
    // effect, which this thread alone calls, block after block in stream order.
    const size_t chunkBytes = size_t(plan.chunkBlocks * plan.blockFrames) * plan.frameBytes;
    ChunkPipeline pipe(chunkBytes <= (size_t(1) << 20) ? 8 : 3, chunkBytes);
    OutputSink sink;
    // A FLAC file that gets its tags afterwards is copied and dropped:
    // writing it back to disk would be wasted.
    const bool copiedLater = flacOut;
    if (wantAudio) sink = {wavStream.get(), &stream, outFile.get(), tmp && !copiedLater ? tmp->fd() : -1,
                              tmp ? tmp->fd() : -1, &out};
    double peak = 0.0;
    StageResult readResult, writeResult, meterResult;
    {
        StageThreads threads(pipe);
        threads.reader = std::thread(ReadStage, std::ref(pipe), std::ref(*input), std::cref(plan), std::cref(in),
                                     std::ref(readResult));
        if (meter)
            threads.meter = std::thread(MeasureStage, std::ref(pipe), std::cref(plan), std::ref(*meter), channels,
                                        std::ref(meterResult));
        threads.writer = std::thread(WriteStage, std::ref(pipe), meter ? ChunkPipeline::Measured : ChunkPipeline::Processed,
                                     std::cref(sink), std::cref(plan), std::ref(progress), std::ref(peak),
                                     std::ref(writeResult));
        const int64_t block = plan.blockFrames;
        int64_t fed = 0;
        for (bool last = false; !last;) {
            Chunk* chunk = pipe.Take(ChunkPipeline::Filled);
            if (!chunk) break;  // the reader or the writer failed
            for (int64_t start = 0; start < chunk->frames; start += block) {
                const int64_t n = std::min(block, chunk->frames - start);
                // Every block before the end of the input is wholly input.
                const int64_t realFrames = std::min(fed + n, chunk->inputFramesSoFar);
                // One host block, in calls of at most 1024 frames; with a plot,
                // calls also end right after each frame start so that no
                // snapshot is missed. The effect works in place.
                for (int64_t off = 0; off < n;) {
                    int64_t piece = std::min<int64_t>(n - off, kMaxCallFrames);
                    const int64_t pos = fed + off;
                    int64_t frameStart = std::max<int64_t>(kHop, (pos + kHop - 1) / kHop * kHop);
                    if (wantPlot) piece = std::min(piece, frameStart + 1 - pos);
                    uint8_t* samples = chunk->bytes.data() + (start + off) * plan.frameBytes;
                    if (!opt.planar) {
                        Process(samples, samples, effect.get(), int32_t(piece));
                    } else {
                        const size_t bps = size_t(stream.bytes());
                        const size_t plane = size_t(kMaxCallFrames) * bps;
                        uint8_t* p[4] = {planes.data(), planes.data() + plane, planes.data() + 2 * plane,
                                         planes.data() + 3 * plane};
                        for (int64_t i = 0; i < piece; ++i)
                            for (int c = 0; c < 2; ++c)
                                std::memcpy(p[c] + i * bps, samples + (i * 2 + c) * bps, bps);
                        void* ins[2] = {p[0], p[1]};
                        void* outs[2] = {p[2], p[3]};
                        Process(ins, outs, effect.get(), int32_t(piece));
                        for (int64_t i = 0; i < piece; ++i)
                            for (int c = 0; c < 2; ++c)
                                std::memcpy(samples + (i * 2 + c) * bps, p[2 + c] + i * bps, bps);
                    }
                    // The frame that started at frameStart analysed the input up
                    // to frameStart - 1; average only frames made wholly of real
                    // input.
                    if (wantPlot && frameStart < pos + piece && frameStart >= 2 * kHop && frameStart <= realFrames)
                        spectra.Add(snapshot);
                    off += piece;
                }
                fed += n;
            }
            last = chunk->last;
            // The level is set before anything measures or writes the output.
            if (plan.gain) ApplyGain(chunk->bytes.data(), chunk->frames, plan.bits, plan.gainFactor);
            pipe.Put(ChunkPipeline::Processed, chunk);
        }
        threads.Join();
    }
    // The earlier failure in stream order: the writer stops at its own, before
    // it reaches the chunk after which the reader failed.
    if (writeResult.failure) std::rethrow_exception(writeResult.failure);
    if (meterResult.failure) std::rethrow_exception(meterResult.failure);
    if (readResult.failure) std::rethrow_exception(readResult.failure);
    const int64_t realFrames = readResult.inputFrames;
    progress.Finish();

    // A file cut short (an interrupted copy or download) still gives what it
    // holds, but never silently. A lossy file's stated length may differ from
    // what its decoder gives by the codec's padding; a tenth of a second more
    // is not padding.
    const int64_t padding = inInfo.viaSndfile ? 0 : std::max<int64_t>(rate / 10, 8192);
    if (input->declaredFrames() > realFrames + padding)
        std::fprintf(stderr, "sheen: %s: warning: truncated: the header declares %s%lld sample frames, the file "
                             "holds %lld; read and processed those %lld\n",
                     in.c_str(), inInfo.viaSndfile ? "" : "about ", (long long)input->declaredFrames(),
                     (long long)realFrames, (long long)realFrames);

    if (outFile) {
        if (!stream.Finish(outFile.get()))
            throw CliError(ExitFailure, out, "write failed: " + WriteFailureCause(tmp->fd(), sf_strerror(outFile.get())));
        int err = sf_close(outFile.release());
        if (err != 0)
            throw CliError(ExitFailure, out, "write failed: " + WriteFailureCause(tmp->fd(), sf_error_number(err)));
        if (flacOut) {
            TrackLoudness loudness;
            loudness.measured = true;
            loudness.integratedLufs = meter->Integrated();
            loudness.peak = peak;
            auto tagged = std::make_unique<TempOutput>(outTarget, replacing ? &replaced : nullptr);
            std::string problem = CopyFlacWithTags(tmp->fd(), tagged->fd(), TagsForOutput(input->tags(), loudness));
            if (!problem.empty()) throw CliError(ExitFailure, out, "write failed: " + problem);
            tmp->Abort();
            tmp = std::move(tagged);
        }
    }
    if (wantPlot && spectra.frames() == 0)
        throw CliError(ExitFailure, in, "too short for a spectrum (needs at least 1024 sample frames)");
    if (tmp) tmp->Commit();
    // The audio is in place before the plot is drawn: a plot that cannot be
    // written costs only itself.
    std::string plotFailure;
    if (wantPlot) {
        try {
            WriteSpectrumPng(opt.spectrumPng, spectra, rate, BaseName(in));
        } catch (const CliError& e) {
            if (!wantAudio) throw;
            plotFailure = std::string(e.what()) + " (the audio was written to " + out + ")";
        }
    }

    if (!opt.quiet) {
        double seconds = double(realFrames) / rate;
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        char level[32];
        if (wantAudio && peak > 0)
            std::snprintf(level, sizeof level, "%.1f dBFS", 20.0 * std::log10(peak));
        else
            std::snprintf(level, sizeof level, wantAudio ? "-inf dBFS" : "n/a");
        std::fprintf(stderr, "sheen: %s: %.2f s, %.1fx real time, peak %s\n",
                     (wantAudio ? out : opt.spectrumPng).c_str(), seconds, wall > 0 ? seconds / wall : 0.0,
                     level);
    }
    if (!plotFailure.empty()) throw CliError(ExitFailure, "", plotFailure);
}

}  // namespace sheen_cli
