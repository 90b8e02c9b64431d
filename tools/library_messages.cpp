/*
 * Collects what the decoding libraries print into one mutex-guarded list, so that it can be shown
 * with a file name. FFmpeg's lines arrive through a log callback, and text written to standard
 * error lands in a memory file while a StderrGathered lives; both end in Add. The captured text
 * joins the list only when that object is destroyed, so ReportLibraryMessages belongs after it:
 * called earlier, it would miss those lines and its own output would be captured.
 */
#include "library_messages.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <sys/mman.h>
#include <unistd.h>

namespace sheen_cli {
namespace {

std::mutex g_mutex;
std::vector<std::string> g_messages;
size_t g_dropped = 0;
constexpr size_t kKept = 64;  // a damaged file may give one message per packet

// Only neighbouring repeats merge: A, A, B, A is kept as A, B, A. Once kKept lines are held,
// further ones are just counted.
void Add(std::string line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_messages.empty() && g_messages.back() == line) return;
    if (g_messages.size() < kKept) g_messages.push_back(std::move(line));
    else ++g_dropped;
}

void OnFfmpegLog(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    // FFmpeg names the component that spoke ("mp3float"): keep it, it helps.
    std::string line = text;
    // An FFmpeg context starts with a pointer to its AVClass, hence the double pointer; avcl may
    // be null.
    if (AVClass* cls = avcl ? *static_cast<AVClass**>(avcl) : nullptr; cls && cls->item_name)
        line = std::string(cls->item_name(avcl)) + ": " + line;
    Add(std::move(line));
}

}  // namespace

void GatherFfmpegMessages() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_ERROR);
        av_log_set_callback(OnFfmpegLog);
    });
}

std::vector<std::string> TakeLibraryMessages() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::string> taken;
    taken.swap(g_messages);
    if (g_dropped) taken.push_back("... and " + std::to_string(g_dropped) + " more");
    g_dropped = 0;
    return taken;
}

StderrGathered::StderrGathered() {
    // Text buffered earlier must still reach the real standard error, not the capture.
    std::fflush(stderr);
    capture_ = memfd_create("sheen-library-messages", MFD_CLOEXEC);
    saved_ = capture_ >= 0 ? dup(STDERR_FILENO) : -1;
    if (saved_ < 0 || dup2(capture_, STDERR_FILENO) < 0) {
        if (saved_ >= 0) close(saved_);
        if (capture_ >= 0) close(capture_);
        // With both at -1 the destructor does nothing and standard error stays as it was.
        saved_ = capture_ = -1;
    }
}

StderrGathered::~StderrGathered() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    std::string text;
    char buf[4096];
    // Descriptor 2 shared this file's offset, which the writes left at the end, so pread starts
    // from 0 explicitly.
    for (off_t at = 0;;) {
        const ssize_t n = pread(capture_, buf, sizeof buf, at);
        if (n <= 0) break;
        text.append(buf, size_t(n));
        at += n;
    }
    close(capture_);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        Add(text.substr(start, end - start));
        start = end + 1;
    }
}

void ReportLibraryMessages(const std::string& file) {
    for (const std::string& line : TakeLibraryMessages())
        std::fprintf(stderr, "sheen: %s: warning: decoder: %s\n", file.c_str(), line.c_str());
}

}  // namespace sheen_cli
