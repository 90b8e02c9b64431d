#include "audio_input.h"

#include "cli_error.h"
#include <sheen/float_conversion.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

// --- Sample conversion into the effect's formats -------------------------

// Float into the integer paths as the effect writes its own output at unit
// gain: trunc(x * 32767) or trunc(x * 2^31) >> 8, saturated; non-finite
// samples carry no level and become silence.
int32_t Pcm16FromFloat(float x) {
    if (!std::isfinite(x)) return 0;
    return sheen::TruncSaturateInt16(x * 32767.0f);
}

int32_t Pcm24FromFloat(float x) {
    if (!std::isfinite(x)) return 0;
    return sheen::TruncSaturateInt32(x * 2147483648.0f) >> 8;
}

// Decoded samples come in one of three carriers. Integer carriers follow
// libsndfile's conventions: 16-bit values, or 32-bit values with the sample
// in the top bits; int-to-float divides by 2^15 or 2^31.
template <int Bits>
void Store(int16_t v, uint8_t* p) {
    if constexpr (Bits == 16) {
        std::memcpy(p, &v, 2);
    } else if constexpr (Bits == 24) {
        const uint32_t u = uint32_t(int32_t(v)) << 8;
        p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16);
    } else {
        const float f = float(v) * (1.0f / 32768.0f);
        std::memcpy(p, &f, 4);
    }
}

template <int Bits>
void Store(int32_t v, uint8_t* p) {
    if constexpr (Bits == 16) {
        const int16_t s = int16_t(v >> 16);
        std::memcpy(p, &s, 2);
    } else if constexpr (Bits == 24) {
        const uint32_t u = uint32_t(v);
        p[0] = uint8_t(u >> 8), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 24);
    } else {
        const float f = float(double(v) * (1.0 / 2147483648.0));
        std::memcpy(p, &f, 4);
    }
}

template <int Bits>
void Store(float x, uint8_t* p) {
    if constexpr (Bits == 16) {
        const int16_t s = int16_t(Pcm16FromFloat(x));
        std::memcpy(p, &s, 2);
    } else if constexpr (Bits == 24) {
        const uint32_t u = uint32_t(Pcm24FromFloat(x));
        p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16);
    } else {
        std::memcpy(p, &x, 4);
    }
}

// The loops are instantiated per format and channel count so that the
// per-sample body has no branch on either.
template <int Bits, int Channels, class Sample>
void ToStereoAs(const Sample* src, int64_t frames, uint8_t* dst) {
    constexpr int kBytes = Bits / 8;
    for (int64_t i = 0; i < frames; ++i) {
        const Sample* in = src + size_t(i) * Channels;
        Store<Bits>(in[0], dst + i * 2 * kBytes);
        Store<Bits>(in[Channels - 1], dst + i * 2 * kBytes + kBytes);
    }
}

template <int Bits, class Sample>
void ToStereoAs(const Sample* src, int channels, int64_t frames, uint8_t* dst) {
    if (channels == 2) ToStereoAs<Bits, 2>(src, frames, dst);
    else ToStereoAs<Bits, 1>(src, frames, dst);
}

// Interleaved frames of `channels` (1 or 2) into stereo frames of the path.
template <class Sample>
void ToStereo(const Sample* src, int channels, int64_t frames, int bits, uint8_t* dst) {
    if (bits == 16) ToStereoAs<16>(src, channels, frames, dst);
    else if (bits == 24) ToStereoAs<24>(src, channels, frames, dst);
    else ToStereoAs<32>(src, channels, frames, dst);
}

// --- libsndfile -----------------------------------------------------------

bool IsLossySubformat(int sub) {
    switch (sub) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

int PathForSubformat(int sub) {
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 32;
    }
}

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// Frames the data chunk of a RIFF WAV file claims, or -1 (no claim, or a
// streamed file whose writer could not fill the size in).
int64_t WavDeclaredFrames(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    int64_t result = -1;
    uint8_t h[12];
    uint32_t blockAlign = 0;
    if (pread(fd, h, 12, 0) == 12 && std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) {
        off_t at = 12;
        for (int chunks = 0; chunks < 1000; ++chunks) {
            uint8_t c[8], fmt[14];
            if (pread(fd, c, 8, at) != 8) break;
            const uint32_t size = Le32(c + 4);
            if (std::memcmp(c, "fmt ", 4) == 0 && size >= 14 && pread(fd, fmt, 14, at + 8) == 14)
                blockAlign = uint32_t(fmt[12]) | uint32_t(fmt[13]) << 8;
            if (std::memcmp(c, "data", 4) == 0) {
                if (blockAlign > 0 && size != 0 && size != 0xFFFFFFFFu) result = int64_t(size / blockAlign);
                break;
            }
            at += off_t(8) + size + (size & 1);
        }
    }
    close(fd);
    return result;
}

class SndfileInput : public AudioInput {
public:
    SndfileInput(SNDFILE* file, const SF_INFO& info, const std::string& path) : file_(file) {
        info_.channels = info.channels;
        info_.rate = info.samplerate;
        info_.frames = info.frames;
        info_.exactLength = true;
        info_.viaSndfile = true;
        const int sub = info.format & SF_FORMAT_SUBMASK;
        info_.naturalBits = PathForSubformat(sub);
        floatSamples_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        const int major = info.format & SF_FORMAT_TYPEMASK;
        if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) declaredFrames_ = WavDeclaredFrames(path);
        tags_ = ReadFileTags(path);
    }
    ~SndfileInput() override { sf_close(file_); }

    int64_t Read(uint8_t* dst, int64_t n) override {
        const size_t count = size_t(n) * info_.channels;
        int64_t got;
        // Integer files are read in the path's own type, as libsndfile
        // converts them; float files are converted here. Stereo in the path's
        // own type needs no conversion and goes straight into dst.
        const bool stereo = info_.channels == 2;
        if (stereo && bits_ == 32) {
            got = sf_readf_float(file_, reinterpret_cast<float*>(dst), n);
        } else if (stereo && bits_ == 16 && !floatSamples_) {
            got = sf_readf_short(file_, reinterpret_cast<short*>(dst), n);
        } else if (floatSamples_ || bits_ == 32) {
            f_.resize(count);
            got = sf_readf_float(file_, f_.data(), n);
            ToStereo(f_.data(), info_.channels, got, bits_, dst);
        } else if (bits_ == 16) {
            s_.resize(count);
            got = sf_readf_short(file_, s_.data(), n);
            ToStereo(reinterpret_cast<const int16_t*>(s_.data()), info_.channels, got, bits_, dst);
        } else {
            i_.resize(count);
            got = sf_readf_int(file_, i_.data(), n);
            ToStereo(reinterpret_cast<const int32_t*>(i_.data()), info_.channels, got, bits_, dst);
        }
        if (got < n && sf_error(file_) != SF_ERR_NO_ERROR)
            throw CliError(ExitFailure, "", std::string("read failed: ") + sf_strerror(file_));
        return got;
    }

private:
    SNDFILE* file_;
    bool floatSamples_ = false;
    std::vector<short> s_;
    std::vector<int> i_;
    std::vector<float> f_;
};

// --- Headerless float from a descriptor -------------------------------------

class RawFloatInput : public AudioInput {
public:
    RawFloatInput(int fd, bool owned, int rate) : fd_(fd), owned_(owned) {
        info_.channels = 2;
        info_.rate = rate;
        info_.naturalBits = 32;
    }
    ~RawFloatInput() override {
        if (owned_) close(fd_);
    }

    int64_t Read(uint8_t* dst, int64_t n) override {
        // The float path takes the samples as they are: read them in place.
        uint8_t* bytes = dst;
        if (bits_ != 32) {
            samples_.resize(size_t(n) * 2);
            bytes = reinterpret_cast<uint8_t*>(samples_.data());
        }
        const size_t want = size_t(n) * 8;
        size_t have = 0;
        while (have < want) {
            ssize_t r = read(fd_, bytes + have, want - have);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw CliError(ExitFailure, "", std::string("read failed: ") + std::strerror(errno));
            if (r == 0) break;
            have += size_t(r);
        }
        // A partial frame at the very end carries no complete sample pair.
        const int64_t frames = int64_t(have / 8);
        if (bits_ != 32) ToStereo(samples_.data(), 2, frames, bits_, dst);
        return frames;
    }

private:
    int fd_;
    bool owned_;
    std::vector<float> samples_;
};

// --- FFmpeg -----------------------------------------------------------------

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

enum class Carrier { Int16, Int32, Float };

class FfmpegInput : public AudioInput {
public:
    explicit FfmpegInput(const std::string& path) {
        int err = OpenLocalInput(path, &format_);
        if (err < 0) throw CliError(ExitFailure, "", "cannot read audio: " + AvError(err));
        if ((err = avformat_find_stream_info(format_, nullptr)) < 0)
            throw CliError(ExitFailure, "", "cannot read audio: " + AvError(err));
        for (unsigned i = 0; i < format_->nb_streams && stream_ < 0; ++i)
            if (format_->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) stream_ = int(i);
        if (stream_ < 0) throw CliError(ExitFailure, "", "cannot read audio: the file has no audio stream");
        const AVStream* st = format_->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            throw CliError(ExitFailure, "", std::string("cannot read audio: no decoder for ") +
                                                avcodec_get_name(st->codecpar->codec_id));
        codecContext_ = avcodec_alloc_context3(codec);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        if (!codecContext_ || !packet_ || !frame_) throw CliError(ExitFailure, "", "out of memory");
        if ((err = avcodec_parameters_to_context(codecContext_, st->codecpar)) < 0 ||
            (err = avcodec_open2(codecContext_, codec, nullptr)) < 0)
            throw CliError(ExitFailure, "", "cannot decode audio: " + AvError(err));
        info_.channels = codecContext_->ch_layout.nb_channels;
        info_.rate = codecContext_->sample_rate;
        carrier_ = CarrierFor(codecContext_->sample_fmt);
        const int rawBits = codecContext_->bits_per_raw_sample;
        info_.naturalBits = carrier_ == Carrier::Int16                          ? 16
                            : carrier_ == Carrier::Int32 && rawBits > 16 && rawBits <= 24 ? 24
                                                                                  : 32;
        if (st->duration > 0 && st->time_base.den > 0)
            info_.frames = av_rescale_q(st->duration, st->time_base, AVRational{1, info_.rate > 0 ? info_.rate : 1});
        else if (format_->duration > 0)
            info_.frames = av_rescale(format_->duration, info_.rate, AV_TIME_BASE);
        tags_ = TagsFromFormat(format_, stream_);
    }
    ~FfmpegInput() override {
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codecContext_);
        avformat_close_input(&format_);
    }

    int64_t Read(uint8_t* dst, int64_t n) override {
        const int bytes = bits_ / 8;
        int64_t done = 0;
        while (done < n) {
            const int64_t available = int64_t(pendingFrames()) - int64_t(pendingStart_);
            if (available > 0) {
                const int64_t take = std::min(available, n - done);
                const int channels = info_.channels;
                const size_t first = pendingStart_ * size_t(channels);
                uint8_t* out = dst + done * 2 * bytes;
                if (carrier_ == Carrier::Int16) ToStereo(s16_.data() + first, channels, take, bits_, out);
                else if (carrier_ == Carrier::Int32) ToStereo(s32_.data() + first, channels, take, bits_, out);
                else ToStereo(flt_.data() + first, channels, take, bits_, out);
                pendingStart_ += size_t(take);
                done += take;
                continue;
            }
            if (!DecodeMore()) break;
        }
        return done;
    }

private:
    static Carrier CarrierFor(AVSampleFormat f) {
        switch (av_get_packed_sample_fmt(f)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16: return Carrier::Int16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64: return Carrier::Int32;
        default: return Carrier::Float;
        }
    }

    size_t pendingFrames() const {
        const size_t c = size_t(info_.channels);
        return (carrier_ == Carrier::Int16 ? s16_.size() : carrier_ == Carrier::Int32 ? s32_.size() : flt_.size()) / c;
    }

    // One decoded sample into the carrier's type (libsndfile's conventions).
    static void Convert(int16_t v, int16_t& out) { out = v; }
    static void Convert(int16_t v, int32_t& out) { out = int32_t(uint32_t(int32_t(v)) << 16); }
    static void Convert(int16_t v, float& out) { out = float(v) * (1.0f / 32768.0f); }
    static void Convert(int32_t v, int32_t& out) { out = v; }
    static void Convert(int32_t v, int16_t& out) { out = int16_t(v >> 16); }
    static void Convert(int32_t v, float& out) { out = float(double(v) * (1.0 / 2147483648.0)); }
    static void Convert(float x, float& out) { out = x; }
    static void Convert(float x, int16_t& out) { out = int16_t(Pcm16FromFloat(x)); }
    static void Convert(float x, int32_t& out) {
        out = sheen::TruncSaturateInt32(std::isfinite(x) ? x * 2147483648.0f : 0.0f);
    }

    // Appends the frame's samples of type Source, widened or narrowed by
    // `widen` to one of the three sample types, interleaved to `carrier`.
    template <class Source, class Carried, class Widen>
    void AppendAs(const AVFrame* f, bool planar, std::vector<Carried>& carrier, Widen widen) {
        const size_t channels = size_t(info_.channels);
        const size_t frames = size_t(f->nb_samples);
        const size_t start = carrier.size();
        carrier.resize(start + frames * channels);
        Carried* out = carrier.data() + start;
        for (size_t c = 0; c < channels; ++c) {
            const Source* in = reinterpret_cast<const Source*>(f->extended_data[planar ? c : 0]) + (planar ? 0 : c);
            const size_t stride = planar ? 1 : channels;
            for (size_t i = 0; i < frames; ++i) Convert(widen(in[i * stride]), out[i * channels + c]);
        }
    }

    template <class Source, class Widen>
    void AppendFrom(const AVFrame* f, bool planar, Widen widen) {
        if (carrier_ == Carrier::Int16) AppendAs<Source>(f, planar, s16_, widen);
        else if (carrier_ == Carrier::Int32) AppendAs<Source>(f, planar, s32_, widen);
        else AppendAs<Source>(f, planar, flt_, widen);
    }

    // Appends the decoded frame's samples, interleaved, to the carrier.
    void Append(const AVFrame* f) {
        if (f->ch_layout.nb_channels != info_.channels)
            throw CliError(ExitFailure, "", "the channel count changes inside the stream");
        if (f->nb_samples <= 0) return;
        const AVSampleFormat fmt = AVSampleFormat(f->format);
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        switch (av_get_packed_sample_fmt(fmt)) {
        case AV_SAMPLE_FMT_U8: AppendFrom<uint8_t>(f, planar, [](uint8_t v) { return int16_t((int(v) - 128) * 256); }); break;
        case AV_SAMPLE_FMT_S16: AppendFrom<int16_t>(f, planar, [](int16_t v) { return v; }); break;
        case AV_SAMPLE_FMT_S32: AppendFrom<int32_t>(f, planar, [](int32_t v) { return v; }); break;
        case AV_SAMPLE_FMT_S64: AppendFrom<int64_t>(f, planar, [](int64_t v) { return int32_t(v >> 32); }); break;
        case AV_SAMPLE_FMT_FLT: AppendFrom<float>(f, planar, [](float v) { return v; }); break;
        case AV_SAMPLE_FMT_DBL: AppendFrom<double>(f, planar, [](double v) { return float(v); }); break;
        default: throw CliError(ExitFailure, "", "unsupported decoded sample format");
        }
    }

    // Decodes at least one more frame; false at the end of the stream.
    bool DecodeMore() {
        s16_.clear(), s32_.clear(), flt_.clear();
        pendingStart_ = 0;
        for (;;) {
            int err = avcodec_receive_frame(codecContext_, frame_);
            if (err == 0) {
                Append(frame_);
                av_frame_unref(frame_);
                return true;
            }
            if (err == AVERROR_EOF) return false;
            if (err != AVERROR(EAGAIN)) throw CliError(ExitFailure, "", "decoding failed: " + AvError(err));
            if (flushed_) return false;
            err = av_read_frame(format_, packet_);
            if (err == AVERROR_EOF) {
                avcodec_send_packet(codecContext_, nullptr);
                flushed_ = true;
                continue;
            }
            if (err < 0) throw CliError(ExitFailure, "", "read failed: " + AvError(err));
            if (packet_->stream_index == stream_) {
                err = avcodec_send_packet(codecContext_, packet_);
                // A damaged packet loses its own samples only, as players do.
                if (err < 0 && err != AVERROR_INVALIDDATA && err != AVERROR(EAGAIN)) {
                    av_packet_unref(packet_);
                    throw CliError(ExitFailure, "", "decoding failed: " + AvError(err));
                }
            }
            av_packet_unref(packet_);
        }
    }

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codecContext_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    bool flushed_ = false;
    Carrier carrier_ = Carrier::Float;
    std::vector<int16_t> s16_;
    std::vector<int32_t> s32_;
    std::vector<float> flt_;
    size_t pendingStart_ = 0;
};

}  // namespace

std::unique_ptr<AudioInput> AudioInput::Open(const std::string& path, int rawRate) {
    std::unique_ptr<AudioInput> input;
    try {
        if (rawRate > 0) {
            int fd = 0;
            if (path != "-" && (fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
                throw CliError(ExitFailure, "", std::strerror(errno));
            input = std::make_unique<RawFloatInput>(fd, path != "-", rawRate);
        } else {
            if (path != "-") {
                SF_INFO info{};
                if (SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info)) {
                    if (!IsLossySubformat(info.format & SF_FORMAT_SUBMASK))
                        return std::make_unique<SndfileInput>(f, info, path);
                    sf_close(f);
                }
            }
            input = std::make_unique<FfmpegInput>(path);
        }
    } catch (const CliError& e) {
        throw CliError(e.code, path, e.what());
    }
    return input;
}

bool ProbeAudio(const std::string& path, double& seconds, std::string& reason) {
    try {
        std::unique_ptr<AudioInput> input = AudioInput::Open(path, 0);
        const InputInfo& info = input->info();
        if (info.channels != 1 && info.channels != 2) {
            reason = std::to_string(info.channels) + " channels; only mono and stereo are supported";
            return false;
        }
        seconds = info.frames > 0 && info.rate > 0 ? double(info.frames) / info.rate : 0.0;
        return true;
    } catch (const CliError& e) {
        reason = e.what();
        if (reason.rfind(path + ": ", 0) == 0) reason.erase(0, path.size() + 2);
        return false;
    }
}

}  // namespace sheen_cli
