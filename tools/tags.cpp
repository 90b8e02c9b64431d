#include "tags.h"

#include "library_messages.h"
#include "output_file.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

struct TagField {
    std::string Tags::*member;
    const char* vorbisName;              // name in FLAC and Ogg comments
    std::vector<const char*> readNames;  // FFmpeg's names, then other common spellings
    int sndfileString;                   // 0: libsndfile has no string for it
};

const std::vector<TagField>& Fields() {
    static const std::vector<TagField> fields = {
        {&Tags::title, "TITLE", {"title"}, SF_STR_TITLE},
        {&Tags::artist, "ARTIST", {"artist"}, SF_STR_ARTIST},
        {&Tags::album, "ALBUM", {"album"}, SF_STR_ALBUM},
        {&Tags::albumArtist, "ALBUMARTIST", {"album_artist", "albumartist", "album artist"}, 0},
        {&Tags::track, "TRACKNUMBER", {"track", "tracknumber"}, SF_STR_TRACKNUMBER},
        {&Tags::disc, "DISCNUMBER", {"disc", "discnumber"}, 0},
        {&Tags::date, "DATE", {"date", "year"}, SF_STR_DATE},
        {&Tags::genre, "GENRE", {"genre"}, SF_STR_GENRE},
        {&Tags::comment, "COMMENT", {"comment", "description"}, SF_STR_COMMENT},
    };
    return fields;
}

const char* Lookup(const AVDictionary* dict, const std::vector<const char*>& names) {
    for (const char* name : names)
        if (const AVDictionaryEntry* e = av_dict_get(dict, name, nullptr, 0); e && e->value && *e->value)
            return e->value;
    return nullptr;
}

void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool ReadExact(int fd, off_t at, uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = pread(fd, data, size, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        at += n;
    }
    return true;
}

constexpr int kFlacBlockVorbisComment = 4;
constexpr size_t kFlacMaxBlock = (1u << 24) - 1;

}  // namespace

bool Tags::empty() const {
    for (const TagField& f : Fields())
        if (!(this->*f.member).empty()) return false;
    return true;
}

Tags TagsFromFormat(const AVFormatContext* format, int streamIndex) {
    Tags tags;
    const AVDictionary* stream =
        streamIndex >= 0 && unsigned(streamIndex) < format->nb_streams ? format->streams[streamIndex]->metadata : nullptr;
    for (const TagField& f : Fields()) {
        const char* v = Lookup(format->metadata, f.readNames);
        if (!v && stream) v = Lookup(stream, f.readNames);
        if (v) tags.*f.member = v;
    }
    return tags;
}

int OpenLocalInput(const std::string& path, AVFormatContext** format) {
    // FFmpeg's errors are gathered and reported with the file's name.
    GatherFfmpegMessages();
    const bool stdinput = path == "-";
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", stdinput ? "pipe" : "file", 0);
    // The "file:" prefix keeps a name such as "concat:a|b" a plain file name.
    const std::string url = stdinput ? "pipe:0" : "file:" + path;
    int err = avformat_open_input(format, url.c_str(), nullptr, &options);
    av_dict_free(&options);
    return err;
}

Tags ReadFileTags(const std::string& path) {
    AVFormatContext* format = nullptr;
    if (OpenLocalInput(path, &format) < 0) return {};
    int audio = -1;
    for (unsigned i = 0; i < format->nb_streams && audio < 0; ++i)
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) audio = int(i);
    Tags tags = TagsFromFormat(format, audio);
    avformat_close_input(&format);
    return tags;
}

void SetSndfileTags(SNDFILE* file, const Tags& tags) {
    for (const TagField& f : Fields())
        if (f.sndfileString && !(tags.*f.member).empty())
            sf_set_string(file, f.sndfileString, (tags.*f.member).c_str());
}

std::string CopyFlacWithComments(int srcFd, int dstFd, const Tags& tags) {
    // The comment block: vendor string, count, then NAME=value entries.
    std::vector<uint8_t> comment;
    const char vendor[] = "sheen";
    PutLe32(comment, sizeof vendor - 1);
    comment.insert(comment.end(), vendor, vendor + sizeof vendor - 1);
    std::vector<std::string> entries;
    for (const TagField& f : Fields())
        if (!(tags.*f.member).empty()) entries.push_back(std::string(f.vorbisName) + "=" + tags.*f.member);
    size_t total = comment.size() + 4;
    std::vector<std::string> kept;
    for (auto& e : entries) {
        if (total + 4 + e.size() > kFlacMaxBlock) continue;  // a block holds at most 16 MiB
        total += 4 + e.size();
        kept.push_back(e);
    }
    PutLe32(comment, uint32_t(kept.size()));
    for (auto& e : kept) {
        PutLe32(comment, uint32_t(e.size()));
        comment.insert(comment.end(), e.begin(), e.end());
    }

    uint8_t magic[4];
    if (!ReadExact(srcFd, 0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return "not a FLAC stream";
    std::vector<uint8_t> head(magic, magic + 4);
    off_t at = 4;
    for (bool last = false; !last;) {
        uint8_t h[4];
        if (!ReadExact(srcFd, at, h, 4)) return "truncated FLAC metadata";
        last = (h[0] & 0x80) != 0;
        const int type = h[0] & 0x7F;
        const size_t length = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
        if (type != kFlacBlockVorbisComment) {
            std::vector<uint8_t> block(4 + length);
            if (!ReadExact(srcFd, at, block.data(), block.size())) return "truncated FLAC metadata";
            block[0] &= 0x7F;
            head.insert(head.end(), block.begin(), block.end());
        }
        at += off_t(4 + length);
    }
    head.push_back(uint8_t(0x80 | kFlacBlockVorbisComment));
    head.push_back(uint8_t(comment.size() >> 16));
    head.push_back(uint8_t(comment.size() >> 8));
    head.push_back(uint8_t(comment.size()));
    head.insert(head.end(), comment.begin(), comment.end());
    if (!WriteAll(dstFd, head.data(), head.size())) return std::strerror(errno);

    // The audio frames follow unchanged: copied by the kernel where it can,
    // without passing through this process.
    for (;;) {
        loff_t from = at;
        ssize_t n = copy_file_range(srcFd, &from, dstFd, nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or no kernel copy here: the loop below finishes
        at += n;
    }
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
        ssize_t n = pread(srcFd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::strerror(errno);
        if (n == 0) break;
        if (!WriteAll(dstFd, buffer.data(), size_t(n))) return std::strerror(errno);
        at += n;
    }
    return "";
}

}  // namespace sheen_cli
