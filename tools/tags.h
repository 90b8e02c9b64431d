#pragma once

#include <sndfile.h>

#include <string>

struct AVFormatContext;

namespace sheen_cli {

// The descriptive tags a music library keeps; empty strings are absent tags.
struct Tags {
    std::string title, artist, album, albumArtist, track, disc, date, genre, comment;
    bool empty() const;
};

// Tags of the container and of stream `streamIndex` (-1: none), the
// container's taking precedence.
Tags TagsFromFormat(const AVFormatContext* format, int streamIndex);

// Reads the tags of a file with FFmpeg's demuxers; no tags when it cannot.
Tags ReadFileTags(const std::string& path);

// Sets the tags libsndfile can store in `file` (the formats that hold no
// strings, or not every one, silently drop the rest). Call before writing.
void SetSndfileTags(SNDFILE* file, const Tags& tags);

// Copies the FLAC stream in srcFd (from offset 0) to dstFd with a Vorbis
// comment block holding `tags` in place of any comment block it had.
// Returns an error text, empty on success.
std::string CopyFlacWithComments(int srcFd, int dstFd, const Tags& tags);

// Opens `path` with FFmpeg for reading local files only: the name is never
// taken as a URL, and no demuxer may open other files or protocols.
// "-" opens standard input. Returns an FFmpeg error code (0 on success).
int OpenLocalInput(const std::string& path, AVFormatContext** format);

}  // namespace sheen_cli
