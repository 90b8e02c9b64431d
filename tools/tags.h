#pragma once

#include <sndfile.h>

#include <string>
#include <utility>
#include <vector>

struct AVFormatContext;

namespace sheen_cli {

// An embedded picture (cover art), as FLAC stores one.
struct Picture {
    int type = 3;            // ID3v2/FLAC picture type; 3 is the front cover
    std::string mime;        // "image/jpeg", "image/png", ...
    std::string description;
    std::string data;        // the image file's bytes
    int width = 0, height = 0, depth = 0, colors = 0;  // 0 where unknown
};

// Every descriptive tag of a file: text tags under Vorbis comment names (upper
// case: TITLE, ARTIST, ALBUMARTIST, TRACKNUMBER, ...), in the input's order,
// a tag with several values as several entries; and the embedded pictures.
struct Tags {
    std::vector<std::pair<std::string, std::string>> fields;
    std::vector<Picture> pictures;

    bool empty() const { return fields.empty() && pictures.empty(); }
    std::vector<std::string> Values(const std::string& name) const;
};

// Tags of the container and of stream `streamIndex` (-1: none), the
// container's taking precedence, and the pictures the file embeds. Where
// FFmpeg's dictionaries would merge or drop values (Vorbis comments of FLAC,
// ID3v2 text frames of MP3), the tags are read from the file's own header
// through its I/O context, which is left where it was.
Tags TagsFromFormat(const AVFormatContext* format, int streamIndex);

// Loudness of the output as written, for its ReplayGain 2.0 tags.
struct TrackLoudness {
    bool measured = false;
    double integratedLufs = 0;  // EBU R128 integrated loudness
    double peak = 0;            // largest sample magnitude, full scale 1
};

// The tags an output gets: the input's, less those that described the
// input's own encoding and level (ReplayGain values, the encoder's name), plus
// ReplayGain 2.0 track tags measured on the output when there are any.
Tags TagsForOutput(const Tags& input, const TrackLoudness& loudness);

// Sets the tags libsndfile can store in `file` (several values of one tag
// joined by "; "; formats that hold no strings, or not every one, silently
// drop the rest). Call before writing.
void SetSndfileTags(SNDFILE* file, const Tags& tags);

// Copies the FLAC stream in srcFd (from offset 0) to dstFd with a Vorbis
// comment block holding `tags` and a PICTURE block for each of its pictures,
// in place of any such blocks it had. Returns an error text, empty on success.
std::string CopyFlacWithTags(int srcFd, int dstFd, const Tags& tags);

}  // namespace sheen_cli
