#include "audio_job.h"

#include "audio_input.h"
#include "cli_error.h"
#include "output_file.h"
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
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

constexpr int kHop = 512;  // the engine runs one frame per 512 sample frames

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

// Picks OUT's sample format: the processing path's own if the container holds
// it; otherwise (unless the user asked for it explicitly) the best it holds.
int ChooseOutFormat(const std::string& out, const OutContainer& c, int bits, bool explicitFormat,
                    int channels, int rate) {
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

// Stream of host blocks: interleaved stereo in the effect's sample format.
class HostStream {
public:
    HostStream(int bits, int fileChannels) : bits_(bits), channels_(fileChannels) {
        bytes_ = bits == 16 ? 2 : bits == 24 ? 3 : 4;
    }
    int bytes() const { return bytes_; }

    // Writes n stereo frames from src (left only for mono); returns false on error.
    bool Write(SNDFILE* f, const uint8_t* src, int64_t n, double& peak) {
        size_t count = size_t(n) * channels_;
        if (bits_ == 16) {
            scratchS_.resize(count);
            for (int64_t i = 0; i < n; ++i)
                for (int c = 0; c < channels_; ++c) {
                    int16_t s;
                    std::memcpy(&s, src + (i * 2 + c) * 2, 2);
                    scratchS_[size_t(i) * channels_ + c] = s;
                    peak = std::max(peak, std::abs(double(s)) / 32768.0);
                }
            return sf_writef_short(f, scratchS_.data(), n) == n;
        }
        if (bits_ == 24) {
            scratchI_.resize(count);
            for (int64_t i = 0; i < n; ++i)
                for (int c = 0; c < channels_; ++c) {
                    const uint8_t* p = src + (i * 2 + c) * 3;
                    int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
                    scratchI_[size_t(i) * channels_ + c] = v;
                    peak = std::max(peak, std::abs(double(v)) / 2147483648.0);
                }
            return sf_writef_int(f, scratchI_.data(), n) == n;
        }
        scratchF_.resize(count);
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c) {
                float s;
                std::memcpy(&s, src + (i * 2 + c) * 4, 4);
                scratchF_[size_t(i) * channels_ + c] = s;
                peak = std::max(peak, std::abs(double(s)));
            }
        return sf_writef_float(f, scratchF_.data(), n) == n;
    }

private:
    int bits_;
    int channels_;
    int bytes_;
    std::vector<short> scratchS_;
    std::vector<int> scratchI_;
    std::vector<float> scratchF_;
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
        ok_ = WriteAll(STDOUT_FILENO, h.data(), h.size());
    }

    // Writes n stereo frames of the path's format (left only for mono).
    bool Write(const uint8_t* src, int64_t n, double& peak) {
        const size_t bytes = size_t(bits_ / 8);
        buffer_.resize(size_t(n) * channels_ * bytes);
        for (int64_t i = 0; i < n; ++i)
            for (int c = 0; c < channels_; ++c) {
                const uint8_t* p = src + (i * 2 + c) * bytes;
                std::memcpy(buffer_.data() + (size_t(i) * channels_ + c) * bytes, p, bytes);
                peak = std::max(peak, SampleLevel(p));
            }
        return ok_ = ok_ && WriteAll(STDOUT_FILENO, buffer_.data(), buffer_.size());
    }

private:
    double SampleLevel(const uint8_t* p) const {
        if (bits_ == 16) {
            int16_t s;
            std::memcpy(&s, p, 2);
            return std::abs(double(s)) / 32768.0;
        }
        if (bits_ == 24) {
            const int32_t v = int32_t(uint32_t(p[0]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 24);
            return std::abs(double(v)) / 2147483648.0;
        }
        float f;
        std::memcpy(&f, p, 4);
        return std::abs(double(f));
    }

    int bits_;
    int channels_;
    bool ok_ = false;
    std::vector<uint8_t> buffer_;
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

    std::unique_ptr<AudioInput> input = AudioInput::Open(in, opt.rawRate);
    const InputInfo& inInfo = input->info();
    if (inInfo.channels != 1 && inInfo.channels != 2)
        throw CliError(ExitFailure, in,
                       std::to_string(inInfo.channels) + " channels; only mono and stereo are supported");
    if (inInfo.rate <= 0) throw CliError(ExitFailure, in, "invalid sample rate");

    const int bits = opt.formatBits ? opt.formatBits : inInfo.naturalBits;
    const int channels = inInfo.channels;
    const int rate = inInfo.rate;
    input->SetPathBits(bits);

    std::unique_ptr<TempOutput> tmp;
    std::unique_ptr<WavStream> wavStream;
    SndPtr outFile;
    bool flacOut = false;
    if (wantAudio && toStdout) {
        wavStream = std::make_unique<WavStream>(bits, channels, rate, inInfo.exactLength ? inInfo.frames : -1);
    } else if (wantAudio) {
        OutContainer container = ContainerForName(out);
        SF_INFO outInfo{};
        outInfo.samplerate = rate;
        outInfo.channels = channels;
        outInfo.format = ChooseOutFormat(out, container, bits, opt.formatBits != 0, channels, rate);
        flacOut = container.major == SF_FORMAT_FLAC;
        if (IsLossy(container) && !opt.quiet)
            std::fprintf(stderr, "sheen: %s: warning: a lossy format; its encoder cuts away the upper band that "
                                 "the effect adds (write .flac or .wav to keep it)\n", out.c_str());
        tmp = std::make_unique<TempOutput>(out);
        outFile.reset(sf_open_fd(tmp->fd(), SFM_WRITE, &outInfo, SF_FALSE));
        if (!outFile) throw CliError(ExitFailure, out, std::string("cannot write audio: ") + sf_strerror(nullptr));
        // Lossy and integer outputs of float samples: saturate instead of wrapping.
        sf_command(outFile.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
        // FLAC gets a full comment block once the audio is written.
        if (!flacOut) SetSndfileTags(outFile.get(), input->tags());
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
    const int64_t latency = (opt.bypass || opt.keepLatency) ? 0 : kLatencyFrames;
    const int64_t block = opt.blockFrames;

    HostStream stream(bits, channels);
    const size_t frameBytes = size_t(2 * stream.bytes());
    std::vector<uint8_t> hostIn(size_t(block) * frameBytes), hostOut(hostIn.size());
    std::vector<uint8_t> planes(4 * size_t(kMaxCallFrames) * stream.bytes());

    const bool progressWanted = !opt.quiet && !opt.noProgress && isatty(STDERR_FILENO) &&
                                inInfo.frames > int64_t(5) * rate;
    Progress progress(progressWanted, inInfo.frames);
    auto started = std::chrono::steady_clock::now();

    bool eof = false;
    int64_t flushLeft = latency, realFrames = 0, fed = 0;
    double peak = 0.0;
    for (;;) {
        int64_t got = 0;
        if (!eof) {
            try {
                got = input->Read(hostIn.data(), block);
            } catch (const CliError& e) {
                throw CliError(e.code, in, e.what());
            }
            if (got < block) eof = true;
            realFrames += got;
        }
        int64_t zeros = 0;
        if (eof) {
            zeros = std::min(block - got, flushLeft);
            flushLeft -= zeros;
            std::memset(hostIn.data() + got * frameBytes, 0, size_t(zeros) * frameBytes);
        }
        const int64_t n = got + zeros;
        if (n == 0) break;

        // One host block, in calls of at most 1024 frames; with a plot, calls
        // also end right after each frame start so that no snapshot is missed.
        for (int64_t off = 0; off < n;) {
            int64_t piece = std::min<int64_t>(n - off, kMaxCallFrames);
            const int64_t pos = fed + off;
            int64_t frameStart = std::max<int64_t>(kHop, (pos + kHop - 1) / kHop * kHop);
            if (wantPlot) piece = std::min(piece, frameStart + 1 - pos);
            uint8_t* src = hostIn.data() + off * frameBytes;
            uint8_t* dst = hostOut.data() + off * frameBytes;
            if (!opt.planar) {
                Process(src, dst, effect.get(), int32_t(piece));
            } else {
                const size_t bps = size_t(stream.bytes());
                const size_t plane = size_t(kMaxCallFrames) * bps;
                uint8_t* p[4] = {planes.data(), planes.data() + plane, planes.data() + 2 * plane,
                                 planes.data() + 3 * plane};
                for (int64_t i = 0; i < piece; ++i)
                    for (int c = 0; c < 2; ++c) std::memcpy(p[c] + i * bps, src + (i * 2 + c) * bps, bps);
                void* ins[2] = {p[0], p[1]};
                void* outs[2] = {p[2], p[3]};
                Process(ins, outs, effect.get(), int32_t(piece));
                for (int64_t i = 0; i < piece; ++i)
                    for (int c = 0; c < 2; ++c) std::memcpy(dst + (i * 2 + c) * bps, p[2 + c] + i * bps, bps);
            }
            // The frame that started at frameStart analysed the input up to
            // frameStart - 1; average only frames made wholly of real input.
            if (wantPlot && frameStart < pos + piece && frameStart >= 2 * kHop &&
                frameStart <= realFrames)
                spectra.Add(snapshot);
            off += piece;
        }

        // Effect output frame j is OUT frame j - latency.
        const int64_t skip = std::clamp<int64_t>(latency - fed, 0, n);
        if (wantAudio && n > skip) {
            const uint8_t* first = hostOut.data() + skip * frameBytes;
            if (wavStream ? !wavStream->Write(first, n - skip, peak)
                          : !stream.Write(outFile.get(), first, n - skip, peak))
                throw CliError(ExitFailure, out,
                               std::string("write failed: ") +
                                   (wavStream ? std::strerror(errno) : sf_strerror(outFile.get())));
        }
        fed += n;
        progress.Update(realFrames);
    }
    progress.Finish();

    // A file cut short (an interrupted copy or download) still gives what it
    // holds, but never silently.
    if (input->declaredFrames() > realFrames)
        std::fprintf(stderr, "sheen: %s: warning: truncated: the header declares %lld sample frames, the file "
                             "holds %lld; read and processed those %lld\n",
                     in.c_str(), (long long)input->declaredFrames(), (long long)realFrames, (long long)realFrames);

    if (outFile) {
        int err = sf_close(outFile.release());
        if (err != 0) throw CliError(ExitFailure, out, std::string("write failed: ") + sf_error_number(err));
        if (flacOut && !input->tags().empty()) {
            auto tagged = std::make_unique<TempOutput>(out);
            std::string problem = CopyFlacWithComments(tmp->fd(), tagged->fd(), input->tags());
            if (!problem.empty()) throw CliError(ExitFailure, out, "write failed: " + problem);
            tmp->Abort();
            tmp = std::move(tagged);
        }
    }
    if (wantPlot) {
        if (spectra.frames() == 0)
            throw CliError(ExitFailure, in, "too short for a spectrum (needs at least 1024 sample frames)");
        WriteSpectrumPng(opt.spectrumPng, spectra, rate, BaseName(in));
    }
    if (tmp) tmp->Commit();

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
}

}  // namespace sheen_cli
