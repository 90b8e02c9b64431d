#include "audio_input.h"

#include "cli_error.h"
#include "library_messages.h"

#include <sheen/float_conversion.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

// --- Sample conversion into the effect's formats -------------------------

// Float into the integer paths as the effect writes its own output at unit
// gain: trunc(x * 32767) or trunc(x * 2^31) >> 8, saturated; non-finite
// samples carry no level and become silence.
int32_t Pcm16FromFloat(float x) {
    // The test comes before the scaling because NaN and infinity would stay non-finite through the
    // multiplication.
    if (!std::isfinite(x)) return 0;
    // 0.5 gives 16383.5 and becomes 16383; -1.0 gives -32767, so -32768 is reached only by input
    // beyond full scale; 1.5 saturates to 32767.
    return sheen::TruncSaturateInt16(x * 32767.0f);
}

int32_t Pcm24FromFloat(float x) {
    if (!std::isfinite(x)) return 0;
    // Saturation happens at 32 bits, before the shift: 1.0 scales to 2^31, is held at 2147483647
    // and leaves 8388607, the largest 24-bit value. The shift rounds down, so a tiny negative
    // sample that truncates to -2 comes out as -1, not 0.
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
        // The shift is done unsigned so that negative samples keep their bit pattern: 0x1234
        // becomes 0x123400, stored low byte first as 00 34 12, and -1 becomes 00 FF FF.
        const uint32_t u = uint32_t(int32_t(v)) << 8;
        p[0] = uint8_t(u), p[1] = uint8_t(u >> 8), p[2] = uint8_t(u >> 16);
    } else {
        // -32768 maps to exactly -1.0, while 32767 stays just below 1.0.
        const float f = float(v) * (1.0f / 32768.0f);
        std::memcpy(p, &f, 4);
    }
}

// Narrowing here drops low bits without rounding or dither, so a 16- or 24-bit sample carried in
// the top bits comes back unchanged in its own format.
template <int Bits>
void Store(int32_t v, uint8_t* p) {
    if constexpr (Bits == 16) {
        const int16_t s = int16_t(v >> 16);
        std::memcpy(p, &s, 2);
    } else if constexpr (Bits == 24) {
        const uint32_t u = uint32_t(v);
        // The lowest byte is skipped: 0x12345600 is stored as 56 34 12.
        p[0] = uint8_t(u >> 8), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 24);
    } else {
        // A double holds every 32-bit integer exactly, so the value is rounded once, when it is
        // narrowed to float. 0x40000000 gives 0.5.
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
        // The float path copies the bits as they are, so NaN, infinities and values beyond 1.0
        // pass through; only the integer paths silence or saturate them.
        std::memcpy(p, &x, 4);
    }
}

// The loops are instantiated per format and channel count so that the
// per-sample body has no branch on either.
template <int Bits, int Channels, class Sample>
void ToStereoAs(const Sample* src, int64_t frames, uint8_t* dst) {
    // An output frame is two samples of kBytes each, whatever the source has. On the 24-bit path
    // frame 3 starts at byte 18 and its right sample at byte 21.
    constexpr int kBytes = Bits / 8;
    for (int64_t i = 0; i < frames; ++i) {
        const Sample* in = src + size_t(i) * Channels;
        Store<Bits>(in[0], dst + i * 2 * kBytes);
        // The last channel is the right one: index 1 for stereo, index 0 for mono, which doubles
        // the single sample without a branch.
        Store<Bits>(in[Channels - 1], dst + i * 2 * kBytes + kBytes);
    }
}

// A channel count other than 2 is read as mono with a stride of one sample, so counts above 2 must
// be turned away before Read, as ProbeAudio and EnhanceFile do.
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

// --- Where the bytes come from ------------------------------------------

// An open file (a descriptor) or a file in memory, read through a cursor of
// its own: libsndfile, the tag reader and FFmpeg each get a copy, so none
// moves another's position. A stream (pipe, FIFO, device, standard input)
// can be read only once, so only one reader ever gets it.
class ByteSource {
public:
    static ByteSource Memory(const uint8_t* data, size_t size) {
        ByteSource s;
        s.data_ = data;
        s.size_ = int64_t(size);
        return s;
    }
    // Takes the descriptor over (closed with the last copy). `stream`: read
    // with read() once, front to back; else with pread() at the cursor.
    static ByteSource File(int fd, bool stream, int64_t size) {
        ByteSource s;
        s.fd_ = std::shared_ptr<const int>(new int(fd), [](const int* p) {
            if (*p > STDIN_FILENO) close(*p);
            delete p;
        });
        s.stream_ = stream;
        s.size_ = stream ? -1 : size;
        return s;
    }

    bool seekable() const { return !stream_; }
    int64_t size() const { return size_; }
    int64_t tell() const { return pos_; }
    // errno of the first failed read, 0 while none failed.
    int error() const { return error_; }

    // Up to n bytes at the cursor; 0 at the end, -1 on a read error.
    int64_t Read(void* dst, int64_t n) {
        const int64_t got = stream_ ? ReadStream(dst, n) : ReadAt(pos_, dst, n);
        if (got > 0) pos_ += got;
        return got;
    }

    // Up to n bytes at `at` of a seekable source, the cursor untouched.
    int64_t ReadAt(int64_t at, void* dst, int64_t n) {
        if (stream_ || at < 0 || n < 0) return -1;
        if (at >= size_ && data_) return 0;
        if (data_) {
            const int64_t take = std::min(n, size_ - at);
            std::memcpy(dst, data_ + at, size_t(take));
            return take;
        }
        for (;;) {
            const ssize_t r = pread(*fd_, dst, size_t(n), off_t(at));
            if (r >= 0) return r;
            if (errno != EINTR) return Fail();
        }
    }

    // Moves the cursor as lseek does; -1 for a stream or a position before 0.
    int64_t Seek(int64_t offset, int whence) {
        if (stream_) return -1;
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : whence == SEEK_END ? size_ : -1;
        if (base < 0 || (offset > 0 && base > INT64_MAX - offset) || base + offset < 0) return -1;
        pos_ = base + offset;
        return pos_;
    }

private:
    int64_t ReadStream(void* dst, int64_t n) {
        for (;;) {
            const ssize_t r = read(*fd_, dst, size_t(n));
            if (r >= 0) return r;
            if (errno != EINTR) return Fail();
        }
    }
    int64_t Fail() {
        if (error_ == 0) error_ = errno ? errno : EIO;
        return -1;
    }

    std::shared_ptr<const int> fd_;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    int64_t pos_ = 0;
    bool stream_ = false;
    int error_ = 0;
};

// --- libsndfile -----------------------------------------------------------

bool IsLossySubformat(int sub) {
    // Open uses this to pass such files on to FFmpeg even though libsndfile could open them.
    switch (sub) {
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case SF_FORMAT_MPEG_LAYER_I:
    case SF_FORMAT_MPEG_LAYER_II:
    case SF_FORMAT_MPEG_LAYER_III: return true;
    default: return false;
    }
}

// Chooses the narrowest path that holds the file's samples. 8-bit samples fit the 16-bit path;
// 32-bit integer PCM has no integer path here and goes to float with the rest.
int PathForSubformat(int sub) {
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    default: return 32;
    }
}

// libsndfile reads a seekable source through these.
sf_count_t VioLength(void* source) { return static_cast<ByteSource*>(source)->size(); }
sf_count_t VioSeek(sf_count_t offset, int whence, void* source) {
    return static_cast<ByteSource*>(source)->Seek(offset, whence);
}
sf_count_t VioRead(void* dst, sf_count_t count, void* source) {
    const int64_t got = static_cast<ByteSource*>(source)->Read(dst, count);
    return got > 0 ? got : 0;
}
sf_count_t VioWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t VioTell(void* source) { return static_cast<ByteSource*>(source)->tell(); }
SF_VIRTUAL_IO kSourceIo = {VioLength, VioSeek, VioRead, VioWrite, VioTell};

// Assembles the value byte by byte, so the result does not depend on the machine's byte order or
// on the alignment of p.
uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

bool ReadFully(ByteSource& source, int64_t at, uint8_t* dst, int64_t n) {
    while (n > 0) {
        const int64_t got = source.ReadAt(at, dst, n);
        if (got <= 0) return false;
        at += got, dst += got, n -= got;
    }
    return true;
}

// libsndfile 1.2 can spin for ever in sf_open on a damaged WAV. It reads a
// LIST (or INFO) chunk as a row of markers, each but INFO and adtl followed by
// a size, and keeps its place in 32 bits: a member whose size runs far past
// the list wraps that place round and sends it back to the same member again
// and again. So libsndfile gets a RIFF, RIFX or RF64 WAV only when its header
// is plain: every chunk read where this walk reads it (printable names, fmt
// and fact chunks as long as what libsndfile reads from them, no chunk that
// libsndfile parses with its own size arithmetic) and every list member
// inside its list. FFmpeg reads every other WAV, to the same samples.
// declaredFrames: the frames the first data chunk of a RIFF WAV claims, or -1
// (no claim, or a streamed file whose writer could not fill the size in).
bool WavHeaderIsPlain(ByteSource source, int64_t& declaredFrames) {
    declaredFrames = -1;
    uint8_t h[12];
    if (!ReadFully(source, 0, h, 12) || std::memcmp(h + 8, "WAVE", 4) != 0) return true;
    const bool bigEndian = std::memcmp(h, "RIFX", 4) == 0;
    const bool rf64 = std::memcmp(h, "RF64", 4) == 0;
    if (!bigEndian && !rf64 && std::memcmp(h, "RIFF", 4) != 0) return true;
    const auto u16 = [bigEndian](const uint8_t* p) {
        return bigEndian ? uint32_t(p[1]) | uint32_t(p[0]) << 8 : uint32_t(p[0]) | uint32_t(p[1]) << 8;
    };
    const auto u32 = [bigEndian](const uint8_t* p) {
        return bigEndian ? uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24
                         : Le32(p);
    };
    const auto is = [](const uint8_t* id, const char* name) { return std::memcmp(id, name, 4) == 0; };
    const int64_t fileSize = source.size();
    const bool riff = !bigEndian && !rf64;
    uint32_t blockAlign = 0;
    bool seenData = false;
    int64_t rf64DataSize = -1;
    int64_t at = 12;
    for (int chunks = 0; chunks < 10000; ++chunks) {
        uint8_t c[8];
        if (at + 8 > fileSize || !ReadFully(source, at, c, 8)) return true;
        if (is(c, "\0\0\0\0")) return true;  // where libsndfile stops too
        // Past a name that is not printable libsndfile resynchronises byte by
        // byte, no longer where this walk is.
        if (!std::all_of(c, c + 4, [](uint8_t b) { return b >= 0x20 && b < 0x7f; })) return false;
        // Parsed by libsndfile with sizes of their own, rare in music files.
        // (A broadcast bext chunk is read or skipped whole, always its size.)
        for (const char* own : {"cue ", "smpl", "acid", "cart", "exif"})
            if (is(c, own)) return false;
        int64_t size = u32(c + 4);
        const int64_t content = at + 8;
        if (is(c, "fmt ")) {
            // As long as what libsndfile reads from it for its format.
            uint8_t f[22];
            if (size < 16 || !ReadFully(source, content, f, size >= 22 ? 22 : 16)) return false;
            const uint32_t format = u16(f);
            int64_t read = 16;  // PCM, IEEE float, A-law, mu-law
            if (format == 0x0011 || format == 0x0031) read = 20;  // IMA ADPCM, GSM 6.10
            else if (format == 0x0002) read = size >= 22 ? 22 + 4 * std::min<uint32_t>(u16(f + 20), 7) : 22;
            else if (format == 0xFFFE) read = 40;  // extensible
            else if (format != 0x0001 && format != 0x0003 && format != 0x0006 && format != 0x0007) return false;
            if (size < read) return false;
            blockAlign = u16(f + 12);
        }
        if (is(c, "fact") && size < 4) return false;
        if (rf64 && is(c, "ds64")) {
            uint8_t d[8];
            if (size < 28 || !ReadFully(source, content + 8, d, 8)) return false;
            rf64DataSize = int64_t(uint64_t(Le32(d)) | uint64_t(Le32(d + 4)) << 32);
        }
        if (is(c, "data")) {
            if (riff && !seenData && blockAlign > 0 && size != 0 && size != 0xFFFFFFFF) declaredFrames = size / blockAlign;
            if (rf64 && size == 0xFFFFFFFF) size = rf64DataSize;
            seenData = true;
        }
        if (size < 0) return false;
        if (is(c, "LIST") || is(c, "INFO")) {
            // As libsndfile reads it: the list cut at the end of the file, and
            // every marker and size inside it.
            const int64_t end = std::min(content + size, fileSize);
            if (end - content < 4) return false;
            for (int64_t q = content; q < end;) {
                uint8_t m[8];
                if (q + 4 > end || !ReadFully(source, q, m, 4)) return false;
                q += 4;
                if (is(m, "INFO") || is(m, "adtl")) continue;
                if (is(m, "\0\0\0\0")) break;  // libsndfile skips the rest
                // libsndfile would step back out of the list and read on from here.
                if (is(m, "data") || is(m, "exif")) return false;
                if (q + 4 > end || !ReadFully(source, q, m + 4, 4)) return false;
                const int64_t length = u32(m + 4);
                q += 4 + length + (length & 1);
                if (q > end) return false;
            }
        }
        at = content + size + (size & 1);
    }
    return false;
}

// --- FFmpeg objects, each freed by its owner on every way out --------------

struct AvioFree {
    void operator()(AVIOContext* c) const {
        av_freep(&c->buffer);  // FFmpeg may have replaced the buffer it was given
        avio_context_free(&c);
    }
};
struct FormatClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string AvError(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

int AvioRead(void* opaque, uint8_t* buffer, int size) {
    ByteSource& source = *static_cast<ByteSource*>(opaque);
    const int64_t got = source.Read(buffer, size);
    if (got < 0) return AVERROR(source.error());
    return got == 0 ? AVERROR_EOF : int(got);
}

int64_t AvioSeek(void* opaque, int64_t offset, int whence) {
    ByteSource& source = *static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) return source.size();
    const int64_t at = source.Seek(offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(EINVAL) : at;
}

// The input is the one file given: no demuxer may open another file, a
// playlist's entries or any protocol.
int RefuseOtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

constexpr int kAvioBufferBytes = 1 << 16;
constexpr size_t kLargestFfmpegAllocation = size_t(256) << 20;

// A demuxer reading a ByteSource of its own; the members are freed in
// reverse order: the demuxer, then its I/O context, then the cursor.
struct Demuxer {
    std::unique_ptr<ByteSource> source;
    std::unique_ptr<AVIOContext, AvioFree> io;
    std::unique_ptr<AVFormatContext, FormatClose> format;

    // `name` only hints at the format by its extension. Returns an FFmpeg
    // error code, 0 on success.
    int Open(const ByteSource& from, const std::string& name) {
        // FFmpeg's errors are gathered and reported with the file's name.
        GatherFfmpegMessages();
        // FFmpeg's demuxers allocate what a header claims: one damaged chunk
        // size (a WAV LIST chunk of 2 GiB, say) would take gigabytes before
        // the file is found broken. No single buffer of audio, tags or cover
        // art needs more than this.
        av_max_alloc(kLargestFfmpegAllocation);
        source = std::make_unique<ByteSource>(from);
        auto* buffer = static_cast<unsigned char*>(av_malloc(kAvioBufferBytes));
        if (!buffer) return AVERROR(ENOMEM);
        io.reset(avio_alloc_context(buffer, kAvioBufferBytes, 0, source.get(), AvioRead, nullptr,
                                    source->seekable() ? AvioSeek : nullptr));
        if (!io) {
            av_free(buffer);
            return AVERROR(ENOMEM);
        }
        AVFormatContext* f = avformat_alloc_context();
        if (!f) return AVERROR(ENOMEM);
        f->pb = io.get();
        f->flags |= AVFMT_FLAG_CUSTOM_IO;
        f->io_open = RefuseOtherFiles;
        // On failure FFmpeg frees the context itself (and leaves the I/O context).
        const int err = avformat_open_input(&f, name.c_str(), nullptr, nullptr);
        if (err < 0) return err;
        format.reset(f);
        return 0;
    }

    int FirstAudioStream() const {
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return int(i);
        return -1;
    }
};

// Tags of a seekable source read by libsndfile: FFmpeg's demuxers know more
// of them than libsndfile's strings. No tags when it cannot read them.
Tags ReadTags(const ByteSource& source, const std::string& name) {
    Demuxer demuxer;
    ByteSource fromStart = source;
    fromStart.Seek(0, SEEK_SET);
    if (demuxer.Open(fromStart, name) < 0) return {};
    return TagsFromFormat(demuxer.format.get(), demuxer.FirstAudioStream());
}

class SndfileInput : public AudioInput {
public:
    // Takes `file` over; `source` is the cursor it reads through.
    // declaredFrames: what the header claims, -1 if nothing.
    SndfileInput(SNDFILE* file, std::unique_ptr<ByteSource> source, const SF_INFO& info, const std::string& name,
                 bool readTags, int64_t declaredFrames)
        : source_(std::move(source)), file_(file) {
        info_.channels = info.channels;
        info_.rate = info.samplerate;
        // A FLAC stream may leave its length open: libsndfile then gives the
        // largest count.
        info_.exactLength = info.frames != SF_COUNT_MAX;
        info_.frames = info_.exactLength ? info.frames : -1;
        info_.viaSndfile = true;
        const int sub = info.format & SF_FORMAT_SUBMASK;
        info_.naturalBits = PathForSubformat(sub);
        floatSamples_ = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
        declaredFrames_ = declaredFrames;
        if (readTags) tags_ = ReadTags(*source_, name);
    }
    ~SndfileInput() override { sf_close(file_.release()); }

    bool Empty() override {
        if (info_.exactLength) return info_.frames <= 0;
        // Length unknown: try one frame, then start again from the first.
        std::vector<float> frame(size_t(std::max(info_.channels, 1)));
        if (sf_readf_float(file_.get(), frame.data(), 1) < 1) return true;
        if (sf_seek(file_.get(), 0, SEEK_SET) != 0)
            throw CliError(ExitFailure, "", std::string("read failed: ") + sf_strerror(file_.get()));
        return false;
    }

    int64_t Read(uint8_t* dst, int64_t n) override {
        const size_t count = size_t(n) * info_.channels;
        int64_t got;
        // Integer files are read in the path's own type, as libsndfile
        // converts them; float files are converted here. Stereo in the path's
        // own type needs no conversion and goes straight into dst.
        const bool stereo = info_.channels == 2;
        SNDFILE* file = file_.get();
        if (stereo && bits_ == 32) {
            got = sf_readf_float(file, reinterpret_cast<float*>(dst), n);
        } else if (stereo && bits_ == 16 && !floatSamples_) {
            got = sf_readf_short(file, reinterpret_cast<short*>(dst), n);
        } else if (floatSamples_ || bits_ == 32) {
            f_.resize(count);
            got = sf_readf_float(file, f_.data(), n);
            ToStereo(f_.data(), info_.channels, got, bits_, dst);
        } else if (bits_ == 16) {
            s_.resize(count);
            got = sf_readf_short(file, s_.data(), n);
            ToStereo(reinterpret_cast<const int16_t*>(s_.data()), info_.channels, got, bits_, dst);
        } else {
            i_.resize(count);
            got = sf_readf_int(file, i_.data(), n);
            ToStereo(reinterpret_cast<const int32_t*>(i_.data()), info_.channels, got, bits_, dst);
        }
        if (got < n && source_->error() != 0)
            throw CliError(ExitFailure, "", std::string("read failed: ") + std::strerror(source_->error()));
        if (got < n && sf_error(file) != SF_ERR_NO_ERROR)
            throw CliError(ExitFailure, "", std::string("read failed: ") + sf_strerror(file));
        return got;
    }

private:
    struct SndfileClose {
        void operator()(SNDFILE* f) const { sf_close(f); }
    };
    std::unique_ptr<ByteSource> source_;  // outlives file_, which reads through it
    std::unique_ptr<SNDFILE, SndfileClose> file_;
    bool floatSamples_ = false;
    // The scratch vectors live as long as the object, so repeated reads of the same size reuse
    // their memory.
    std::vector<short> s_;
    std::vector<int> i_;
    std::vector<float> f_;
};

// --- Headerless float from a descriptor -------------------------------------

class RawFloatInput : public AudioInput {
public:
    // The length stays at its default of -1, since a descriptor may be a pipe. `owned` is false
    // for standard input, which must not be closed here.
    RawFloatInput(int fd, bool owned, int rate) : fd_(fd), owned_(owned) {
        info_.channels = 2;
        info_.rate = rate;
        info_.naturalBits = 32;
    }
    ~RawFloatInput() override {
        if (owned_) close(fd_);
    }

    bool Empty() override {
        // Read the first frame ahead, into what Read hands out first.
        uint8_t frame[8];
        const size_t missing = sizeof frame - ahead_.size();
        const size_t got = ReadUpTo(frame, missing);
        ahead_.insert(ahead_.end(), frame, frame + got);
        return ahead_.size() < sizeof frame;
    }

    int64_t Read(uint8_t* dst, int64_t n) override {
        // The float path takes the samples as they are: read them in place.
        uint8_t* bytes = dst;
        if (bits_ != 32) {
            samples_.resize(size_t(n) * 2);
            bytes = reinterpret_cast<uint8_t*>(samples_.data());
        }
        const size_t want = size_t(n) * 8;
        const size_t early = std::min(want, ahead_.size());
        std::memcpy(bytes, ahead_.data(), early);
        ahead_.erase(ahead_.begin(), ahead_.begin() + ptrdiff_t(early));
        const size_t have = early + ReadUpTo(bytes + early, want - early);
        // A partial frame at the very end carries no complete sample pair.
        const int64_t frames = int64_t(have / 8);
        if (bits_ != 32) ToStereo(samples_.data(), 2, frames, bits_, dst);
        return frames;
    }

private:
    size_t ReadUpTo(uint8_t* dst, size_t want) {
        size_t have = 0;
        while (have < want) {
            ssize_t r = read(fd_, dst + have, want - have);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) throw CliError(ExitFailure, "", std::string("read failed: ") + std::strerror(errno));
            if (r == 0) break;
            have += size_t(r);
        }
        return have;
    }

    int fd_;
    bool owned_;
    std::vector<uint8_t> ahead_;  // bytes Empty() read ahead
    std::vector<float> samples_;
};

// --- FFmpeg -----------------------------------------------------------------

enum class Carrier { Int16, Int32, Float };

class FfmpegInput : public AudioInput {
public:
    FfmpegInput(const ByteSource& source, const std::string& name, bool readTags) {
        int err = demuxer_.Open(source, name);
        if (err < 0) throw CliError(ExitFailure, "", "cannot read audio: " + AvError(err));
        AVFormatContext* format = demuxer_.format.get();
        if ((err = avformat_find_stream_info(format, nullptr)) < 0)
            throw CliError(ExitFailure, "", "cannot read audio: " + AvError(err));
        stream_ = demuxer_.FirstAudioStream();
        if (stream_ < 0) throw CliError(ExitFailure, "", "cannot read audio: the file has no audio stream");
        const AVStream* st = format->streams[stream_];
        const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
        if (!codec)
            throw CliError(ExitFailure, "", std::string("cannot read audio: no decoder for ") +
                                                avcodec_get_name(st->codecpar->codec_id));
        codecContext_.reset(avcodec_alloc_context3(codec));
        packet_.reset(av_packet_alloc());
        frame_.reset(av_frame_alloc());
        if (!codecContext_ || !packet_ || !frame_) throw CliError(ExitFailure, "", "out of memory");
        if ((err = avcodec_parameters_to_context(codecContext_.get(), st->codecpar)) < 0 ||
            (err = avcodec_open2(codecContext_.get(), codec, nullptr)) < 0)
            throw CliError(ExitFailure, "", "cannot decode audio: " + AvError(err));
        info_.channels = codecContext_->ch_layout.nb_channels;
        info_.rate = codecContext_->sample_rate;
        if (info_.channels <= 0)
            throw CliError(ExitFailure, "", "cannot read audio: the audio stream has no channels (an empty or "
                                            "damaged file)");
        carrier_ = CarrierFor(codecContext_->sample_fmt);
        const int rawBits = codecContext_->bits_per_raw_sample;
        info_.naturalBits = carrier_ == Carrier::Int16                          ? 16
                            : carrier_ == Carrier::Int32 && rawBits > 16 && rawBits <= 24 ? 24
                                                                                  : 32;
        if (st->duration > 0 && st->time_base.den > 0)
            info_.frames = av_rescale_q(st->duration, st->time_base, AVRational{1, info_.rate > 0 ? info_.rate : 1});
        else if (format->duration > 0)
            info_.frames = av_rescale(format->duration, info_.rate, AV_TIME_BASE);
        // The tags come from this same pass over the input, which a stream
        // cannot give twice.
        if (readTags) tags_ = TagsFromFormat(format, stream_);
        // A length the container states for this stream (not one guessed
        // from the bit rate, nor the whole file's) tells a file cut short.
        if (st->duration > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            declaredFrames_ = info_.frames;
    }

    bool Empty() override {
        while (pendingFrames() <= pendingStart_)
            if (!DecodeMore()) return true;
        return false;
    }

    // Serves waiting samples first and decodes only when none are left. With n = 1000 and a
    // decoded frame of 1152, the first call takes 1000; the next takes the remaining 152 and then
    // decodes more.
    int64_t Read(uint8_t* dst, int64_t n) override {
        const int bytes = bits_ / 8;
        int64_t done = 0;
        while (done < n) {
            const int64_t available = int64_t(pendingFrames()) - int64_t(pendingStart_);
            if (available > 0) {
                const int64_t take = std::min(available, n - done);
                const int channels = info_.channels;
                // pendingStart_ counts frames, while the vectors hold single samples, hence the
                // factor of channels.
                const size_t first = pendingStart_ * size_t(channels);
                uint8_t* out = dst + done * 2 * bytes;
                if (carrier_ == Carrier::Int16) ToStereo(s16_.data() + first, channels, take, bits_, out);
                else if (carrier_ == Carrier::Int32) ToStereo(s32_.data() + first, channels, take, bits_, out);
                else ToStereo(flt_.data() + first, channels, take, bits_, out);
                pendingStart_ += size_t(take);
                done += take;
                continue;
            }
            // A successful call may still add nothing, for a frame without samples; the loop then
            // finds nothing available and asks again.
            if (!DecodeMore()) break;
        }
        return done;
    }

private:
    // Picks a carrier at least as wide as the source, except that 64-bit integers keep their top
    // 32 bits and doubles become floats. Planar formats are folded onto their packed twins first.
    static Carrier CarrierFor(AVSampleFormat f) {
        switch (av_get_packed_sample_fmt(f)) {
        case AV_SAMPLE_FMT_U8:
        case AV_SAMPLE_FMT_S16: return Carrier::Int16;
        case AV_SAMPLE_FMT_S32:
        case AV_SAMPLE_FMT_S64: return Carrier::Int32;
        default: return Carrier::Float;
        }
    }

    // Counts the frames in the carrier's vector, including those before pendingStart_ that were
    // already handed out.
    size_t pendingFrames() const {
        const size_t c = size_t(info_.channels);
        return (carrier_ == Carrier::Int16 ? s16_.size() : carrier_ == Carrier::Int32 ? s32_.size() : flt_.size()) / c;
    }

    // One decoded sample into the carrier's type (libsndfile's conventions).
    static void Convert(int16_t v, int16_t& out) { out = v; }
    // The overloads that change type serve frames whose sample format differs from the one seen at
    // opening. 0x1234 becomes 0x12340000, with the sample in the top bits.
    static void Convert(int16_t v, int32_t& out) { out = int32_t(uint32_t(int32_t(v)) << 16); }
    static void Convert(int16_t v, float& out) { out = float(v) * (1.0f / 32768.0f); }
    static void Convert(int32_t v, int32_t& out) { out = v; }
    static void Convert(int32_t v, int16_t& out) { out = int16_t(v >> 16); }
    static void Convert(int32_t v, float& out) { out = float(double(v) * (1.0 / 2147483648.0)); }
    static void Convert(float x, float& out) { out = x; }
    static void Convert(float x, int16_t& out) { out = int16_t(Pcm16FromFloat(x)); }
    static void Convert(float x, int32_t& out) {
        // Non-finite input is replaced by 0 before the conversion, and 1.0 saturates to
        // 2147483647.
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
        // Taken after the resize, which may move the vector's storage.
        Carried* out = carrier.data() + start;
        for (size_t c = 0; c < channels; ++c) {
            // Planar audio has one buffer per channel, read with stride 1. Packed audio has a
            // single buffer, where channel c starts at sample c and repeats every `channels`
            // samples. extended_data also reaches planes beyond the fixed-size data array.
            const Source* in = reinterpret_cast<const Source*>(f->extended_data[planar ? c : 0]) + (planar ? 0 : c);
            const size_t stride = planar ? 1 : channels;
            for (size_t i = 0; i < frames; ++i) Convert(widen(in[i * stride]), out[i * channels + c]);
        }
    }

    // The target follows carrier_, not the frame's own format, so a format change inside the
    // stream still ends up in one vector.
    template <class Source, class Widen>
    void AppendFrom(const AVFrame* f, bool planar, Widen widen) {
        if (carrier_ == Carrier::Int16) AppendAs<Source>(f, planar, s16_, widen);
        else if (carrier_ == Carrier::Int32) AppendAs<Source>(f, planar, s32_, widen);
        else AppendAs<Source>(f, planar, flt_, widen);
    }

    // Appends the decoded frame's samples, interleaved, to the carrier.
    void Append(const AVFrame* f) {
        // The channel count was already reported through info_ and the output was set up with it,
        // so a change cannot be followed.
        if (f->ch_layout.nb_channels != info_.channels)
            throw CliError(ExitFailure, "", "the channel count changes inside the stream");
        if (f->nb_samples <= 0) return;
        const AVSampleFormat fmt = AVSampleFormat(f->format);
        const bool planar = av_sample_fmt_is_planar(fmt) != 0;
        switch (av_get_packed_sample_fmt(fmt)) {
        // Unsigned 8-bit audio is centred on 128: 128 becomes 0, 0 becomes -32768 and 255 becomes
        // 32512.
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
            int err = avcodec_receive_frame(codecContext_.get(), frame_.get());
            if (err == 0) {
                Append(frame_.get());
                av_frame_unref(frame_.get());
                return true;
            }
            if (err == AVERROR_EOF) return false;
            if (err != AVERROR(EAGAIN)) throw CliError(ExitFailure, "", "decoding failed: " + AvError(err));
            if (flushed_) return false;
            err = av_read_frame(demuxer_.format.get(), packet_.get());
            if (err == AVERROR_EOF) {
                avcodec_send_packet(codecContext_.get(), nullptr);
                flushed_ = true;
                continue;
            }
            if (err < 0) throw CliError(ExitFailure, "", "read failed: " + AvError(err));
            if (packet_->stream_index == stream_) {
                err = avcodec_send_packet(codecContext_.get(), packet_.get());
                // A damaged packet loses its own samples only, as players do.
                if (err < 0 && err != AVERROR_INVALIDDATA && err != AVERROR(EAGAIN)) {
                    av_packet_unref(packet_.get());
                    throw CliError(ExitFailure, "", "decoding failed: " + AvError(err));
                }
            }
            av_packet_unref(packet_.get());
        }
    }

    // Owners of every FFmpeg object, freed in reverse order however the
    // constructor or the input ends.
    Demuxer demuxer_;
    std::unique_ptr<AVCodecContext, CodecFree> codecContext_;
    std::unique_ptr<AVPacket, PacketFree> packet_;
    std::unique_ptr<AVFrame, FrameFree> frame_;
    int stream_ = -1;
    bool flushed_ = false;
    Carrier carrier_ = Carrier::Float;
    std::vector<int16_t> s16_;
    std::vector<int32_t> s32_;
    std::vector<float> flt_;
    // First frame in the carrier's vector that Read has not delivered yet; reset whenever the
    // vectors are cleared.
    size_t pendingStart_ = 0;
};

}  // namespace

namespace {

// Decodes `source`: a seekable file that libsndfile reads exactly (integer and
// float PCM, FLAC) through libsndfile, everything else (and every stream)
// through FFmpeg. `name` hints at the format by its extension; without
// readTags the input's tags and pictures are left unread.
std::unique_ptr<AudioInput> OpenSource(const ByteSource& source, const std::string& name, bool readTags = true) {
    if (source.seekable()) {
        if (source.size() == 0) throw CliError(ExitFailure, "", "cannot read audio: the file is empty");
        auto cursor = std::make_unique<ByteSource>(source);
        SF_INFO info{};
        // Ogg holds lossy codecs here, which FFmpeg decodes anyway; libsndfile
        // would only be tried on it (and leaks on a damaged Ogg Vorbis header).
        uint8_t magic[4] = {};
        const bool ogg = cursor->ReadAt(0, magic, 4) == 4 && std::memcmp(magic, "OggS", 4) == 0;
        int64_t declaredFrames = -1;
        const bool sndfileSafe = !ogg && WavHeaderIsPlain(*cursor, declaredFrames);
        if (SNDFILE* f = !sndfileSafe ? nullptr : sf_open_virtual(&kSourceIo, SFM_READ, &info, cursor.get())) {
            if (!IsLossySubformat(info.format & SF_FORMAT_SUBMASK))
                return std::make_unique<SndfileInput>(f, std::move(cursor), info, name, readTags, declaredFrames);
            sf_close(f);
        }
    }
    return std::make_unique<FfmpegInput>(source, name, readTags);
}

// Regular files and block devices can be read again and at any offset; what
// else a path names (a FIFO, a pipe from process substitution, a terminal, a
// character device) gives its bytes once.
bool Seekable(const struct stat& st) { return S_ISREG(st.st_mode) || S_ISBLK(st.st_mode); }

}  // namespace

std::unique_ptr<AudioInput> AudioInput::Open(const std::string& path, int rawRate, bool readTags) {
    try {
        if (rawRate > 0) {
            int fd = 0;
            if (path != "-" && (fd = open(path.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
                throw CliError(ExitFailure, "", std::strerror(errno));
            return std::make_unique<RawFloatInput>(fd, path != "-", rawRate);
        }
        // Standard input is always taken as a stream, whatever it is.
        if (path == "-") return OpenSource(ByteSource::File(STDIN_FILENO, true, -1), "", readTags);
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw CliError(ExitFailure, "", std::strerror(errno));
        struct stat st;
        if (fstat(fd, &st) != 0) {
            const int err = errno;
            close(fd);
            throw CliError(ExitFailure, "", std::strerror(err));
        }
        int64_t size = int64_t(st.st_size);
        if (S_ISBLK(st.st_mode)) size = int64_t(lseek(fd, 0, SEEK_END));
        const bool stream = !Seekable(st) || size < 0;
        return OpenSource(ByteSource::File(fd, stream, size), path, readTags);
    } catch (const CliError& e) {
        throw CliError(e.code, path, e.what());
    }
}

std::unique_ptr<AudioInput> AudioInput::OpenMemory(const uint8_t* data, size_t size) {
    return OpenSource(ByteSource::Memory(data, size), "");
}

bool ProbeOpened(const AudioInput& input, double& seconds, std::string& reason) {
    const InputInfo& info = input.info();
    if (info.channels != 1 && info.channels != 2) {
        reason = std::to_string(info.channels) + " channels; only mono and stereo are supported";
        return false;
    }
    seconds = info.frames > 0 && info.rate > 0 ? double(info.frames) / info.rate : 0.0;
    return true;
}

}  // namespace sheen_cli
