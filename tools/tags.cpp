/*
 * Collects a file's tags and pictures under upper-case Vorbis comment names and writes them to the
 * output. TagsFromFormat picks a reader by demuxer name (FLAC, ID3v2, Ogg or MP4), which parses
 * the header through a HeaderReader on FFmpeg's own I/O context; when that reader fails, FFmpeg's
 * dictionaries and picture streams are used instead. The result goes through TagsForOutput, which
 * removes tags tied to the input's level and encoder and adds the measured loudness.
 * SetSndfileTags then puts text on a libsndfile handle, while CopyFlacWithTags rebuilds a FLAC
 * file's metadata and copies its audio unchanged. Lookups compare names exactly, so each reader
 * must deliver them in capitals.
 */
#include "tags.h"

#include "library_messages.h"
#include "output_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace sheen_cli {
namespace {

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, so a byte of 0x80 or more must go
    // through unsigned char first.
    for (auto& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// FFmpeg's generic names for the tags that Vorbis comments name otherwise;
// any other name is kept, in upper case (FFmpeg keeps Vorbis comments and
// ID3v2 TXXX frames by their own names).
const char* VorbisNameOf(const std::string& ffmpegName) {
    // The match is exact and case-sensitive, so this must see the key as FFmpeg gives it, before
    // Upper changes it.
    static const std::pair<const char*, const char*> names[] = {
        {"album_artist", "ALBUMARTIST"}, {"album artist", "ALBUMARTIST"}, {"track", "TRACKNUMBER"},
        {"disc", "DISCNUMBER"}, {"year", "DATE"}, {"description", "DESCRIPTION"},
        {"encoded_by", "ENCODEDBY"}, {"publisher", "ORGANIZATION"}, {"performer", "PERFORMER"},
    };
    for (const auto& [from, to] : names)
        if (ffmpegName == from) return to;
    // A null result tells AddDictionary to fall back on the upper-cased key.
    return nullptr;
}

// Names that describe a file's container or encoding rather than its music.
bool IsTechnical(const std::string& ffmpegName) {
    static const char* const names[] = {"encoder", "major_brand", "minor_version", "compatible_brands",
                                        "handler_name", "vendor_id", "creation_time", "language", "duration"};
    for (const char* n : names)
        if (ffmpegName == n) return true;
    // rfind with position 0 can match only at the start, which makes this a prefix test:
    // "iTunNORM" is technical, "myiTun" is not.
    return ffmpegName.rfind("iTun", 0) == 0;
}

// With onlyNewNames set, an entry is added only while tags has no value under its mapped name. A
// format-level "album_artist", stored as ALBUMARTIST, therefore keeps out the one of the stream.
void AddDictionary(Tags& tags, const AVDictionary* dict, bool onlyNewNames) {
    std::vector<std::pair<std::string, std::string>> found;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back continues the walk from there.
    for (const AVDictionaryEntry* e = nullptr; (e = av_dict_get(dict, "", e, AV_DICT_IGNORE_SUFFIX));) {
        if (!e->key || !e->value || !*e->value || IsTechnical(e->key)) continue;
        const char* mapped = VorbisNameOf(e->key);
        found.emplace_back(mapped ? mapped : Upper(e->key), e->value);
    }
    for (auto& [name, value] : found)
        if (!onlyNewNames || tags.Values(name).empty()) tags.fields.emplace_back(name, value);
}

// The picture types as FFmpeg names them in a picture stream's "comment".
const char* const kPictureTypes[] = {
    "Other", "32x32 pixels 'file icon'", "Other file icon", "Cover (front)", "Cover (back)", "Leaflet page",
    "Media (e.g. label side of CD)", "Lead artist/lead performer/soloist", "Artist/performer", "Conductor",
    "Band/Orchestra", "Composer", "Lyricist/text writer", "Recording Location", "During recording",
    "During performance", "Movie/video screen capture", "A bright coloured fish", "Illustration",
    "Band/artist logotype", "Publisher/Studio logotype"};

// Used where a reader yields text only (MP3, Ogg) and in the fallback. FLAC and MP4 files read by
// their own parsers bring their pictures along, and calling this as well would store them twice.
void AddAttachedPictures(Tags& tags, const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVStream* st = format->streams[i];
        // FFmpeg exposes embedded artwork as a stream with this disposition and its bytes in
        // attached_pic; ordinary video streams are passed over.
        if (!(st->disposition & AV_DISPOSITION_ATTACHED_PIC) || st->attached_pic.size <= 0) continue;
        Picture p;
        switch (st->codecpar->codec_id) {
        case AV_CODEC_ID_MJPEG: p.mime = "image/jpeg"; break;
        case AV_CODEC_ID_PNG: p.mime = "image/png"; break;
        case AV_CODEC_ID_BMP: p.mime = "image/bmp"; break;
        case AV_CODEC_ID_GIF: p.mime = "image/gif"; break;
        case AV_CODEC_ID_WEBP: p.mime = "image/webp"; break;
        case AV_CODEC_ID_TIFF: p.mime = "image/tiff"; break;
        default: p.mime = std::string("image/") + avcodec_get_name(st->codecpar->codec_id);
        }
        if (const AVDictionaryEntry* t = av_dict_get(st->metadata, "title", nullptr, 0); t && t->value)
            p.description = t->value;
        // MP4 cover art has no type: it is the front cover.
        p.type = 3;
        // A comment replaces the front-cover default: its index in kPictureTypes becomes the type,
        // so "Cover (back)" gives 4, and text that is not in the table leaves 0, "Other".
        if (const AVDictionaryEntry* c = av_dict_get(st->metadata, "comment", nullptr, 0); c && c->value) {
            p.type = 0;
            for (int k = 0; k < int(std::size(kPictureTypes)); ++k)
                if (std::strcmp(c->value, kPictureTypes[k]) == 0) p.type = k;
        }
        p.width = st->codecpar->width;
        p.height = st->codecpar->height;
        // The bytes are copied, so the picture stays valid after the format context is closed.
        p.data.assign(reinterpret_cast<const char*>(st->attached_pic.data), size_t(st->attached_pic.size));
        tags.pictures.push_back(std::move(p));
    }
}

// --- The file's own header, read through the demuxer's I/O context ---------

// Reads what the file holds at a position and puts the context back where the
// demuxer left it. Only for seekable inputs.
class HeaderReader {
public:
    // Remembers the demuxer's position so that the destructor can restore it. With a null or
    // unseekable context ok_ stays false, every Read fails and nothing is moved.
    explicit HeaderReader(AVIOContext* pb) : pb_(pb) {
        ok_ = pb_ && (pb_->seekable & AVIO_SEEKABLE_NORMAL) != 0;
        if (ok_) position_ = avio_tell(pb_);
    }
    ~HeaderReader() {
        if (ok_) avio_seek(pb_, position_, SEEK_SET);
    }
    bool ok() const { return ok_; }
    // Succeeds only when all `size` bytes were read. On failure `out` still has the requested
    // length, padded with zeros, so callers must look at the result and not at the size. A size of
    // 0 succeeds with an empty string.
    bool Read(int64_t at, size_t size, std::string& out) {
        out.assign(size, '\0');
        if (!ok_ || avio_seek(pb_, at, SEEK_SET) < 0) return false;
        size_t have = 0;
        while (have < size) {
            // avio_read takes an int and may return fewer bytes than asked, hence pieces of at
            // most 1 MiB and the loop around them.
            const int n = avio_read(pb_, reinterpret_cast<unsigned char*>(out.data() + have),
                                    int(std::min<size_t>(size - have, 1 << 20)));
            if (n <= 0) return false;
            have += size_t(n);
        }
        return true;
    }

private:
    AVIOContext* pb_;
    bool ok_ = false;
    int64_t position_ = 0;
};

// The caller must have checked that four bytes exist from `at`. The uint8_t casts keep a byte such
// as 0xFF from being sign-extended and spilling into the higher bits.
uint32_t Be32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
uint32_t Le32(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// ID3v2 sizes use seven bits per byte so that no size byte can look like an MPEG sync. Bytes 00 00
// 02 01 give 2 * 128 + 1 = 257, and the largest result is 2^28 - 1.
uint32_t Synchsafe(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at]) & 0x7F) << 21 | uint32_t(uint8_t(b[at + 1]) & 0x7F) << 14 |
           uint32_t(uint8_t(b[at + 2]) & 0x7F) << 7 | (uint8_t(b[at + 3]) & 0x7F);
}

// Size of an ID3v2 tag at the start of `head` (10 bytes), 0 when there is none.
int64_t Id3v2Size(const std::string& head) {
    if (head.size() < 10 || head.compare(0, 3, "ID3") != 0) return 0;
    // The stored size leaves out the 10-byte header and, when flag 0x10 announces one, the 10-byte
    // footer. A stored 257 means 267 bytes, or 277 with a footer.
    return 10 + int64_t(Synchsafe(head, 6)) + ((uint8_t(head[5]) & 0x10) ? 10 : 0);
}

// A Vorbis comment list (vendor string, count, NAME=value entries) from
// `data` at offset q, names in capitals; entries without a name or a value
// are dropped, and a list cut short keeps the entries before the cut. Picture
// comments are left out when the pictures come from elsewhere. False when the
// vendor string or the count is missing.
bool ParseVorbisComments(const std::string& data, size_t q, bool skipPictureComments, Tags& tags) {
    // Captures q by reference, so the check always applies to the current position. It has to pass
    // before each Le32 or substr at q.
    auto need = [&](size_t n) { return q + n <= data.size(); };
    // The second test reads the vendor length and may run only once the first has shown that its
    // four bytes exist.
    if (!need(4) || !need(4 + size_t(Le32(data, q)))) return false;
    q += 4 + Le32(data, q);
    if (!need(4)) return false;
    const uint32_t count = Le32(data, q);
    q += 4;
    // The loop also ends when the data does, so a count larger than the list just stops early and
    // still returns true.
    for (uint32_t i = 0; i < count && need(4); ++i) {
        const uint32_t n = Le32(data, q);
        if (!need(4 + size_t(n))) break;
        const std::string entry = data.substr(q + 4, n);
        q += 4 + n;
        const auto eq = entry.find('=');
        // Only the first '=' separates, so "TITLE=a=b" has the value "a=b". Entries such as "=x"
        // and "TITLE=" are dropped here.
        if (eq == std::string::npos || eq == 0 || eq + 1 == entry.size()) continue;
        std::string name = Upper(entry.substr(0, eq));
        if (skipPictureComments && (name == "METADATA_BLOCK_PICTURE" || name == "COVERART")) continue;
        tags.fields.emplace_back(std::move(name), entry.substr(eq + 1));
    }
    return true;
}

// A FLAC file's Vorbis comments and PICTURE blocks, exactly as stored.
bool ReadFlacTags(HeaderReader& reader, Tags& tags) {
    std::string b;
    if (!reader.Read(0, 10, b)) return false;
    // Some FLAC files carry an ID3v2 tag in front; its size is where the "fLaC" marker must be, or
    // 0 without a tag.
    int64_t at = Id3v2Size(b);
    if (!reader.Read(at, 4, b) || b != "fLaC") return false;
    at += 4;
    for (bool last = false; !last;) {
        if (!reader.Read(at, 4, b)) return false;
        // The top bit of a block header marks the last metadata block, the other seven are its
        // type, and the next three bytes are a big-endian length without the header's own four.
        last = (uint8_t(b[0]) & 0x80) != 0;
        const int type = uint8_t(b[0]) & 0x7F;
        const size_t length = size_t(uint8_t(b[1])) << 16 | size_t(uint8_t(b[2])) << 8 | uint8_t(b[3]);
        at += 4;
        if (type == 4 || type == 6) {
            std::string block;
            if (!reader.Read(at, length, block)) return false;
            if (type == 4) {
                // A false return can leave entries from earlier blocks in `tags`; TagsFromFormat
                // clears them before it tries anything else.
                if (!ParseVorbisComments(block, 0, false, tags)) return false;
            } else {
                size_t q = 0;
                auto need = [&](size_t n) { return q + n <= block.size(); };
                Picture p;
                // Reads one string with a big-endian 32-bit length in front and moves q past it.
                // When it does not fit, q stays put and the file is given up as unreadable.
                auto text = [&](std::string& out) {
                    if (!need(4) || !need(4 + size_t(Be32(block, q)))) return false;
                    out = block.substr(q + 4, Be32(block, q));
                    q += 4 + out.size();
                    return true;
                };
                if (!need(4)) return false;
                p.type = int(Be32(block, q));
                q += 4;
                if (!text(p.mime) || !text(p.description) || !need(16)) return false;
                p.width = int(Be32(block, q)), p.height = int(Be32(block, q + 4));
                p.depth = int(Be32(block, q + 8)), p.colors = int(Be32(block, q + 12));
                q += 16;
                if (!text(p.data)) return false;
                tags.pictures.push_back(std::move(p));
            }
        }
        // Advances by the declared length whether or not the block was read, so padding, seek
        // tables and the like cost no more than their headers.
        at += int64_t(length);
    }
    return true;
}

// ID3v2 frame identifiers and the Vorbis comment names of the same tags.
const char* Id3VorbisName(const std::string& id) {
    // Several identifiers share a name because ID3v2.3 and 2.4 differ: TYER and TDRC both become
    // DATE. A tag holding both yields two DATE entries.
    static const std::pair<const char*, const char*> names[] = {
        {"TIT1", "GROUPING"}, {"TIT2", "TITLE"}, {"TIT3", "SUBTITLE"}, {"TPE1", "ARTIST"},
        {"TPE2", "ALBUMARTIST"}, {"TPE3", "CONDUCTOR"}, {"TPE4", "REMIXER"}, {"TALB", "ALBUM"},
        {"TCOM", "COMPOSER"}, {"TEXT", "LYRICIST"}, {"TRCK", "TRACKNUMBER"}, {"TPOS", "DISCNUMBER"},
        {"TDRC", "DATE"}, {"TYER", "DATE"}, {"TDOR", "ORIGINALDATE"}, {"TORY", "ORIGINALDATE"},
        {"TCON", "GENRE"}, {"TPUB", "ORGANIZATION"}, {"TCOP", "COPYRIGHT"}, {"TSRC", "ISRC"},
        {"TBPM", "BPM"}, {"TKEY", "KEY"}, {"TLAN", "LANGUAGE"}, {"TMOO", "MOOD"}, {"TENC", "ENCODEDBY"},
        {"TCMP", "COMPILATION"}, {"TSOA", "ALBUMSORT"}, {"TSOP", "ARTISTSORT"}, {"TSOT", "TITLESORT"},
        {"TSO2", "ALBUMARTISTSORT"}, {"TSOC", "COMPOSERSORT"}, {"TMED", "MEDIA"}, {"TOPE", "ORIGINALARTIST"},
    };
    for (const auto& [from, to] : names)
        if (id == from) return to;
    return nullptr;
}

// Picks the UTF-8 length from the code point's range. U+00E9 falls in the two-byte range: 0xC0 | 3
// and 0x80 | 0x29 give C3 A9.
void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F)), out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// The NUL-separated strings of an ID3v2 text in `encoding`, as UTF-8.
std::vector<std::string> Id3Strings(int encoding, const std::string& b) {
    // Starts with one empty string so that back() is valid before the first character; each NUL
    // opens another.
    std::vector<std::string> values(1);
    if (encoding == 0 || encoding == 3) {
        for (char c : b) {
            if (c == '\0') values.emplace_back();
            else if (encoding == 3 || uint8_t(c) < 0x80) values.back() += c;
            else AppendUtf8(values.back(), uint8_t(c));
        }
    } else {
        // Encoding 2 is big-endian without a mark. Encoding 1 starts as little-endian until a mark
        // says otherwise: the bytes FE FF then read as 0xFFFE and flip the order. The order holds
        // for the strings after it, and a repeated mark now reads as 0xFEFF and is skipped.
        bool bigEndian = encoding == 2;
        for (size_t i = 0; i + 1 < b.size(); i += 2) {
            uint32_t u = bigEndian ? uint32_t(uint8_t(b[i])) << 8 | uint8_t(b[i + 1])
                                   : uint32_t(uint8_t(b[i + 1])) << 8 | uint8_t(b[i]);
            if (u == 0xFEFF && encoding == 1) continue;  // byte order mark as read
            if (u == 0xFFFE && encoding == 1) {
                bigEndian = !bigEndian;
                continue;
            }
            if (u == 0) {
                values.emplace_back();
                continue;
            }
            if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
                const uint32_t lo = bigEndian ? uint32_t(uint8_t(b[i + 2])) << 8 | uint8_t(b[i + 3])
                                              : uint32_t(uint8_t(b[i + 3])) << 8 | uint8_t(b[i + 2]);
                // Joins a surrogate pair: D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 =
                // 0x1F3B5. The second unit is consumed here, hence the extra step of i.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            }
            AppendUtf8(values.back(), u);
        }
    }
    // Terminators and doubled NULs leave empty strings behind; dropping them makes "A\0B\0" two
    // values, but also means that a result can be empty.
    std::erase_if(values, [](const std::string& v) { return v.empty(); });
    return values;
}

// Undoes ID3v2 unsynchronisation, which puts a zero after 0xFF so that the tag holds no MPEG sync.
// One zero is removed per 0xFF: FF 00 E0 becomes FF E0, and FF 00 00 becomes FF 00.
std::string Resynchronised(const std::string& b) {
    std::string out;
    out.reserve(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        out += b[i];
        if (uint8_t(b[i]) == 0xFF && i + 1 < b.size() && b[i + 1] == '\0') ++i;
    }
    return out;
}

// The text frames of an ID3v2.3 or 2.4 tag at the file's start, each value of
// a frame (2.4 separates them by NUL) an entry of its own.
bool ReadId3v2TextTags(HeaderReader& reader, Tags& tags) {
    std::string head, tag;
    if (!reader.Read(0, 10, head) || head.compare(0, 3, "ID3") != 0) return false;
    const int version = uint8_t(head[3]);
    const int flags = uint8_t(head[5]);
    if (version != 3 && version != 4) return false;
    // A tag's pictures may make it large, but not beyond this.
    if (Synchsafe(head, 6) > (1u << 26) || !reader.Read(10, Synchsafe(head, 6), tag)) return false;
    // Version 2.3 applies unsynchronisation to the tag as a whole, so it must be undone before any
    // frame offset is computed. Version 2.4 does it per frame, further down.
    if (version == 3 && (flags & 0x80)) tag = Resynchronised(tag);
    size_t at = 0;
    if (flags & 0x40) {
        if (tag.size() < 4) return false;
        // The extended header's size leaves out its own four bytes in 2.3 but includes them in
        // 2.4: a 2.3 size of 6 puts the first frame at offset 10.
        at = version == 3 ? 4 + size_t(Be32(tag, 0)) : size_t(Synchsafe(tag, 0));
    }
    bool any = false;
    // A zero where a frame identifier should start is padding, which ends the frames.
    while (at + 10 <= tag.size() && tag[at] != '\0') {
        const std::string id = tag.substr(at, 4);
        // Frame sizes are synchsafe in 2.4 but plain in 2.3: bytes 00 00 02 01 mean 257 in the
        // first and 513 in the second. Mixing them up would lose the next frame as soon as a frame
        // exceeds 127 bytes.
        const size_t size = version == 4 ? Synchsafe(tag, at + 4) : Be32(tag, at + 4);
        const int formatFlags = uint8_t(tag[at + 9]);
        at += 10;
        // A frame that runs past the tag ends the walk; the frames before it are kept.
        if (at + size > tag.size()) break;
        std::string body = tag.substr(at, size);
        at += size;
        if (version == 4) {
            if (formatFlags & 0x0C) continue;  // compressed or encrypted
            if (formatFlags & 0x02) body = Resynchronised(body);
            // With this flag a four-byte data length stands before the frame's content. It has to
            // go before body[0] is taken as the text encoding.
            if ((formatFlags & 0x01) && body.size() >= 4) body.erase(0, 4);
        } else if (formatFlags & 0xC0) {
            // In 2.3 these two bits mean compressed and encrypted, so the body is not readable
            // text.
            continue;
        }
        if (body.empty()) continue;
        const int encoding = uint8_t(body[0]);
        if (encoding > 3) continue;
        std::vector<std::string> values;
        std::string name;
        // A COMM body needs the encoding byte and three language bytes before the substr below can
        // skip them.
        if (id == "COMM" && body.size() < 4) continue;
        if (id == "TXXX" || id == "COMM") {
            // TXXX: description, then values. COMM: language, description, text.
            std::string rest = body.substr(id == "COMM" ? 4 : 1);
            // The UTF-16 encodings end the description with two zero bytes. Stepping two at a time
            // keeps the search aligned, so the zero half of an ordinary letter does not end it.
            const size_t width = encoding == 1 || encoding == 2 ? 2 : 1;
            size_t end = 0;
            while (end + width <= rest.size() && rest.compare(end, width, std::string(width, '\0')) != 0) end += width;
            std::vector<std::string> description = Id3Strings(encoding, rest.substr(0, end));
            const std::string desc = description.empty() ? "" : description[0];
            // Without a terminator after the description there is no value part, and the frame
            // adds nothing.
            values = Id3Strings(encoding, end + width <= rest.size() ? rest.substr(end + width) : "");
            // A TXXX frame takes its name from its description. A COMM frame counts as COMMENT
            // only without one; otherwise the name stays empty and the frame is skipped below.
            if (id == "TXXX") name = Upper(desc);
            else if (desc.empty()) name = "COMMENT";
        } else if (const char* vorbis = Id3VorbisName(id)) {
            name = vorbis;
            values = Id3Strings(encoding, body.substr(1));
        }
        if (name.empty()) continue;
        for (auto& v : values) tags.fields.emplace_back(name, v);
        any = true;
    }
    // False when no frame had a usable name, which sends TagsFromFormat on to FFmpeg's
    // dictionaries.
    return any;
}

// --- Ogg (Vorbis and Opus) comments ------------------------------------

// The comments of a Vorbis or Opus comment header packet; pictures
// (METADATA_BLOCK_PICTURE) come from FFmpeg's picture streams instead.
bool ParseOggCommentPacket(const std::string& packet, Tags& tags) {
    size_t q;
    // q becomes the length of the signature, 7 or 8 bytes, after which both formats hold the same
    // comment list. A packet shorter than its signature simply compares unequal.
    if (packet.compare(0, 7, "\x03vorbis") == 0) q = 7;
    else if (packet.compare(0, 8, "OpusTags") == 0) q = 8;
    else return false;
    return ParseVorbisComments(packet, q, true, tags);
}

// The second packet (the comment header) of the Ogg logical stream that
// FFmpeg numbers `streamIndex`: streams are numbered in the order in which
// their first pages open the file.
bool ReadOggTags(HeaderReader& reader, int64_t fileSize, int streamIndex, Tags& tags) {
    std::string packet;
    int packetIndex = 0, opened = 0;
    bool found = false;
    uint32_t serial = 0;
    int64_t at = 0;
    // The page limit bounds the search in a file where the wanted stream or its second packet
    // never turns up.
    for (int pages = 0; pages < 4096 && at < fileSize; ++pages) {
        std::string h, lacing, body;
        if (!reader.Read(at, 27, h) || h.compare(0, 4, "OggS") != 0) return false;
        const int segments = uint8_t(h[26]);
        if (!reader.Read(at + 27, size_t(segments), lacing)) return false;
        size_t bodySize = 0;
        // Each lacing byte is a segment length, so the body size is their sum, at most 255 * 255 =
        // 65025 bytes.
        for (char c : lacing) bodySize += uint8_t(c);
        if (!reader.Read(at + 27 + segments, bodySize, body)) return false;
        at += 27 + segments + int64_t(bodySize);
        // Flag 0x02 marks a stream's first page. The order of the tests matters: `opened` must
        // count first pages only. For streamIndex 1 the first such page compares 0 and the second
        // compares 1 and matches.
        if ((uint8_t(h[5]) & 0x02) && !found && opened++ == streamIndex) {
            serial = Le32(h, 14);
            found = true;
        }
        // Pages of multiplexed streams interleave, and the serial number tells them apart. The
        // page that set the serial passes this test too, since it holds the first packet.
        if (!found || Le32(h, 14) != serial) continue;
        size_t q = 0;
        for (char c : lacing) {
            const size_t n = uint8_t(c);
            packet.append(body, q, n);
            q += n;
            if (packet.size() > (size_t(1) << 26)) return false;
            // A segment of 255 bytes means that the packet goes on, possibly on the next page,
            // which is why `packet` outlives the page loop. Segments 255, 255, 10 form one packet
            // of 520 bytes; a packet of exactly 510 ends with a segment of 0.
            if (n < 255) {
                // Packet 0 is the identification header and is thrown away; packet 1 decides the
                // result.
                if (packetIndex == 1) return ParseOggCommentPacket(packet, tags);
                ++packetIndex;
                packet.clear();
            }
        }
    }
    return false;
}

// --- MP4 (iTunes-style) metadata ----------------------------------------

struct Mp4Box {
    std::string type;
    int64_t body = 0;  // where the box's contents start
    int64_t end = 0;   // where the next box starts
};

// The box at `at`, which must end by `limit`.
bool ReadMp4Box(HeaderReader& reader, int64_t at, int64_t limit, Mp4Box& box) {
    std::string h;
    if (at + 8 > limit || !reader.Read(at, 8, h)) return false;
    uint64_t size = Be32(h, 0);
    box.type = h.substr(4, 4);
    box.body = at + 8;
    // A size of 1 means that the real one follows as 64 bits, making the header 16 bytes long; a
    // size of 0 means that the box reaches to the limit.
    if (size == 1) {
        if (!reader.Read(at + 8, 8, h)) return false;
        size = uint64_t(Be32(h, 0)) << 32 | Be32(h, 4);
        box.body = at + 16;
    } else if (size == 0) {
        size = uint64_t(limit - at);
    }
    box.end = at + int64_t(size);
    // The size includes the header, so a value below 8 (or 16 in the long form) is refused: the
    // next box would start inside this one's header.
    return size >= uint64_t(box.body - at) && box.end <= limit;
}

// The first box of `type` among the boxes from `at` to `limit`.
bool FindMp4Box(HeaderReader& reader, int64_t at, int64_t limit, const char* type, Mp4Box& found) {
    // Looks at siblings only, jumping from end to end without entering a box. The walk stops at
    // the first unreadable box, and `found` changes only on success.
    for (Mp4Box box; at < limit && ReadMp4Box(reader, at, limit, box); at = box.end)
        if (box.type == type) {
            found = box;
            return true;
        }
    return false;
}

const char* Mp4VorbisName(const std::string& item) {
    // Literals are split after \xa9 where the next letter is a hex digit, as in "\xa9" "ART";
    // unsplit, the letter would become part of the escape. "\xa9nam" needs no split because n is
    // not a hex digit.
    static const std::pair<const char*, const char*> names[] = {
        {"\xa9nam", "TITLE"}, {"\xa9" "ART", "ARTIST"}, {"aART", "ALBUMARTIST"}, {"\xa9" "alb", "ALBUM"},
        {"\xa9" "day", "DATE"}, {"\xa9gen", "GENRE"}, {"\xa9" "cmt", "COMMENT"}, {"\xa9wrt", "COMPOSER"},
        {"\xa9grp", "GROUPING"}, {"\xa9lyr", "LYRICS"}, {"cprt", "COPYRIGHT"}, {"\xa9too", "ENCODER"},
        {"soar", "ARTISTSORT"}, {"sonm", "TITLESORT"}, {"soal", "ALBUMSORT"}, {"soaa", "ALBUMARTISTSORT"},
        {"soco", "COMPOSERSORT"}, {"desc", "DESCRIPTION"}, {"\xa9pub", "ORGANIZATION"},
    };
    for (const auto& [from, to] : names)
        if (item == from) return to;
    return nullptr;
}

// The items of an MP4 file's moov/udta/meta/ilst box: each `data` box of an
// item a value of its own, cover art as pictures.
bool ReadMp4Tags(HeaderReader& reader, int64_t fileSize, Tags& tags) {
    Mp4Box moov, udta, meta, ilst;
    // Each search runs within the box found before it, so the order is fixed. The contents of
    // `meta` start with four bytes of version and flags, hence the 4 added before looking for
    // `ilst`.
    if (!FindMp4Box(reader, 0, fileSize, "moov", moov) || !FindMp4Box(reader, moov.body, moov.end, "udta", udta) ||
        !FindMp4Box(reader, udta.body, udta.end, "meta", meta) ||
        !FindMp4Box(reader, meta.body + 4, meta.end, "ilst", ilst))
        return false;
    Mp4Box item;
    for (int64_t at = ilst.body; at < ilst.end && ReadMp4Box(reader, at, ilst.end, item); at = item.end) {
        std::string name;
        if (item.type == "----") {
            // A free-form item names itself in a `name` box.
            Mp4Box n;
            std::string text;
            // The text in a `name` box also follows four bytes of version and flags, so the box
            // must hold more than 4 bytes to name anything.
            if (FindMp4Box(reader, item.body, item.end, "name", n) && n.end - n.body > 4 &&
                n.end - n.body < 4096 && reader.Read(n.body + 4, size_t(n.end - n.body - 4), text))
                name = Upper(text);
        } else if (const char* vorbis = Mp4VorbisName(item.type)) {
            name = vorbis;
        }
        const bool cover = item.type == "covr";
        const bool numberPair = item.type == "trkn" || item.type == "disk";
        if (item.type == "trkn") name = "TRACKNUMBER";
        if (item.type == "disk") name = "DISCNUMBER";
        // An item without a known name is skipped, except for cover art, which is stored as a
        // picture and needs none.
        if (name.empty() && !cover) continue;
        Mp4Box data;
        for (int64_t d = item.body; d < item.end && ReadMp4Box(reader, d, item.end, data); d = data.end) {
            // A `data` box starts with four bytes of type and four of locale, so fewer than 8
            // bytes cannot be parsed. Boxes beyond 64 MiB are passed over without being read.
            if (data.type != "data" || data.end - data.body < 8 || data.end - data.body > (int64_t(1) << 26)) continue;
            std::string payload;
            if (!reader.Read(data.body, size_t(data.end - data.body), payload)) return false;
            // The low 24 bits give the kind of value: 1 is UTF-8 text, 14 PNG and 27 BMP. Cover
            // art of any other kind is taken to be JPEG.
            const uint32_t kind = Be32(payload, 0) & 0xFFFFFF;
            payload.erase(0, 8);  // type and locale
            if (cover) {
                Picture p;
                p.mime = kind == 14 ? "image/png" : kind == 27 ? "image/bmp" : "image/jpeg";
                p.data = std::move(payload);
                tags.pictures.push_back(std::move(p));
            } else if (numberPair) {
                // Number and total are big-endian 16-bit values at offsets 2 and 4: 00 00 00 03 00
                // 0C becomes "3/12". With a total of 0 it is just "3", and with a number of 0 no
                // tag is added.
                if (payload.size() < 6) continue;
                const int number = uint8_t(payload[2]) << 8 | uint8_t(payload[3]);
                const int total = uint8_t(payload[4]) << 8 | uint8_t(payload[5]);
                if (number > 0)
                    tags.fields.emplace_back(name, total > 0 ? std::to_string(number) + "/" + std::to_string(total)
                                                             : std::to_string(number));
            } else if (kind == 1 && !payload.empty()) {
                tags.fields.emplace_back(name, payload);
            }
        }
    }
    // True even when the list held nothing usable, which is why TagsFromFormat also checks that
    // the tags are not empty.
    return true;
}

// FLAC needs both byte orders: the comment block counts in little-endian, while picture blocks are
// big-endian. 258 is written as 02 01 00 00 here and as 00 00 01 02 by PutBe32.
void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void PutBe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(uint8_t(v >> (8 * i)));
}

// pread takes its own offset and leaves the descriptor's position alone. An early end of file
// returns false without setting errno, so callers report a fixed text instead of strerror.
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
constexpr int kFlacBlockPicture = 6;
// The largest length that fits the 24-bit field of a block header.
constexpr size_t kFlacMaxBlock = (1u << 24) - 1;

// ReplayGain and R128 values were measured on the input and would be wrong for audio whose level
// has changed. Names are compared in capitals.
bool IsInputLevelTag(const std::string& name) {
    return name.rfind("REPLAYGAIN_", 0) == 0 || name.rfind("R128_", 0) == 0 || name == "ENCODER" ||
           name == "ENCODER_OPTIONS" || name == "ENCODERSETTINGS";
}

}  // namespace

// Returns every value of a repeated name in stored order; the comparison is case-sensitive.
std::vector<std::string> Tags::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : fields)
        if (n == name) values.push_back(v);
    return values;
}

Tags TagsFromFormat(const AVFormatContext* format, int streamIndex) {
    Tags tags;
    // Stays null for an index outside the format's streams; the Ogg reader and the stream's own
    // dictionary are then left out.
    const AVDictionary* stream =
        streamIndex >= 0 && unsigned(streamIndex) < format->nb_streams ? format->streams[streamIndex]->metadata : nullptr;
    const std::string demuxer = format->iformat && format->iformat->name ? format->iformat->name : "";
    // Lives until the function returns, so each exit puts the demuxer back where it was, whichever
    // reader moved it.
    HeaderReader reader(format->pb);
    // FFmpeg joins the values of a Vorbis comment (FLAC, Ogg) with ";" and
    // keeps only the first of an ID3v2 frame or an MP4 item: those are read
    // from the file itself.
    if (demuxer == "flac" && reader.ok() && ReadFlacTags(reader, tags)) return tags;
    // A reader that gave up halfway may have added entries; without this reset they would appear
    // twice or mix with those of the next source.
    tags = {};
    if (demuxer == "mp3" && reader.ok() && ReadId3v2TextTags(reader, tags)) {
        AddAttachedPictures(tags, format);
        return tags;
    }
    tags = {};
    // avio_size is negative when the size is unknown; the page loop then never starts and the
    // FFmpeg fallback takes over.
    if (demuxer == "ogg" && reader.ok() && stream && ReadOggTags(reader, avio_size(format->pb), streamIndex, tags)) {
        AddAttachedPictures(tags, format);
        return tags;
    }
    tags = {};
    // FFmpeg keeps only the first value of an MP4 item.
    if (demuxer.find("mp4") != std::string::npos && reader.ok() &&
        ReadMp4Tags(reader, avio_size(format->pb), tags) && !tags.empty())
        return tags;
    tags = {};
    // The format's dictionary goes first and without a check, so its values win over those of the
    // stream.
    AddDictionary(tags, format->metadata, false);
    if (stream) AddDictionary(tags, stream, true);
    AddAttachedPictures(tags, format);
    return tags;
}

Tags TagsForOutput(const Tags& input, const TrackLoudness& loudness) {
    Tags out;
    // The input's level tags are dropped even when no new loudness was measured, so the output
    // then has none.
    for (const auto& [name, value] : input.fields)
        if (!IsInputLevelTag(name)) out.fields.emplace_back(name, value);
    out.pictures = input.pictures;
    // A silent track can have an integrated loudness of minus infinity, from which no gain can be
    // formed.
    if (loudness.measured && std::isfinite(loudness.integratedLufs)) {
        // ReplayGain 2.0: the gain that brings the track to -18 LUFS.
        char gain[32], peak[32];
        // A track at -9.5 LUFS gets -18.0 + 9.5 = "8.50 dB" with a minus sign: it is louder than
        // the reference and must come down.
        std::snprintf(gain, sizeof gain, "%.2f dB", -18.0 - loudness.integratedLufs);
        std::snprintf(peak, sizeof peak, "%.6f", loudness.peak);
        out.fields.emplace_back("REPLAYGAIN_TRACK_GAIN", gain);
        out.fields.emplace_back("REPLAYGAIN_TRACK_PEAK", peak);
    }
    return out;
}

// Names outside this table and pictures are not written by this route.
void SetSndfileTags(SNDFILE* file, const Tags& tags) {
    static const std::pair<const char*, int> strings[] = {
        {"TITLE", SF_STR_TITLE}, {"ARTIST", SF_STR_ARTIST}, {"ALBUM", SF_STR_ALBUM},
        {"TRACKNUMBER", SF_STR_TRACKNUMBER}, {"DATE", SF_STR_DATE}, {"GENRE", SF_STR_GENRE},
        {"COMMENT", SF_STR_COMMENT}, {"COPYRIGHT", SF_STR_COPYRIGHT}};
    for (const auto& [name, id] : strings) {
        std::string joined;
        // libsndfile takes one string per type, so several values are joined: two artists become
        // "A; B".
        for (const std::string& v : tags.Values(name)) joined += (joined.empty() ? "" : "; ") + v;
        if (!joined.empty()) sf_set_string(file, id, joined.c_str());
    }
}

// Returns an empty string on success and otherwise the reason. The source is read by explicit
// offset, while the destination is written from its current position onwards.
std::string CopyFlacWithTags(int srcFd, int dstFd, const Tags& tags) {
    // The comment block: vendor string, count, then NAME=value entries.
    std::vector<uint8_t> comment;
    const char vendor[] = "sheen";
    PutLe32(comment, sizeof vendor - 1);
    comment.insert(comment.end(), vendor, vendor + sizeof vendor - 1);
    // The extra 4 stands for the count field, which is written after the entries have been chosen,
    // because it must match those that fit.
    size_t total = comment.size() + 4;
    std::vector<std::string> kept;
    for (const auto& [name, value] : tags.fields) {
        const std::string e = name + "=" + value;
        // An entry that does not fit is left out alone; later, shorter ones can still be kept.
        if (total + 4 + e.size() > kFlacMaxBlock) continue;  // a block holds at most 16 MiB
        total += 4 + e.size();
        kept.push_back(e);
    }
    PutLe32(comment, uint32_t(kept.size()));
    for (auto& e : kept) {
        PutLe32(comment, uint32_t(e.size()));
        comment.insert(comment.end(), e.begin(), e.end());
    }
    // The field order mirrors what ReadFlacTags parses: type, MIME type, description, four
    // dimensions, then the data. A picture too large for one block is dropped.
    std::vector<std::vector<uint8_t>> pictures;
    for (const Picture& p : tags.pictures) {
        std::vector<uint8_t> b;
        PutBe32(b, uint32_t(p.type));
        PutBe32(b, uint32_t(p.mime.size()));
        b.insert(b.end(), p.mime.begin(), p.mime.end());
        PutBe32(b, uint32_t(p.description.size()));
        b.insert(b.end(), p.description.begin(), p.description.end());
        for (int v : {p.width, p.height, p.depth, p.colors}) PutBe32(b, uint32_t(v));
        PutBe32(b, uint32_t(p.data.size()));
        b.insert(b.end(), p.data.begin(), p.data.end());
        if (b.size() <= kFlacMaxBlock) pictures.push_back(std::move(b));
    }

    uint8_t magic[4];
    // Unlike ReadFlacTags, this expects the marker at offset 0, without an ID3v2 tag in front.
    if (!ReadExact(srcFd, 0, magic, 4) || std::memcmp(magic, "fLaC", 4) != 0) return "not a FLAC stream";
    std::vector<uint8_t> head(magic, magic + 4);
    off_t at = 4;
    for (bool last = false; !last;) {
        uint8_t h[4];
        if (!ReadExact(srcFd, at, h, 4)) return "truncated FLAC metadata";
        last = (h[0] & 0x80) != 0;
        const int type = h[0] & 0x7F;
        const size_t length = size_t(h[1]) << 16 | size_t(h[2]) << 8 | h[3];
        if (type != kFlacBlockVorbisComment && type != kFlacBlockPicture) {
            std::vector<uint8_t> block(4 + length);
            if (!ReadExact(srcFd, at, block.data(), block.size())) return "truncated FLAC metadata";
            // The new comment block comes after the kept ones, so none of them may still claim to
            // be the last; a decoder would take what follows for audio.
            block[0] &= 0x7F;
            head.insert(head.end(), block.begin(), block.end());
        }
        // Passes over kept and dropped blocks alike, so after the loop `at` is the first byte of
        // audio.
        at += off_t(4 + length);
    }
    // The length is cut to 24 bits, so the body must not exceed kFlacMaxBlock; the size checks
    // above ensure that.
    auto putBlock = [&](int type, const std::vector<uint8_t>& body, bool last) {
        head.push_back(uint8_t((last ? 0x80 : 0) | type));
        head.push_back(uint8_t(body.size() >> 16));
        head.push_back(uint8_t(body.size() >> 8));
        head.push_back(uint8_t(body.size()));
        head.insert(head.end(), body.begin(), body.end());
    };
    // Exactly one block carries the last flag: the comment block when there are no pictures,
    // otherwise the final picture. STREAMINFO stays first because the kept blocks are already in
    // `head`.
    putBlock(kFlacBlockVorbisComment, comment, pictures.empty());
    for (size_t i = 0; i < pictures.size(); ++i) putBlock(kFlacBlockPicture, pictures[i], i + 1 == pictures.size());
    if (!WriteAll(dstFd, head.data(), head.size())) return std::strerror(errno);

    // The audio frames follow unchanged: copied by the kernel where it can,
    // without passing through this process.
    for (;;) {
        // Passing an offset leaves the source's position alone, while the null destination offset
        // uses and advances the position that WriteAll has just moved, so the audio lands right
        // behind the metadata.
        loff_t from = at;
        ssize_t n = copy_file_range(srcFd, &from, dstFd, nullptr, size_t(1) << 30, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the end, or no kernel copy here: the loop below finishes
        at += n;
    }
    // Goes on from `at`, so it can finish a kernel copy that stopped partway. After a complete one
    // the first pread returns 0 and nothing is written twice.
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
