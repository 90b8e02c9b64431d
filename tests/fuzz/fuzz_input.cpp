// libFuzzer entry for the program's input layer: every input is a file, opened
// from memory through the same code that opens a file for `sheen enhance` and
// for a batch's probe (libsndfile, or FFmpeg's demuxers and decoders, and the
// tag reader), then decoded to the end in one of the effect's formats.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio_input.h"
#include "cli_error.h"

namespace {

constexpr int64_t kBlockFrames = 4096;
// A tiny file may claim hours of audio; this much of it is enough to decode.
constexpr int64_t kMaxFrames = int64_t(1) << 20;

// The short run discards the decoders' chatter on standard error
// (-close_fd_mask=2); this harness's own reports go to a copy of it taken
// before libFuzzer does so.
FILE* g_report = stderr;

[[noreturn]] void Fail(const char* what, long long value) {
    std::fprintf(g_report, "input fuzz: %s (%lld)\n", what, value);
    std::fflush(g_report);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const int fd = dup(STDERR_FILENO); fd >= 0) {
        if (FILE* copy = fdopen(fd, "w")) g_report = copy;
        else close(fd);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The path's format follows from the input itself, so that a crash
    // reproduces from its file alone.
    static const int kBits[] = {16, 24, 32};
    const int bits = kBits[size % 3];
    try {
        std::unique_ptr<sheen_cli::AudioInput> input = sheen_cli::AudioInput::OpenMemory(data, size);
        double seconds = 0;
        std::string reason;
        if (!sheen_cli::ProbeOpened(*input, seconds, reason)) return 0;
        if (!(seconds >= 0)) Fail("negative length", static_cast<long long>(seconds));
        // The tags were read while opening; every one is a whole string.
        const sheen_cli::Tags& tags = input->tags();
        for (const auto& [name, value] : tags.fields)
            if (std::strlen(name.c_str()) > name.size() || std::strlen(value.c_str()) > value.size())
                Fail("tag longer than its string", 0);
        for (const sheen_cli::Picture& picture : tags.pictures)
            if (std::strlen(picture.mime.c_str()) > picture.mime.size()) Fail("picture type longer than its string", 0);
        // What the program refuses next, before it reads any frame.
        if (input->info().rate <= 0) return 0;
        input->SetPathBits(bits);
        if (input->Empty()) return 0;
        const size_t frameBytes = size_t(2 * bits / 8);
        // Exactly sized, so that a write past the block is caught.
        std::vector<uint8_t> block(size_t(kBlockFrames) * frameBytes);
        for (int64_t total = 0; total < kMaxFrames;) {
            const int64_t got = input->Read(block.data(), kBlockFrames);
            if (got < 0 || got > kBlockFrames) Fail("Read returned a count outside the block", got);
            total += got;
            if (got < kBlockFrames) break;
        }
    } catch (const sheen_cli::CliError&) {
        // A refused file: the program reports it and goes on with the next.
    }
    return 0;
}
