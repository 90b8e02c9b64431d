// End-to-end tests of `sheen`: the program is run as a child process and its
// files are read back with libsndfile.
#include <sheen/effect.h>

#include "common/test_signals.h"

#include "file_contents.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <ebur128.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn so that the
// child sees the same environment as the test.
extern char** environ;

namespace fs = std::filesystem;

namespace {

using cli_test::ReadText;
using cli_test::TreeContents;

// The effect's delay in sample frames. The tool removes it by default and leaves it in with
// --keep-latency; ReferenceOutput allows for it by feeding that many extra frames of zeros and
// dropping as many at the front.
constexpr int kLatency = 1536;

// A status of -1 means the program could not be started. Otherwise it is the exit code, or 128
// plus the signal number if a signal ended the child, so a segmentation fault (signal 11) shows as
// 139.
struct RunResult {
    int status = -1;
    std::string err;
};

class CliTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this must be a writable array
        // and not a string literal.
        char templ[] = "/tmp/sheen-cli-test-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = templ;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Only builds the name and creates nothing. The result converts implicitly to std::string,
    // which lets calls stand directly in argument lists.
    fs::path P(const std::string& name) const { return dir_ / name; }

    // Runs the program with argv (no shell); stderr goes to a file of its own,
    // stdin and stdout to the files named (default /dev/null).
    RunResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null",
                  const std::string& stdoutPath = "/dev/null") {
        fs::path errPath = dir_.parent_path() / (dir_.filename().string() + ".stderr");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 0, stdinPath.c_str(), O_RDONLY, 0);
        if (passFd_ >= 0) posix_spawn_file_actions_adddup2(&fa, passFd_, 3);
        std::vector<std::string> all = wrapper_;
        all.push_back(program_);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid;
        RunResult r;
        // A file size limit is inherited by the child; with SIGXFSZ ignored
        // (also inherited) a write beyond it fails with EFBIG.
        rlimit oldLimit{};
        void (*oldHandler)(int) = SIG_DFL;
        if (fileSizeLimit_ != RLIM_INFINITY) {
            getrlimit(RLIMIT_FSIZE, &oldLimit);
            rlimit limit = oldLimit;
            limit.rlim_cur = fileSizeLimit_;
            oldHandler = signal(SIGXFSZ, SIG_IGN);
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        int rc = posix_spawn(&pid, all[0].c_str(), &fa, nullptr, argv.data(), environ);
        if (fileSizeLimit_ != RLIM_INFINITY) {
            setrlimit(RLIMIT_FSIZE, &oldLimit);
            signal(SIGXFSZ, oldHandler);
        }
        posix_spawn_file_actions_destroy(&fa);
        // The child has its copy: without ours, a writer sees the child go.
        if (passFd_ >= 0) close(passFd_);
        passFd_ = -1;
        EXPECT_EQ(rc, 0);
        if (rc != 0) return r;
        // A run that hangs (on a FIFO nobody writes, say) is stopped and fails.
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        pid_t done;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
            usleep(1000);
        if (done == 0) {
            ADD_FAILURE() << "the program did not end within 90 s; stopped";
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = ReadText(errPath);
        fs::remove(errPath);
        return r;
    }

    // Collects the full paths of all files and directories below the test directory. The set sorts
    // them, so two listings compare equal whatever order the file system returns. Only names are
    // compared: a file with changed contents goes unnoticed and needs a check of its own.
    std::set<std::string> Listing() const {
        std::set<std::string> names;
        for (auto& e : fs::recursive_directory_iterator(dir_)) names.insert(e.path().string());
        return names;
    }

    // Starts the program without waiting for it; stderr goes to `errPath`.
    pid_t Start(const std::vector<std::string>& args, const fs::path& errPath) {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        std::vector<std::string> all = {SHEEN_CLI_PATH};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, SHEEN_CLI_PATH, &fa, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        return pid;
    }

    fs::path dir_;
    rlim_t fileSizeLimit_ = RLIM_INFINITY;  // bytes any file of the child may grow to
    std::vector<std::string> wrapper_;      // a program that runs sheen (e.g. as another user)
    std::string program_ = SHEEN_CLI_PATH;  // the sheen that Run() starts
    int passFd_ = -1;  // handed to the next Run's child as its descriptor 3, then closed
};

// Waits at most `seconds` for child `pid`; false (and the child killed and
// reaped) when it did not end in time.
bool WaitBounded(pid_t pid, int& status, double seconds) {
    for (int i = 0; i < int(seconds * 100); ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    std::vector<pid_t> children;
    for (long c; f >> c;) children.push_back(pid_t(c));
    return children;
}

bool Alive(pid_t pid) {
    // A zombie is not alive: it writes nothing any more.
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(f, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// True when process `pid` holds an open file in directory `dir` (its output,
// named or not).
bool WritesInto(pid_t pid, const fs::path& dir) {
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        std::error_code lec;
        const std::string target = fs::read_symlink(e.path(), lec).string();
        if (!lec && target.rfind(dir.string() + "/", 0) == 0) return true;
    }
    return false;
}

// Stereo noise, cheap to make in quantity, at about -12 dBFS.
std::vector<float> Noise(int frames, uint32_t seed) {
    std::vector<float> x(size_t(frames) * 2);
    for (auto& v : x) v = float(((sheen_test::LcgNext(seed) >> 8) * (2.0 / 16777216.0) - 1.0) * 0.25);
    return x;
}

// Deterministic test material: harmonic tones plus a little noise, band-limited
// to `partialsBelowHz`, at about -8 dBFS.
std::vector<float> Signal(int frames, int channels, int rate, double partialsBelowHz, uint32_t seed) {
    std::vector<float> x(size_t(frames) * channels);
    // Works on a copy of the seed, so equal arguments give equal samples in any test and in any
    // order.
    uint32_t s = seed;
    for (int n = 0; n < frames; ++n) {
        double t = double(n) / rate;
        for (int c = 0; c < channels; ++c) {
            double v = 0;
            // Channel c has its fundamental at 220 * (c + 1) Hz. With a limit of 8000 Hz the first
            // channel gets 36 partials and the second 18, both ending at 7920 Hz. The amplitude
            // falls as 1/k, and the phase offset k keeps the partials from all starting at zero
            // together.
            for (int k = 1; 220.0 * (c + 1) * k < partialsBelowHz; ++k)
                v += std::sin(2 * M_PI * 220.0 * (c + 1) * k * t + k) / k;
            // The scaling maps a 24-bit value from 0 to 16777215 onto -1 up to just below 1. The
            // generator state s advances once per sample of each channel, so the channels get
            // different noise.
            v = 0.2 * v + 0.02 * ((sheen_test::LcgNext(s) >> 8) * (2.0 / 16777216.0) - 1.0);
            x[size_t(n) * channels + c] = float(0.4 * v);
        }
    }
    return x;
}

// Takes interleaved samples in the range of +-1 and lets libsndfile convert them to the sample
// type in the format. A failed ASSERT leaves only this function; the calling test is marked as
// failed but carries on.
void WriteAudio(const fs::path& p, int format, int channels, int rate, const std::vector<float>& samples) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    // libsndfile counts frames, not single values: 10000 values in two channels are 5000 frames.
    sf_count_t frames = sf_count_t(samples.size() / channels);
    ASSERT_EQ(sf_writef_float(f, samples.data(), frames), frames);
    // Closing writes out what is still buffered and completes the header, so its result is checked
    // as well.
    ASSERT_EQ(sf_close(f), 0);
}

struct Audio {
    SF_INFO info{};
    // Exact sample values: top-aligned integers for PCM, float bits otherwise.
    std::vector<int32_t> raw;
    std::vector<float> value;  // normalised to +-1
};

// Fills both views of the samples, one for exact comparison and one for levels. If the file cannot
// be opened, the test is marked as failed and the result holds no samples.
Audio ReadAudio(const fs::path& p) {
    Audio a;
    SNDFILE* f = sf_open(p.c_str(), SFM_READ, &a.info);
    EXPECT_NE(f, nullptr) << p << ": " << sf_strerror(nullptr);
    if (!f) return a;
    size_t count = size_t(a.info.frames) * a.info.channels;
    a.raw.resize(count);
    a.value.resize(count);
    int sub = a.info.format & SF_FORMAT_SUBMASK;
    if (sub == SF_FORMAT_FLOAT) {
        sf_readf_float(f, a.value.data(), a.info.frames);
        // Comparing the bits as integers is stricter than comparing floats: it tells -0 from +0,
        // and a NaN equals itself.
        for (size_t i = 0; i < count; ++i) a.raw[i] = std::bit_cast<int32_t>(a.value[i]);
    } else {
        // libsndfile scales integers to the full 32 bits, so a 16-bit sample of 1 arrives as
        // 65536. Files of different bit depths can thus be compared on one scale.
        sf_readf_int(f, a.raw.data(), a.info.frames);
        // Divides by 2^31, so INT32_MIN becomes exactly -1.0 while the largest positive sample
        // stays at or just below 1.
        for (size_t i = 0; i < count; ++i) a.value[i] = float(a.raw[i] / 2147483648.0);
    }
    sf_close(f);
    return a;
}

std::string Bytes(const fs::path& p) { return ReadText(p); }

const char* ExtensionFor(int format) {
    // The mask removes the sample type, so only the container decides: WAV with 16-bit PCM and WAV
    // with float both give ".wav".
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_FLAC: return ".flac";
    case SF_FORMAT_AIFF: return ".aiff";
    default: return ".wav";
    }
}

// ---------------------------------------------------------------------------

TEST_F(CliTest, HelpAndVersion) {
    RunResult help = Run({"--help"}, "/dev/null", P("help.txt").string());
    EXPECT_EQ(help.status, 0);
    // --help after a command prints the same help.
    for (const char* command : {"enhance", "spectrum"}) {
        SCOPED_TRACE(command);
        RunResult r = Run({command, "--help"}, "/dev/null", P("command-help.txt").string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadText(P("command-help.txt")), ReadText(P("help.txt")));
    }
    RunResult version = Run({"--version"});
    EXPECT_EQ(version.status, 0);
    // Both print to stdout; run again capturing it.
    std::string out = P("v.txt");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    char prog[] = SHEEN_CLI_PATH, arg[] = "--version";
    char* argv[] = {prog, arg, nullptr};
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, prog, &fa, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(ReadText(out), std::string("sheen ") + SHEEN_EXPECTED_VERSION + "\n");
}

// Each format keeps its rate, channel count, length and sample format; the
// bypass path reproduces the input bit for bit.
TEST_F(CliTest, RoundTripKeepsFormatAndBypassIsExact) {
    struct Case {
        const char* name;
        int inFormat;
        int rate;
        const char* outExt;
        std::vector<std::string> extra;
        // The sample type expected in OUT, without the container bits. It differs from the input's
        // type when --format or the output container forces another one.
        int expectedOutSub;
        // False where the sample type changes on the way, because the exact integers or float bits
        // of the input cannot be expected back there.
        bool bypassExact;
    };
    const Case cases[] = {
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, ".wav", {}, SF_FORMAT_PCM_16, true},
        {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 44100, ".wav", {}, SF_FORMAT_PCM_24, true},
        {"wavfloat", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, ".wav", {}, SF_FORMAT_FLOAT, true},
        {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, ".flac", {}, SF_FORMAT_PCM_16, true},
        {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 96000, ".flac", {}, SF_FORMAT_PCM_24, true},
        {"aiff24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 48000, ".aiff", {}, SF_FORMAT_PCM_24, true},
        {"planar16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, ".wav", {"--layout", "planar"}, SF_FORMAT_PCM_16, true},
        // FLAC holds no float samples: the best integer format is used.
        {"float_to_flac", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, ".flac", {}, SF_FORMAT_PCM_24, false},
        {"override_float", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, ".wav", {"--format", "float"}, SF_FORMAT_FLOAT, false},
        {"override_pcm16", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 48000, ".flac", {"--format", "pcm16"}, SF_FORMAT_PCM_16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = 5000;
        fs::path in = P(std::string(c.name) + "_in" + ExtensionFor(c.inFormat));
        WriteAudio(in, c.inFormat, 2, c.rate, Signal(frames, 2, c.rate, 8000, 7));
        // Both runs read the same input file, so they differ only in the --bypass option.
        for (bool bypass : {false, true}) {
            fs::path out = P(std::string(c.name) + (bypass ? "_by" : "_fx") + c.outExt);
            std::vector<std::string> args = {"enhance", "--quiet"};
            args.insert(args.end(), c.extra.begin(), c.extra.end());
            if (bypass) args.push_back("--bypass");
            args.insert(args.end(), {in.string(), out.string()});
            RunResult r = Run(args);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");  // --quiet
            Audio a = ReadAudio(in), b = ReadAudio(out);
            EXPECT_EQ(b.info.samplerate, c.rate);
            EXPECT_EQ(b.info.channels, 2);
            // The effect's delay must neither lengthen nor shorten the file.
            EXPECT_EQ(b.info.frames, frames);
            EXPECT_EQ(b.info.format & SF_FORMAT_SUBMASK, c.expectedOutSub);
            // This works across containers because ReadAudio brings all integer formats to the
            // same top-aligned scale.
            if (bypass && c.bypassExact) EXPECT_EQ(a.raw, b.raw);
            if (!bypass) {
                // The processed samples have no reference here, so only their level is checked;
                // OutputEqualsLibraryDrivenDirectly compares them exactly.
                float peak = 0;
                for (float v : b.value) peak = std::max(peak, std::abs(v));
                EXPECT_GT(peak, 0.01f) << "processed output is silent";
            }
        }
    }
}

TEST_F(CliTest, SummaryLineReportsDurationSpeedAndPeak) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4800, 2, 48000, 8000, 1));
    RunResult r = Run({"enhance", "--bypass", P("in.wav"), P("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    // 4800 frames at 48000 Hz last 0.1 s.
    EXPECT_NE(r.err.find("0.10 s"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("real time"), std::string::npos) << r.err;
    // The peak is taken from the file as read back, so the rounding to 16 bits is included. The
    // run uses --bypass, so the same peak must appear in OUT.
    Audio a = ReadAudio(P("in.wav"));
    float peak = 0;
    for (float v : a.value) peak = std::max(peak, std::abs(v));
    char expected[64];
    // Full scale is 0 dB. A peak of 0.5, for example, gives 20 * log10(0.5) = -6.02 and is printed
    // as "peak -6.0 dBFS".
    std::snprintf(expected, sizeof expected, "peak %.1f dBFS", 20 * std::log10(peak));
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// The summary's peak is the largest magnitude written, wherever in a write
// it falls, in every format, to a file or to standard output; NaN samples
// carry no level. Bypass keeps the input's samples; elsewhere the signal
// stays at -20 dBFS, so a missed peak shows.
TEST_F(CliTest, SummaryPeakIsTheLargestSampleWritten) {
    // Several positions in the table are derived from this length, such as the very last stereo
    // sample at index 2 * 3000 - 1 = 5999.
    constexpr int kFrames = 3000;
    struct Case {
        const char* name;
        int format;
        int channels;
        // Counts interleaved values, not frames: 2 * 777 + 1 is the right channel of frame 777.
        size_t at;      // index of the loudest sample
        int32_t loud;   // its value, top-aligned (ignored for float)
        std::vector<std::string> extra;
        bool toStdout;
        const char* expected;
    };
    // 2^29 divided by 2^31 is 0.25, or -12.04 dB, which the summary rounds to -12.0. INT32_MIN in
    // the table is -1.0 and so 0.0 dB.
    const int32_t kQuarter = 1 << 29;  // 0.25 of full scale
    const Case cases[] = {
        {"pcm16, the very last sample", SF_FORMAT_PCM_16, 2, 2 * kFrames - 1, INT32_MIN, {"--block", "37"}, false,
         "peak 0.0 dBFS"},
        {"pcm16 mono", SF_FORMAT_PCM_16, 1, 1234, -kQuarter, {}, false, "peak -12.0 dBFS"},
        {"pcm24, right channel", SF_FORMAT_PCM_24, 2, 2 * 777 + 1, kQuarter, {"--block", "37"}, false,
         "peak -12.0 dBFS"},
        {"pcm24, lowest value", SF_FORMAT_PCM_24, 2, 2 * 1500, INT32_MIN, {}, false, "peak 0.0 dBFS"},
        {"float with a NaN", SF_FORMAT_FLOAT, 2, 2 * 1500 + 1, 0, {}, false, "peak -6.0 dBFS"},
        {"pcm16 on standard output", SF_FORMAT_PCM_16, 2, 2 * 2999, -kQuarter, {"--block", "37"}, true,
         "peak -12.0 dBFS"},
        {"float mono on standard output", SF_FORMAT_FLOAT, 1, 2345, 0, {}, true, "peak -6.0 dBFS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t count = size_t(kFrames) * c.channels;
        SF_INFO info{};
        info.format = SF_FORMAT_WAV | c.format;
        info.channels = c.channels;
        info.samplerate = 48000;
        // Opens the file directly and not through WriteAudio, because the integer cases need exact
        // sample values that must not pass through float.
        SNDFILE* f = sf_open(P("in.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        if (c.format == SF_FORMAT_FLOAT) {
            std::vector<float> x(count);
            for (size_t i = 0; i < count; ++i) x[i] = float(0.1 * std::sin(0.01 * double(i)));
            // The loud sample is negative, so a peak taken without the absolute value would report
            // the background level instead of -6.0 dB.
            x[c.at] = -0.5f;
            // The NaN lies before the loudest sample, at index 1500 for a peak at 3001. A running
            // maximum that took on the NaN would miss what follows.
            x[c.at / 2] = std::nanf("");
            sf_writef_float(f, x.data(), kFrames);
        } else {
            std::vector<int32_t> x(count);
            for (size_t i = 0; i < count; ++i) x[i] = int32_t(0.1 * std::sin(0.01 * double(i)) * 2147483648.0);
            // Overwrites one background sample, so a single sample decides the expected peak.
            x[c.at] = c.loud;
            sf_writef_int(f, x.data(), kFrames);
        }
        ASSERT_EQ(sf_close(f), 0);
        std::vector<std::string> args = {"enhance", "--bypass"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.insert(args.end(), {P("in.wav").string(), c.toStdout ? "-" : P("out.wav").string()});
        // For "-" the child's standard output is captured in a file, so the audio cannot mix with
        // the test's own output.
        RunResult r = Run(args, "/dev/null", c.toStdout ? P("out.wav").string() : "/dev/null");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
}

// An impulse at sample n of IN peaks at sample n of OUT once the latency is
// compensated, and at n + 1536 with --keep-latency; the length stays IN's.
TEST_F(CliTest, OutputIsAlignedWithInput) {
    // The impulse sits well inside the file, so that a shift to 3001 + 1536 = 4537 still falls
    // within the 9000 frames.
    const int frames = 9000, at = 3001;
    std::vector<float> x(size_t(frames) * 2, 0.0f);
    x[size_t(at) * 2] = x[size_t(at) * 2 + 1] = 0.5f;
    WriteAudio(P("imp.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, x);
    struct Case {
        // Null stands for a run without any extra option, where the tool is expected to compensate
        // for the delay.
        const char* option;
        int expectedPeak;
    } cases[] = {{nullptr, at}, {"--keep-latency", at + kLatency}, {"--bypass", at}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option ? c.option : "default");
        std::vector<std::string> args = {"enhance", "--quiet"};
        if (c.option) args.push_back(c.option);
        args.insert(args.end(), {P("imp.wav").string(), P("out.wav").string()});
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Audio b = ReadAudio(P("out.wav"));
        // Needed before the search below, which indexes the samples up to this frame count.
        ASSERT_EQ(b.info.frames, frames);
        for (int ch = 0; ch < 2; ++ch) {
            // Stays at -1 if the channel is silent, which then fails the comparison with the
            // expected position.
            int best = -1;
            float bestAbs = 0;
            for (int n = 0; n < frames; ++n)
                if (std::abs(b.value[size_t(n) * 2 + ch]) > bestAbs) {
                    // The comparison is strict, so the first of several equal maxima wins.
                    bestAbs = std::abs(b.value[size_t(n) * 2 + ch]);
                    best = n;
                }
            EXPECT_EQ(best, c.expectedPeak) << "channel " << ch;
        }
    }
}

// Mono goes through the effect as two equal channels and comes back as the
// left channel.
TEST_F(CliTest, MonoIsProcessedAsEqualChannelsAndWrittenAsMono) {
    const int frames = 6000;
    std::vector<float> mono = Signal(frames, 1, 48000, 9000, 3);
    std::vector<float> stereo(size_t(frames) * 2);
    // Writes the mono signal into both channels; this is the stereo file the mono run must match.
    for (int n = 0; n < frames; ++n) stereo[size_t(n) * 2] = stereo[size_t(n) * 2 + 1] = mono[size_t(n)];
    for (int format : {SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_WAV | SF_FORMAT_FLOAT}) {
        SCOPED_TRACE(format);
        WriteAudio(P("m.wav"), format, 1, 48000, mono);
        WriteAudio(P("s.wav"), format, 2, 48000, stereo);
        // Two separate runs, so that both start from a fresh state.
        ASSERT_EQ(Run({"enhance", "-q", P("m.wav"), P("mo.wav")}).status, 0);
        ASSERT_EQ(Run({"enhance", "-q", P("s.wav"), P("so.wav")}).status, 0);
        Audio m = ReadAudio(P("mo.wav")), s = ReadAudio(P("so.wav"));
        ASSERT_EQ(m.info.channels, 1);
        ASSERT_EQ(m.info.frames, frames);
        std::vector<int32_t> left;
        // In interleaved stereo the left channel has the even indexes.
        for (int n = 0; n < frames; ++n) left.push_back(s.raw[size_t(n) * 2]);
        EXPECT_EQ(m.raw, left);
    }
}

// Every failure prints one "sheen: ..." line, exits with its documented status
// and leaves the directory as it was: no OUT, no temporary.
TEST_F(CliTest, ErrorsLeaveNothingBehind) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(3000, 2, 48000, 8000, 5));
    WriteAudio(P("short.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(600, 2, 48000, 8000, 5));
    WriteAudio(P("three.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 3, 48000, Signal(3000, 3, 48000, 8000, 5));
    std::ofstream(P("garbage.wav")) << "this is not audio at all, just some text of some length\n";
    std::ofstream(P("plain.txt")) << "a file, not a directory\n";
    fs::create_directory(P("a"));
    fs::create_directory(P("b"));
    fs::copy_file(P("in.wav"), P("a/x.wav"));
    fs::copy_file(P("in.wav"), P("b/x.wav"));
    fs::create_hard_link(P("in.wav"), P("alias.wav"));
    WriteAudio(P("fast.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 700000, Signal(3000, 2, 48000, 8000, 5));
    WriteAudio(P("empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, {});
    std::ofstream(P("zero.flac")).close();
    const std::string in = P("in.wav"), out = P("out.wav");
    const std::string inBytes = Bytes(in);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"missing input", {"enhance", P("nope.wav"), out}, 1, "nope.wav: No such file or directory"},
        {"unreadable input", {"enhance", P("garbage.wav"), out}, 1, "garbage.wav: cannot read audio"},
        {"directory as input", {"enhance", P("a"), out}, 1, "is a directory"},
        {"three channels", {"enhance", P("three.wav"), out}, 1, "three.wav: 3 channels"},
        {"unknown option", {"enhance", "--frobnicate", in, out}, 2, "unknown option '--frobnicate'"},
        {"unknown command", {"polish", in, out}, 2, "unknown command"},
        {"bad block", {"enhance", "--block", "0", in, out}, 2, "--block"},
        {"bad format", {"enhance", "--format", "pcm8", in, out}, 2, "--format"},
        {"missing out", {"enhance", in}, 2, "needs IN and OUT"},
        {"out is in", {"enhance", in, in}, 2, "is the input file"},
        {"out is a hard link to in", {"enhance", in, P("alias.wav")}, 2, "is the input file"},
        {"out is in by another path", {"enhance", in, P("a/../in.wav")}, 2, "is the input file"},
        {"unwritable output dir", {"enhance", in, P("plain.txt/out.wav")}, 1, "plain.txt/out.wav: Not a directory"},
        {"missing output dir", {"enhance", in, P("nodir/out.wav")}, 1, "nodir/out.wav: No such file"},
        {"unknown extension", {"enhance", in, P("out.xyz")}, 2, "unsupported output format"},
        {"no extension", {"enhance", in, P("out")}, 2, "no file extension"},
        {"float into flac", {"enhance", "--format", "float", in, P("out.flac")}, 2, "cannot hold float"},
        {"plot onto the audio output", {"enhance", "--spectrum", out, in, out}, 2, "both the audio output and the spectrum"},
        {"spectrum with bypass", {"enhance", "--bypass", "--spectrum", P("p.png"), in, out}, 2, "--spectrum"},
        // Fails after the output was opened: the temporary must go too.
        {"too short for a spectrum", {"enhance", "--spectrum", P("p.png"), P("short.wav"), out}, 1, "too short"},
        {"batch into a dir below a file", {"enhance", "-o", P("plain.txt/sub"), in}, 1, "plain.txt/sub: Not a directory"},
        {"three file names", {"enhance", in, out, P("x.wav")}, 2, "takes one IN and one OUT, but 3 files"},
        {"--force without a directory", {"enhance", "--force", in, out}, 2, "--force needs --output-dir"},
        {"--in-place in a batch", {"enhance", "--in-place", "-o", P("b"), in}, 2, "--in-place cannot be used with --output-dir"},
        {"--shard without a directory", {"enhance", "--shard", "1/2", in, out}, 2, "--shard needs --output-dir"},
        {"shard beyond the count", {"enhance", "--shard", "3/2", "-o", P("b"), in}, 2, "--shard K"},
        {"shard without a count", {"enhance", "--shard", "3", "-o", P("b"), in}, 2, "expected K/N"},
        // Refused before any processing: the encoder would fail at the end.
        {"flac above its rates", {"enhance", P("fast.wav"), P("out.flac")}, 2, "FLAC stores sample rates up to 655350 Hz"},
        {"batch name collision", {"enhance", "-o", P("b"), P("a/x.wav"), P("b/x.wav")}, 2, "same name"},
        {"batch onto its input", {"enhance", "-o", P("a"), "--to", "wav", P("a/x.wav")}, 1, "failed"},
        {"batch to an unknown format", {"enhance", "-o", P("b"), "--to", "xyz", in}, 2, "unsupported output format"},
        {"tree without a directory", {"enhance", "-r", in, out}, 2, "-r needs --output-dir"},
        {"--to without a directory", {"enhance", "--to", "wav", in, out}, 2, "--to needs --output-dir"},
        {"raw in a batch", {"enhance", "--raw", "48000", "-o", P("b"), in}, 2, "--raw cannot be used"},
        {"bad raw rate", {"enhance", "--raw", "0", "-", out}, 2, "--raw"},
        // No sample frame: refused, so that no empty OUT passes for a done one.
        {"wav without frames into flac", {"enhance", P("empty.wav"), P("out.flac")}, 1,
         "empty.wav: no audio: the input holds no sample frames"},
        {"wav without frames into wav", {"enhance", P("empty.wav"), out}, 1, "no audio"},
        {"wav without frames into aiff", {"enhance", P("empty.wav"), P("out.aiff")}, 1, "no audio"},
        {"raw stream without a frame", {"enhance", "--raw", "48000", "-", P("out.flac")}, 1, "-: no audio"},
        {"zero-byte flac", {"enhance", P("zero.flac"), out}, 1, "zero.flac: cannot read audio: the file is empty"},
    };
    const auto before = Listing();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunResult r = Run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind("sheen: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        if (std::string(c.name) != "batch onto its input")
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(Listing(), before);
    }
    EXPECT_EQ(Bytes(in), inBytes);
}

// --in-place replaces the file itself: through a symbolic link, its target is
// enhanced and the link stays; the file keeps its mode and (when sheen runs as
// root) its owner; `--in-place FILE` alone names it.
TEST_F(CliTest, InPlaceReplacesInputWithTheEnhancedFile) {
    WriteAudio(P("orig.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4000, 2, 48000, 8000, 9));
    ASSERT_EQ(Run({"enhance", "-q", P("orig.wav"), P("expected.wav")}).status, 0);
    const bool root = geteuid() == 0;
    struct Case {
        const char* name;
        std::vector<std::string> args;  // after "enhance -q"
        const char* replaced;           // the file that must now hold the enhanced audio
        const char* link;               // a link that must still be a link (or empty)
    };
    const Case cases[] = {
        {"IN and OUT", {"--in-place", P("in.wav"), P("in.wav")}, "in.wav", ""},
        {"IN alone", {"--in-place", P("in.wav")}, "in.wav", ""},
        {"through a link", {"--in-place", P("link.wav")}, "in.wav", "link.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(P("in.wav"));
        fs::remove(P("link.wav"));
        fs::copy_file(P("orig.wav"), P("in.wav"));
        fs::create_symlink("in.wav", P("link.wav"));
        ASSERT_EQ(chmod(P("in.wav").c_str(), 0640), 0);
        if (root) ASSERT_EQ(chown(P("in.wav").c_str(), 1234, 4321), 0);
        std::vector<std::string> args = {"enhance", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Bytes(P(c.replaced)), Bytes(P("expected.wav")));
        EXPECT_TRUE(fs::is_symlink(P("link.wav")));
        struct stat st;
        ASSERT_EQ(lstat(P("in.wav").c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        if (root) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 4321u);
        }
        EXPECT_EQ(Listing(), (std::set<std::string>{P("in.wav"), P("link.wav"), P("orig.wav"), P("expected.wav")}));
    }
}

// Where the file system has no unnamed files, a worker killed outright leaves
// its named temporary; the next run of its output removes it (and only it:
// temporaries of live writers stay).
TEST_F(CliTest, KilledWritersTemporariesGoWithTheNextRun) {
    WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Noise(48000 * 60, 13));
    fs::create_directory(P("out"));
    // A temporary whose writer lives (this test) must survive.
    const std::string alive =
        ".long.flac.sheen-abcdef." + std::to_string(getpid()) + "@" + [] {
            char host[256] = {};
            gethostname(host, sizeof host - 1);
            return std::string(host);
        }();
    std::ofstream(P("out") / alive) << "being written";
    const fs::path errPath = dir_.parent_path() / (dir_.filename().string() + ".batch-stderr");
    ASSERT_EQ(setenv("LD_PRELOAD", SHEEN_NO_TMPFILE_PRELOAD, 1), 0);
    const pid_t batch = Start({"enhance", "-q", "--block", "2", "-j", "1", "-o", P("out"), P("long.wav")}, errPath);
    pid_t worker = -1;
    for (int i = 0; i < 1000 && worker < 0; ++i) {
        for (pid_t child : ChildrenOf(batch))
            if (WritesInto(child, P("out"))) worker = child;
        if (worker < 0) usleep(5000);
    }
    if (worker > 0) kill(worker, SIGKILL);
    int status = 0;
    const bool ended = WaitBounded(batch, status, 30);
    auto temporaries = [&] {
        std::set<std::string> names;
        for (auto& e : fs::directory_iterator(P("out")))
            if (e.path().filename().string().find(".sheen-") != std::string::npos) names.insert(e.path().filename());
        return names;
    };
    const auto left = temporaries();
    RunResult r = Run({"enhance", "-q", "-o", P("out"), P("long.wav")});
    unsetenv("LD_PRELOAD");
    ASSERT_GT(worker, 0) << "no worker writing into out/";
    ASSERT_TRUE(ended);
    fs::remove(errPath);
    EXPECT_EQ(left.size(), 2u) << "the killed worker's temporary beside the live one";
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(temporaries(), std::set<std::string>{alive});
    EXPECT_TRUE(fs::is_regular_file(P("out/long.flac")));
}

// A batch makes its output directory, parents and all.
TEST_F(CliTest, BatchCreatesItsOutputDirectory) {
    WriteAudio(P("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(3000, 2, 48000, 8000, 3));
    RunResult r = Run({"enhance", "-q", "-o", P("new/deeper"), P("a.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(P("new/deeper/a.flac")));
    fs::create_directories(P("tree/sub"));
    fs::copy_file(P("a.wav"), P("tree/sub/b.wav"));
    r = Run({"enhance", "-q", "-r", "-o", P("other/dir"), P("tree")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(P("other/dir/tree/sub/b.flac")));
}

// A signal that stops a batch stops its workers, which leave nothing behind;
// a worker killed outright leaves no temporary either.
TEST_F(CliTest, StoppedBatchesLeaveNoWorkerAndNoTemporary) {
    // Long enough that a worker is still busy when the signal comes: small
    // host blocks slow the effect down.
    WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Noise(48000 * 60, 7));
    const fs::path errPath = dir_.parent_path() / (dir_.filename().string() + ".batch-stderr");
    struct Case {
        const char* name;
        int signal;
        bool toWorker;  // SIGKILL to the worker rather than a signal to the batch
    };
    const Case cases[] = {{"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false}, {"SIGHUP", SIGHUP, false},
                          {"SIGKILL of the batch", SIGKILL, false}, {"SIGKILL of the worker", SIGKILL, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(P("out"));
        fs::create_directory(P("out"));
        const pid_t batch = Start({"enhance", "-q", "--block", "2", "-j", "1", "-o", P("out"), P("long.wav")}, errPath);
        ASSERT_GT(batch, 0);
        // Wait (bounded) until the worker has its output open.
        pid_t worker = -1;
        for (int i = 0; i < 1000 && worker < 0; ++i) {
            for (pid_t child : ChildrenOf(batch))
                if (WritesInto(child, P("out"))) worker = child;
            if (worker < 0) usleep(5000);
        }
        ASSERT_GT(worker, 0) << "no worker writing into out/";
        kill(c.toWorker ? worker : batch, c.signal);
        int status = 0;
        ASSERT_TRUE(WaitBounded(batch, status, 30));
        if (c.toWorker) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << ReadText(errPath);
            EXPECT_NE(ReadText(errPath).find("stopped by signal 9"), std::string::npos) << ReadText(errPath);
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
        }
        // A worker whose batch was killed outright is told to stop by the
        // kernel; give it a moment (bounded) to go.
        for (int i = 0; i < 300 && Alive(worker); ++i) usleep(10000);
        const bool workerLeft = Alive(worker);
        EXPECT_FALSE(workerLeft) << "the worker outlived its batch";
        if (workerLeft) {
            kill(worker, SIGKILL);
            for (int i = 0; i < 500 && Alive(worker); ++i) usleep(10000);
        }
        // Nothing at all in out/: no output, no temporary.
        EXPECT_TRUE(fs::is_empty(P("out")));
    }
    fs::remove(errPath);
}

// The detector's state is per process, so each file gets its own process: a
// file's output does not depend on what else is in the batch. A batch writes
// FLAC unless --to names another format.
TEST_F(CliTest, BatchOutputsEqualSingleRuns) {
    fs::create_directory(P("single"));
    fs::create_directory(P("batch"));
    fs::create_directory(P("serial"));
    fs::create_directory(P("aswav"));
    // The second value is the band limit passed to Signal. The three files differ in bandwidth, so
    // state carried over from one file to the next would have something to change.
    const std::vector<std::pair<std::string, double>> files = {
        {"narrow.wav", 6000}, {"mid.flac", 11000}, {"wide.wav", 22000}};
    // The same three files run with three jobs, one after the other, and with WAV output, each
    // time into a directory of its own so that the results stay apart.
    std::vector<std::string> batchArgs = {"enhance", "-q", "--jobs", "3", "-o", P("batch")};
    std::vector<std::string> serialArgs = {"enhance", "-q", "-j", "1", "-o", P("serial")};
    std::vector<std::string> wavArgs = {"enhance", "-q", "--to", "wav", "-o", P("aswav")};
    uint32_t seed = 11;
    for (auto& [name, band] : files) {
        int format = name.ends_with(".flac") ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // The seed advances for each file, so mixing up two outputs cannot go unnoticed.
        WriteAudio(P(name), format, 2, 48000, Signal(12000, 2, 48000, band, seed++));
        const std::string stem = name.substr(0, name.find('.'));
        // The single runs write both containers, because the batches are compared byte for byte
        // with a file of the same type.
        ASSERT_EQ(Run({"enhance", "-q", P(name), P("single/" + stem + ".flac")}).status, 0);
        ASSERT_EQ(Run({"enhance", "-q", P(name), P("single/" + stem + ".wav")}).status, 0);
        batchArgs.push_back(P(name));
        serialArgs.push_back(P(name));
        wavArgs.push_back(P(name));
    }
    ASSERT_EQ(Run(batchArgs).status, 0);
    ASSERT_EQ(Run(serialArgs).status, 0);
    ASSERT_EQ(Run(wavArgs).status, 0);
    for (auto& [name, band] : files) {
        SCOPED_TRACE(name);
        const std::string stem = name.substr(0, name.find('.'));
        const std::string single = Bytes(P("single/" + stem + ".flac"));
        // ReadText returns an empty string for a missing file, so without this check two missing
        // files would count as equal.
        ASSERT_FALSE(single.empty());
        // EXPECT_TRUE on a comparison keeps the binary contents out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(Bytes(P("batch/" + stem + ".flac")) == single);
        EXPECT_TRUE(Bytes(P("serial/" + stem + ".flac")) == single);
        EXPECT_TRUE(Bytes(P("aswav/" + stem + ".wav")) == Bytes(P("single/" + stem + ".wav")));
    }
}

// Reference host: feeds the library exactly as a host that compensates the
// latency would (same format path, 480-frame blocks, 1536 frames of zeros
// after the input, the first 1536 output frames dropped). Runs in a child
// process so that the detector state starts fresh, as it does for the tool.
std::vector<int32_t> ReferenceOutput(const fs::path& in, int bits, bool planar, bool keepLatency,
                                     const fs::path& scratch) {
    // The child does all the work with the library and returns its result through the scratch
    // file, because its memory is not shared with the parent. The parent only waits and reads.
    pid_t pid = fork();
    if (pid == 0) {
        SF_INFO info{};
        SNDFILE* f = sf_open(in.c_str(), SFM_READ, &info);
        // _exit ends the child without running the test framework's exit handlers or flushing
        // output buffers copied from the parent. The codes 3 and 4 tell a file that cannot be read
        // from a refused format.
        if (!f) _exit(3);
        const int frames = int(info.frames);
        // With keepLatency nothing is added at the end and nothing dropped at the front, so the
        // delay stays in the result.
        const int latency = keepLatency ? 0 : kLatency;
        const int total = frames + latency;
        const int bytes = bits / 8;
        // The vector starts as zeros, and the input is copied over its front. What remains is the
        // silence that pushes out the delayed end of the signal. For 20000 frames of 16-bit stereo
        // that is (20000 + 1536) * 4 = 86144 bytes.
        std::vector<uint8_t> stream(size_t(total) * 2 * bytes, 0), result(stream.size());
        if (bits == 16) {
            std::vector<short> s(size_t(frames) * 2);
            sf_readf_short(f, s.data(), frames);
            std::memcpy(stream.data(), s.data(), s.size() * 2);
        } else if (bits == 24) {
            std::vector<int> s(size_t(frames) * 2);
            // libsndfile places the 24 bits at the top of the integer, so the low byte is empty.
            // The loop below stores bits 8 to 31 in three bytes, lowest first: 0x12345600 becomes
            // 56 34 12.
            sf_readf_int(f, s.data(), frames);
            for (size_t i = 0; i < s.size(); ++i)
                for (int b = 0; b < 3; ++b) stream[i * 3 + b] = uint8_t(uint32_t(s[i]) >> (8 + 8 * b));
        } else {
            std::vector<float> s(size_t(frames) * 2);
            sf_readf_float(f, s.data(), frames);
            std::memcpy(stream.data(), s.data(), s.size() * 4);
        }
        sf_close(f);
        EffectInstance* e = InitEffect(uint8_t(bits), 2, planar ? 0 : 1, info.samplerate);
        if (!e) _exit(4);
        // Buffers for one block per channel, used only in the planar case: left and right in, left
        // and right out.
        std::vector<uint8_t> li(480 * bytes), ri(480 * bytes), lo(480 * bytes), ro(480 * bytes);
        for (int pos = 0; pos < total; pos += 480) {
            // The last block is usually shorter. 21536 frames, for example, are 44 blocks of 480
            // and one of 416.
            int n = std::min(480, total - pos);
            uint8_t* src = stream.data() + size_t(pos) * 2 * bytes;
            uint8_t* dst = result.data() + size_t(pos) * 2 * bytes;
            // Interleaved data can go straight from one stream to the other; planar data has to be
            // split and joined again around the call.
            if (!planar) {
                Process(src, dst, e, n);
                continue;
            }
            for (int i = 0; i < n; ++i) {
                // Frame i starts at sample 2 * i, with the left channel first. Copying whole
                // samples as bytes works for all three sample sizes.
                std::memcpy(&li[size_t(i) * bytes], src + (2 * i) * bytes, bytes);
                std::memcpy(&ri[size_t(i) * bytes], src + (2 * i + 1) * bytes, bytes);
            }
            // In the planar layout the library takes arrays of channel pointers in place of the
            // sample buffers themselves.
            void* ins[2] = {li.data(), ri.data()};
            void* outs[2] = {lo.data(), ro.data()};
            Process(ins, outs, e, n);
            for (int i = 0; i < n; ++i) {
                std::memcpy(dst + (2 * i) * bytes, &lo[size_t(i) * bytes], bytes);
                std::memcpy(dst + (2 * i + 1) * bytes, &ro[size_t(i) * bytes], bytes);
            }
        }
        Deallocate(e);
        // As libsndfile reads OUT back: top-aligned integers or float bits.
        std::vector<int32_t> out(size_t(frames) * 2);
        // Skips the delayed start. Since the stream was extended by the same number of frames,
        // exactly the input's length remains after it.
        const uint8_t* r = result.data() + size_t(latency) * 2 * bytes;
        for (size_t i = 0; i < out.size(); ++i) {
            if (bits == 16) {
                int16_t v;
                std::memcpy(&v, r + i * 2, 2);
                // The conversions through unsigned types keep the bit pattern: a sample of -1
                // becomes 0xFFFF0000, which is what reading a 16-bit file gives.
                out[i] = int32_t(uint32_t(uint16_t(v)) << 16);
            } else if (bits == 24) {
                // Undoes the packing above: three bytes, lowest first, return to bits 8 to 31, and
                // the low byte stays zero.
                out[i] = int32_t(uint32_t(r[i * 3]) << 8 | uint32_t(r[i * 3 + 1]) << 16 | uint32_t(r[i * 3 + 2]) << 24);
            } else {
                std::memcpy(&out[i], r + i * 4, 4);
            }
        }
        // The temporary stream closes at the end of this statement. That matters because _exit
        // below would not write out buffered data.
        std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                       std::streamsize(out.size() * 4));
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that failed leaves no usable scratch file, so its exit status is checked before the
    // contents are trusted as a result.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string data = ReadText(scratch);
    // Four bytes per sample, in the byte order in which the child wrote them.
    std::vector<int32_t> out(data.size() / 4);
    std::memcpy(out.data(), data.data(), out.size() * 4);
    return out;
}

// The tool's output equals the library driven directly, bit for bit, whatever
// block size, layout or plotting it uses.
TEST_F(CliTest, OutputEqualsLibraryDrivenDirectly) {
    struct Case {
        const char* name;
        int format;
        // Bits per sample for InitEffect in the reference host; it must fit the format in the same
        // row.
        int bits;
        std::vector<std::string> extra;
        bool planar;
        bool keepLatency;
    };
    const Case cases[] = {
        {"pcm16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {}, false, false},
        {"pcm24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 24, {}, false, false},
        {"float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, {}, false, false},
        {"pcm24 planar", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 24, {"--layout", "planar"}, true, false},
        {"float planar", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, {"--layout", "planar"}, true, false},
        {"pcm16 big blocks", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {"--block", "3000"}, false, false},
        {"pcm16 odd blocks", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {"--block", "37"}, false, false},
        {"float with plot", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 32, {"--spectrum", "PLOT"}, false, false},
        {"pcm16 keep latency", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16, {"--keep-latency"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = P(std::string("in") + ExtensionFor(c.format));
        // Several times the 1536-frame delay, so most of the compared output is signal beyond the
        // initial delay.
        WriteAudio(in, c.format, 2, 48000, Signal(20000, 2, 48000, 10500, 21));
        std::vector<std::string> args = {"enhance", "-q"};
        // "PLOT" in the table is a marker. It is replaced here by a path in the test directory, so
        // that the picture is removed with it.
        for (const auto& a : c.extra) args.push_back(a == "PLOT" ? P("plot.png").string() : a);
        // OUT is WAV even when the input is FLAC. That does not matter here, because decoded
        // samples are compared and not files.
        args.insert(args.end(), {in.string(), P("out.wav").string()});
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        Audio out = ReadAudio(P("out.wav"));
        // The reference reads the same input file, so any rounding at writing affects both sides
        // alike.
        std::vector<int32_t> ref = ReferenceOutput(in, c.bits, c.planar, c.keepLatency, P("ref.bin"));
        ASSERT_EQ(out.raw.size(), ref.size());
        EXPECT_TRUE(out.raw == ref);
        fs::remove(in);
    }
}

bool IsPng(const fs::path& p, int& width, int& height) {
    std::string b = Bytes(p);
    // A PNG file starts with an 8-byte signature, followed by the header chunk's 4-byte length and
    // 4-byte type. Width and height then stand at offsets 16 and 20, which is why at least 24
    // bytes are needed. On failure the two outputs keep their old values.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return false;
    // PNG stores its numbers with the highest byte first.
    auto be32 = [&](size_t at) {
        return int(uint8_t(b[at]) << 24 | uint8_t(b[at + 1]) << 16 | uint8_t(b[at + 2]) << 8 | uint8_t(b[at + 3]));
    };
    width = be32(16);
    height = be32(20);
    return true;
}

TEST_F(CliTest, SpectrumPlotIsWritten) {
    WriteAudio(P("clip.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(8000, 2, 48000, 11000, 4));
    int w = 0, h = 0;
    // Without an output name the plot is placed beside the input, here as clip.png.
    RunResult r = Run({"spectrum", "-q", P("clip.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(P("clip.png"), w, h));
    // These are only lower bounds, so the layout of the plot can change without touching the test.
    EXPECT_GT(w, 400);
    EXPECT_GT(h, 300);
    r = Run({"spectrum", "-q", P("clip.wav"), P("named.png")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(P("named.png"), w, h));
    r = Run({"enhance", "-q", "--spectrum", P("both.png"), P("clip.wav"), P("out.flac")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(IsPng(P("both.png"), w, h));
    // The exact set also shows that the spectrum command writes no audio file and that nothing
    // temporary remains.
    EXPECT_EQ(Listing(), (std::set<std::string>{P("clip.wav"), P("clip.png"), P("named.png"), P("both.png"),
                                                P("out.flac")}));
}

// ---------------------------------------------------------------------------
// Material made by the ffmpeg program (lossy codecs, containers with tags).

bool HaveFfmpeg() {
    // A static local is initialised once, so the program is looked for only once per test process.
    // The shell's output is discarded, and a missing program shows as a non-zero status.
    static const bool have = std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
    return have;
}

// CTest reports a GTEST_SKIP as skipped whatever else the output says, so
// under CI (which installs every tool) the test fails here itself.
#define REQUIRE_FFMPEG()                                                        \
    do {                                                                        \
        if (!HaveFfmpeg()) {                                                    \
            const char* ci = std::getenv("CI");                                 \
            if (ci != nullptr && *ci != '\0')                                   \
                FAIL() << "the ffmpeg program is not installed, and CI is set"; \
            std::printf("SHEEN_SKIP: the ffmpeg program is not installed\n");  \
            GTEST_SKIP();                                                       \
        }                                                                       \
    } while (0)

// Runs ffmpeg quietly with the arguments given (paths are quoted).
void Ffmpeg(const std::string& args) {
    // The options keep ffmpeg quiet, stop it from reading the test's standard input and let it
    // overwrite existing files without asking.
    const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args;
    // The command goes through a shell, so paths need Q(). The ASSERT ends only this function, and
    // the command is printed on failure.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

// Single quotes keep spaces and other special characters from the shell. The path itself must not
// contain a single quote.
std::string Q(const fs::path& p) { return "'" + p.string() + "'"; }

// Mixes in each byte by XOR and then multiplies, with the product wrapping at 64 bits. The frozen
// hashes further down depend on the start value, the multiplier and this order, so changing any of
// them invalidates those hashes.
uint64_t Fnv1a(const void* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < size; ++i) h = (h ^ static_cast<const uint8_t*>(data)[i]) * 1099511628211ull;
    return h;
}

// The start position counts single samples, not frames. An empty range gives 0, and a NaN is
// passed over, because std::max keeps its first argument when the comparison with a NaN is false.
float Peak(const std::vector<float>& v, size_t from = 0) {
    float peak = 0;
    for (size_t i = from; i < v.size(); ++i) peak = std::max(peak, std::abs(v[i]));
    return peak;
}

using TagList = std::vector<std::pair<std::string, std::string>>;

struct FlacPicture {
    uint32_t type = 0;
    std::string mime, description, data;
    bool operator==(const FlacPicture&) const = default;
};

struct FlacMetadata {
    TagList comments;  // in stored order, names in upper case
    std::vector<FlacPicture> pictures;
    size_t audioOffset = 0;
};

uint32_t Be32At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) << 24 | uint32_t(uint8_t(b[at + 1])) << 16 | uint32_t(uint8_t(b[at + 2])) << 8 |
           uint8_t(b[at + 3]);
}
uint32_t Le32At(const std::string& b, size_t at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

// The Vorbis comments and pictures of a FLAC file, read from its blocks.
FlacMetadata ReadFlacMetadata(const fs::path& p) {
    FlacMetadata m;
    const std::string b = Bytes(p);
    if (b.compare(0, 4, "fLaC") != 0) return m;
    size_t at = 4;
    for (bool last = false; !last && at + 4 <= b.size();) {
        last = uint8_t(b[at]) & 0x80;
        const int type = uint8_t(b[at]) & 0x7F;
        const size_t length = size_t(uint8_t(b[at + 1])) << 16 | size_t(uint8_t(b[at + 2])) << 8 | uint8_t(b[at + 3]);
        size_t q = at + 4;
        if (type == 4) {
            q += 4 + Le32At(b, q);
            const uint32_t count = Le32At(b, q);
            q += 4;
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t n = Le32At(b, q);
                std::string entry = b.substr(q + 4, n);
                q += 4 + n;
                auto eq = entry.find('=');
                std::string name = entry.substr(0, eq);
                for (auto& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
                m.comments.emplace_back(name, entry.substr(eq + 1));
            }
        } else if (type == 6) {
            FlacPicture pic;
            pic.type = Be32At(b, q);
            q += 4;
            auto text = [&](std::string& out) {
                const uint32_t n = Be32At(b, q);
                out = b.substr(q + 4, n);
                q += 4 + n;
            };
            text(pic.mime);
            text(pic.description);
            q += 16;
            text(pic.data);
            m.pictures.push_back(pic);
        }
        at += 4 + length;
    }
    m.audioOffset = at;
    return m;
}

// The Vorbis comments of a FLAC file, NAME=value, names in upper case.
std::map<std::string, std::string> FlacComments(const fs::path& p) {
    std::map<std::string, std::string> tags;
    for (auto& [name, value] : ReadFlacMetadata(p).comments) tags[name] = value;
    return tags;
}

void PutBe32(std::string& out, uint32_t v) {
    for (int i = 3; i >= 0; --i) out += char(v >> (8 * i));
}
void PutLe32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char(v >> (8 * i));
}
std::string Le32Bytes(uint32_t v) {
    std::string out;
    PutLe32(out, v);
    return out;
}

// Rewrites a FLAC file with the comments and pictures given in place of its own.
void WriteFlacMetadata(const fs::path& p, const TagList& comments, const std::vector<FlacPicture>& pictures) {
    const std::string b = Bytes(p);
    const FlacMetadata old = ReadFlacMetadata(p);
    std::string out = "fLaC";
    // STREAMINFO first, as it was.
    const size_t infoLength = size_t(uint8_t(b[5])) << 16 | size_t(uint8_t(b[6])) << 8 | uint8_t(b[7]);
    out += char(0);
    out.append(b, 5, 3 + infoLength);
    std::string vc;
    PutLe32(vc, 4);
    vc += "test";
    PutLe32(vc, uint32_t(comments.size()));
    for (auto& [name, value] : comments) {
        PutLe32(vc, uint32_t(name.size() + 1 + value.size()));
        vc += name + "=" + value;
    }
    auto block = [&](int type, const std::string& body, bool last) {
        out += char((last ? 0x80 : 0) | type);
        out += char(body.size() >> 16), out += char(body.size() >> 8), out += char(body.size());
        out += body;
    };
    block(4, vc, pictures.empty());
    for (size_t i = 0; i < pictures.size(); ++i) {
        std::string pb;
        PutBe32(pb, pictures[i].type);
        PutBe32(pb, uint32_t(pictures[i].mime.size()));
        pb += pictures[i].mime;
        PutBe32(pb, uint32_t(pictures[i].description.size()));
        pb += pictures[i].description;
        for (int k = 0; k < 4; ++k) PutBe32(pb, 0);
        PutBe32(pb, uint32_t(pictures[i].data.size()));
        pb += pictures[i].data;
        block(6, pb, i + 1 == pictures.size());
    }
    out.append(b, old.audioOffset, std::string::npos);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << out;
}

std::string Synchsafe(uint32_t n) {
    return {char(n >> 21 & 127), char(n >> 14 & 127), char(n >> 7 & 127), char(n & 127)};
}

// An ID3v2 tag of the frames given (ID, body); version 3 or 4.
std::string Id3v2Tag(int version, const std::vector<std::pair<std::string, std::string>>& frames) {
    std::string body;
    for (auto& [id, frame] : frames) {
        body += id;
        if (version == 4) body += Synchsafe(uint32_t(frame.size()));
        else PutBe32(body, uint32_t(frame.size()));
        body += std::string(2, '\0');
        body += frame;
    }
    return "ID3" + std::string{char(version), 0, 0} + Synchsafe(uint32_t(body.size())) + body;
}

// Float samples through an integer path take the level the effect gives its
// own output (x * full scale, truncated, saturated), and a NaN, an infinity
// or an absurd sample costs that one sample, not the level of the file.
TEST_F(CliTest, FloatThroughIntegerPathsKeepsItsLevel) {
    const int frames = 9600, rate = 48000;
    struct Bad {
        const char* name;
        float value;
        int32_t expected16;  // what that one sample becomes in the 16-bit path
    };
    // The "clean" row uses 0.0, which also serves below as the sign that the sample needs no
    // special expectation.
    const Bad bads[] = {{"clean", 0.0f, 0},
                        {"nan", std::nanf(""), 0},
                        {"+inf", INFINITY, 0},
                        {"-inf", -INFINITY, 0},
                        {"huge", 1e30f, 32767}};
    for (const Bad& bad : bads) {
        std::vector<float> x(size_t(frames) * 2);
        for (int n = 0; n < frames; ++n)
            x[size_t(n) * 2] = x[size_t(n) * 2 + 1] = float(0.3 * std::sin(2 * M_PI * 1000.0 * n / rate));
        const size_t at = 2 * 100;  // left channel of frame 100
        // Only the left channel is changed, so the right sample of the same frame must still come
        // out normally.
        x[at] = bad.value;
        WriteAudio(P("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, rate, x);
        for (const char* format : {"pcm16", "pcm24"}) {
            for (bool bypass : {true, false}) {
                SCOPED_TRACE(std::string(bad.name) + " " + format + (bypass ? " bypass" : " processed"));
                std::vector<std::string> args = {"enhance", "-q", "--format", format};
                if (bypass) args.push_back("--bypass");
                args.insert(args.end(), {P("f.wav").string(), P("o.wav").string()});
                RunResult r = Run(args);
                ASSERT_EQ(r.status, 0) << r.err;
                Audio o = ReadAudio(P("o.wav"));
                ASSERT_EQ(o.info.frames, frames);
                const bool is16 = std::string(format) == "pcm16";
                if (bypass) {
                    // Sample for sample: the effect's own conversion.
                    for (size_t i = 0; i < x.size(); ++i) {
                        int32_t want;
                        // The one altered sample: the NaN and both infinities are expected as 0,
                        // the huge value as the largest positive number of the format, 32767 or
                        // 8388607.
                        if (i == at && bad.value != 0.0f) {
                            want = is16 ? bad.expected16 : (bad.expected16 ? 8388607 : 0);
                        } else if (is16) {
                            // The conversion to an integer cuts off the fraction: 0.3 * 32767 =
                            // 9830.1 becomes 9830.
                            want = int32_t(x[i] * 32767.0f);
                        } else {
                            // Scales to 32 bits first and then drops the low 8. A sample of 0.25
                            // becomes 536870912 and then 2097152.
                            want = int32_t(x[i] * 2147483648.0f) >> 8;
                        }
                        // ReadAudio returns top-aligned integers, so they are shifted down to the
                        // format's own range before comparing.
                        const int32_t got = o.raw[i] >> (is16 ? 16 : 8);
                        ASSERT_EQ(got, want) << "sample " << i;
                    }
                }
                // Away from the bad sample the level is the input's 0.3.
                const float peak = Peak(o.value, size_t(frames));
                // Bypass has to keep 0.3 within 0.01. Processing may raise the level, so its range
                // is wide and only rules out a file turned down or driven close to full scale.
                EXPECT_GT(peak, bypass ? 0.29f : 0.3f);
                EXPECT_LT(peak, bypass ? 0.31f : 0.8f);
            }
        }
    }
}

// Integer files libsndfile reads give the same output as before FFmpeg was
// added: the outputs' samples (and the WAV and AIFF files' bytes) are frozen.
TEST_F(CliTest, SndfileInputsGiveTheFrozenOutputs) {
    struct Case {
        const char* name;
        int format;
        const char* outExt;
        // The three 16-bit rows share one value and so do the two 24-bit rows: the container must
        // make no difference to the samples.
        uint64_t samplesHash;
        uint64_t bytesHash;  // 0: not compared (FLAC carries the encoder's version)
    };
    const Case cases[] = {
        {"wav16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, ".wav", 0xacfe781ac79a2999ull, 0xc7a7087bdda96b02ull},
        {"wav24", SF_FORMAT_WAV | SF_FORMAT_PCM_24, ".wav", 0xf33e5309d18f4223ull, 0x4e9a29153c23f40eull},
        {"aiff16", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, ".aiff", 0xacfe781ac79a2999ull, 0x03b63a0c49593886ull},
        {"flac16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, ".flac", 0xacfe781ac79a2999ull, 0},
        {"flac24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, ".flac", 0xf33e5309d18f4223ull, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path in = P(std::string(c.name) + "_in" + ExtensionFor(c.format));
        const fs::path out = P(std::string(c.name) + "_out" + c.outExt);
        // The hashes hold only for this exact signal. Changing its length, rate, band limit or
        // seed, or the generator in Signal, means new hashes.
        WriteAudio(in, c.format, 2, 44100, Signal(6000, 2, 44100, 9000, 31));
        RunResult r = Run({"enhance", "-q", in.string(), out.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        Audio a = ReadAudio(out);
        const std::string bytes = Bytes(out);
        // Four bytes per sample, taken from the top-aligned integers of ReadAudio.
        const uint64_t samples = Fnv1a(a.raw.data(), a.raw.size() * 4);
        EXPECT_EQ(samples, c.samplesHash);
        if (c.bytesHash) EXPECT_EQ(Fnv1a(bytes.data(), bytes.size()), c.bytesHash);
    }
}

// Lossy and other formats come through FFmpeg: first audio stream, own sample
// rate, the length the codec gives back; lossless ALAC gives the exact samples.
TEST_F(CliTest, EveryFfmpegFormatIsDecoded) {
    REQUIRE_FFMPEG();
    const int frames = 22050, rate = 44100;
    WriteAudio(P("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, rate, Signal(frames, 2, rate, 7000, 41));
    struct Case {
        const char* file;
        const char* encode;  // ffmpeg output options
        bool exact;          // lossless: bypass gives the source samples
        int decodedRate = 44100;  // Opus always decodes at 48 kHz
    };
    const Case cases[] = {
        {"aac.m4a", "-c:a aac -b:a 128k", false},
        {"mp3.mp3", "-c:a libmp3lame -b:a 128k", false},
        {"opus.opus", "-c:a libopus -b:a 96k", false, 48000},
        {"vorbis.ogg", "-c:a libvorbis", false},
        {"alac.m4a", "-c:a alac", true},
        // Two audio streams: the first is used (the second is silence).
        {"two.mkv", "-f lavfi -i anullsrc=r=44100:cl=stereo -map 0:a -map 1:a -c:a flac -shortest", true},
        // A video file: the audio stream comes second, after the picture.
        {"video.mkv", "-f lavfi -i color=c=blue:s=32x32:r=5 -map 1:v -map 0:a -c:v mpeg4 -c:a libvorbis -shortest", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Ffmpeg("-i " + Q(P("src.wav")) + " " + c.encode + " " + Q(P(c.file)));
        RunResult r = Run({"enhance", "-q", P(c.file), P("out.flac")});
        ASSERT_EQ(r.status, 0) << r.err;
        // A whole file: no decoder message, no truncation warning.
        EXPECT_EQ(r.err, "");
        Audio o = ReadAudio(P("out.flac"));
        EXPECT_EQ(o.info.samplerate, c.decodedRate);
        EXPECT_EQ(o.info.channels, 2);
        // Codecs give back whole frames of their own and the encoder's delay.
        EXPECT_NEAR(double(o.info.frames), double(frames) * c.decodedRate / rate, 2048.0);
        EXPECT_GT(Peak(o.value), 0.05f) << "silent output";
        if (c.exact) {
            ASSERT_EQ(Run({"enhance", "-q", "--bypass", P(c.file), P("by.wav")}).status, 0);
            EXPECT_EQ(ReadAudio(P("by.wav")).raw, ReadAudio(P("src.wav")).raw);
        }
    }
    // Lossy input goes through the float path: FLAC output then holds 24 bits.
    EXPECT_EQ(ReadAudio(P("out.flac")).info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_24);

    Ffmpeg("-f lavfi -i color=c=red:s=32x32:r=5:d=1 -c:v mpeg4 " + Q(P("silent-film.mkv")));
    RunResult r = Run({"enhance", P("silent-film.mkv"), P("x.flac")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("silent-film.mkv: cannot read audio: the file has no audio stream"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(P("x.flac")));
}

// A read that fails in the middle of the stream (here an AAC stream that turns
// mono) ends the run with its reason, after everything decoded before it was
// processed and written: standard output holds a prefix of what the stereo
// part alone gives, short of at most one host block and the effect's delay.
TEST_F(CliTest, ReadFailureMidStreamKeepsWhatCameBefore) {
    REQUIRE_FFMPEG();
    WriteAudio(P("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(96000, 2, 48000, 8000, 91));
    // In an ADTS file each AAC frame carries its own header, so two such files can be joined byte
    // by byte into one stream.
    Ffmpeg("-i " + Q(P("src.wav")) + " -c:a aac -f adts " + Q(P("stereo.aac")));
    Ffmpeg("-i " + Q(P("src.wav")) + " -t 0.5 -ac 1 -c:a aac -f adts " + Q(P("mono.aac")));
    // The stereo stream comes first and the half second of mono after it, so decoding works for
    // two seconds and then meets another channel count.
    std::ofstream(P("mixed.aac"), std::ios::binary) << Bytes(P("stereo.aac")) << Bytes(P("mono.aac"));
    // The stereo part alone gives the reference. Both runs write to standard output, where data
    // already sent cannot be taken back.
    ASSERT_EQ(Run({"enhance", "-q", P("stereo.aac"), "-"}, "/dev/null", P("alone.wav")).status, 0);

    RunResult r = Run({"enhance", "-q", P("mixed.aac"), "-"}, "/dev/null", P("cut.wav"));
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared, so a second message would fail as well.
    EXPECT_EQ(r.err, "sheen: " + P("mixed.aac").string() + ": the channel count changes inside the stream\n");
    const std::string alone = Bytes(P("alone.wav")), cut = Bytes(P("cut.wav"));
    // More than the 44-byte header, so that at least some audio was written.
    ASSERT_GT(cut.size(), 44u);
    // The comparison starts at the first byte, so the header on standard output must be the same
    // for both lengths.
    EXPECT_EQ(alone.compare(0, cut.size(), cut), 0) << "not a prefix";
    // Two channels of 4-byte float samples.
    const size_t frameBytes = 8;  // lossy input takes the float path
    // At most (480 + 1536) * 8 = 16128 bytes may be missing compared with the complete run.
    EXPECT_GT(cut.size() + (480 + kLatency) * frameBytes, alone.size());

    const auto before = Listing();
    // The same failure with a named output must leave no file, unlike standard output.
    r = Run({"enhance", "-q", P("mixed.aac"), P("out.flac")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the channel count changes inside the stream"), std::string::npos) << r.err;
    EXPECT_EQ(Listing(), before);
}

// Adds a value to an item of an MP4 file's moov/udta/meta/ilst (moov last in
// the file, as FFmpeg writes it, so no sample offset moves).
void AddMp4Value(const fs::path& p, const std::string& item, const std::string& value) {
    std::string b = Bytes(p);
    std::vector<size_t> parents;  // box starts from moov down to the item
    auto find = [&](size_t from, size_t to, const std::string& type) -> size_t {
        for (size_t at = from; at + 8 <= to; at += Be32At(b, at))
            if (b.compare(at + 4, 4, type) == 0) return at;
        return std::string::npos;
    };
    size_t at = find(0, b.size(), "moov");
    ASSERT_NE(at, std::string::npos);
    parents.push_back(at);
    for (const std::string& type : {std::string("udta"), std::string("meta"), std::string("ilst"), item}) {
        const size_t parent = parents.back();
        const size_t body = parent + 8 + (b.compare(parent + 4, 4, "meta") == 0 ? 4 : 0);
        at = find(body, parent + Be32At(b, parent), type);
        ASSERT_NE(at, std::string::npos) << type;
        parents.push_back(at);
    }
    ASSERT_EQ(parents[0] + Be32At(b, parents[0]), b.size()) << "moov is not last";
    std::string data;
    PutBe32(data, uint32_t(16 + value.size()));
    data += "data";
    PutBe32(data, 1);  // UTF-8
    PutBe32(data, 0);
    data += value;
    const size_t itemEnd = parents.back() + Be32At(b, parents.back());
    b.insert(itemEnd, data);
    for (size_t box : parents) {
        std::string size;
        PutBe32(size, uint32_t(Be32At(b, box) + data.size()));
        b.replace(box, 4, size);
    }
    std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
}

// Replaces the comment header of an Ogg Opus file made by FFmpeg (the second
// page, which holds it alone) with one of the comments given.
void WriteOpusComments(const fs::path& p, const TagList& comments) {
    std::string b = Bytes(p);
    auto pageEnd = [&](size_t at) {
        size_t body = 0;
        const int segments = uint8_t(b[at + 26]);
        for (int i = 0; i < segments; ++i) body += uint8_t(b[at + 27 + i]);
        return at + 27 + segments + body;
    };
    ASSERT_EQ(b.compare(0, 4, "OggS"), 0);
    const size_t second = pageEnd(0), third = pageEnd(second);
    ASSERT_EQ(b.compare(second + 27 + uint8_t(b[second + 26]), 8, "OpusTags"), 0);
    std::string packet = "OpusTags";
    PutLe32(packet, 4);
    packet += "test";
    PutLe32(packet, uint32_t(comments.size()));
    for (auto& [name, value] : comments) {
        PutLe32(packet, uint32_t(name.size() + 1 + value.size()));
        packet += name + "=" + value;
    }
    ASSERT_LT(packet.size(), 255u * 255u);
    std::string page = b.substr(second, 26);  // the header up to the segment count
    std::string lacing(packet.size() / 255, char(255));
    lacing += char(packet.size() % 255);
    page += char(lacing.size());
    page += lacing + packet;
    for (int i = 22; i < 26; ++i) page[size_t(i)] = 0;
    // Ogg's CRC-32: polynomial 0x04c11db7, no reflection, starting from 0.
    uint32_t crc = 0;
    for (unsigned char c : page) {
        crc ^= uint32_t(c) << 24;
        for (int k = 0; k < 8; ++k) crc = crc & 0x80000000u ? crc << 1 ^ 0x04c11db7u : crc << 1;
    }
    for (int i = 0; i < 4; ++i) page[size_t(22 + i)] = char(crc >> (8 * i));
    b.replace(second, third - second, page);
    std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
}

// Every tag and picture survives FLAC to FLAC, MP3 (ID3v2.4 and 2.3) to FLAC
// M4A (several `data` boxes in an item) and Opus to FLAC: several values of a tag stay several, in their order; the
// input's ReplayGain gives way to ReplayGain 2.0 tags measured on the output.
// WAV keeps what libsndfile can store in it.
TEST_F(CliTest, TagsAreCopied) {
    REQUIRE_FFMPEG();
    WriteAudio(P("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(48000, 2, 48000, 8000, 43));
    Ffmpeg("-f lavfi -i color=c=red:s=16x16:d=1 -frames:v 1 " + Q(P("cover.png")));
    Ffmpeg("-f lavfi -i color=c=blue:s=8x8:d=1 -frames:v 1 " + Q(P("back.jpg")));
    const std::string png = Bytes(P("cover.png")), jpeg = Bytes(P("back.jpg"));
    const std::string title = "Song of \xc3\xa9t\xc3\xa9";
    const TagList musical = {{"TITLE", title}, {"ARTIST", "One"}, {"ARTIST", "Two"}, {"ALBUM", "Tests, Vol. 2"},
                             {"ALBUMARTIST", "Various"}, {"TRACKNUMBER", "3/12"}, {"DISCNUMBER", "2"},
                             {"DATE", "1999"}, {"GENRE", "Ambient"}, {"COMMENT", "made for a test"},
                             {"MOOD", "calm"}, {"COMPOSER", "Someone Else"}};
    const std::vector<FlacPicture> pictures = {{3, "image/png", "Front art", png}, {4, "image/jpeg", "", jpeg}};

    // FLAC: the comments and pictures as tag editors store them, with the
    // input's ReplayGain and the encoder's name, which the output must not keep.
    Ffmpeg("-i " + Q(P("src.wav")) + " " + Q(P("tagged.flac")));
    TagList flacComments = musical;
    flacComments.insert(flacComments.begin() + 2, {"REPLAYGAIN_TRACK_GAIN", "-7.00 dB"});
    flacComments.push_back({"REPLAYGAIN_ALBUM_GAIN", "-6.50 dB"});
    flacComments.push_back({"ENCODER", "some encoder"});
    WriteFlacMetadata(P("tagged.flac"), flacComments, pictures);

    // MP3, ID3v2.4: several values of a frame separated by NUL.
    Ffmpeg("-i " + Q(P("src.wav")) + " -c:a libmp3lame -id3v2_version 0 " + Q(P("plain.mp3")));
    auto utf8 = [](const std::string& text) { return "\x03" + text; };
    const std::string apicFront = "\x03image/png" + std::string(1, '\0') + "\x03" + "Front art" + std::string(1, '\0') + png;
    const std::string apicBack = "\x03image/jpeg" + std::string(1, '\0') + "\x04" + std::string(1, '\0') + jpeg;
    const std::string z(1, '\0');
    const std::string id3v24 = Id3v2Tag(4, {{"TIT2", utf8(title)}, {"TPE1", utf8("One" + z + "Two")},
                                            {"TXXX", utf8("REPLAYGAIN_TRACK_GAIN" + z + "-7.00 dB")},
                                            {"TALB", utf8("Tests, Vol. 2")}, {"TPE2", utf8("Various")},
                                            {"TRCK", utf8("3/12")}, {"TPOS", utf8("2")}, {"TDRC", utf8("1999")},
                                            {"TCON", utf8("Ambient")}, {"COMM", "\x03" "eng" + z + "made for a test"},
                                            {"TXXX", utf8("MOOD" + z + "calm")}, {"TCOM", utf8("Someone Else")},
                                            {"TSSE", utf8("some encoder")}, {"APIC", apicFront}, {"APIC", apicBack}});
    std::ofstream(P("tagged.mp3"), std::ios::binary) << id3v24 << Bytes(P("plain.mp3"));
    // ID3v2.3 in UTF-16 with a byte order mark, one value per frame.
    auto utf16 = [](const std::string& ascii) {
        std::string out = "\x01\xff\xfe";
        for (char c : ascii) out += c, out += '\0';
        return out;
    };
    const std::string id3v23 = Id3v2Tag(3, {{"TIT2", utf16("Plain title")}, {"TPE1", utf16("Solo")}, {"APIC", apicFront}});
    std::ofstream(P("v23.mp3"), std::ios::binary) << id3v23 << Bytes(P("plain.mp3"));

    // M4A with cover art, as FFmpeg writes it.
    Ffmpeg("-i " + Q(P("src.wav")) + " -i " + Q(P("cover.png")) +
           " -map 0 -map 1 -c:a aac -c:v copy -disposition:v attached_pic -metadata title='M4A title' "
           "-metadata artist=One -metadata album_artist=Various -metadata track=5 " + Q(P("tagged.m4a")));
    AddMp4Value(P("tagged.m4a"), "\xa9" "ART", "Two");
    // Opus: two ARTIST comments, and a ReplayGain value of the input.
    Ffmpeg("-i " + Q(P("src.wav")) + " -c:a libopus " + Q(P("tagged.opus")));
    WriteOpusComments(P("tagged.opus"), {{"TITLE", title}, {"ARTIST", "One"}, {"R128_TRACK_GAIN", "-256"},
                                         {"ARTIST", "Two"}, {"MOOD", "calm"}});

    struct Case {
        const char* in;
        TagList want;  // before the measured ReplayGain
        std::vector<FlacPicture> pictures;
    };
    const Case cases[] = {
        {"tagged.flac", musical, pictures},
        {"tagged.mp3", musical, {{3, "image/png", "Front art", png}, {4, "image/jpeg", "", jpeg}}},
        {"v23.mp3", {{"TITLE", "Plain title"}, {"ARTIST", "Solo"}}, {{3, "image/png", "Front art", png}}},
        {"tagged.opus", {{"TITLE", title}, {"ARTIST", "One"}, {"ARTIST", "Two"}, {"MOOD", "calm"}}, {}},
        {"tagged.m4a", {{"TITLE", "M4A title"}, {"ARTIST", "One"}, {"ARTIST", "Two"}, {"ALBUMARTIST", "Various"}, {"TRACKNUMBER", "5"}},
         {{3, "image/png", "", png}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        RunResult r = Run({"enhance", "-q", P(c.in), P("out.flac")});
        ASSERT_EQ(r.status, 0) << r.err;
        FlacMetadata m = ReadFlacMetadata(P("out.flac"));
        ASSERT_GE(m.comments.size(), 2u);
        const TagList rg(m.comments.end() - 2, m.comments.end());
        m.comments.resize(m.comments.size() - 2);
        EXPECT_EQ(m.comments, c.want);
        EXPECT_EQ(m.pictures, c.pictures);
        // ReplayGain 2.0 of the output itself: -18 LUFS less its loudness,
        // and its largest sample.
        ASSERT_EQ(rg[0].first, "REPLAYGAIN_TRACK_GAIN");
        ASSERT_EQ(rg[1].first, "REPLAYGAIN_TRACK_PEAK");
        Audio o = ReadAudio(P("out.flac"));
        ebur128_state* st = ebur128_init(2, unsigned(o.info.samplerate), EBUR128_MODE_I);
        ebur128_add_frames_float(st, o.value.data(), size_t(o.info.frames));
        double lufs = 0;
        ebur128_loudness_global(st, &lufs);
        ebur128_destroy(&st);
        EXPECT_NEAR(std::stod(rg[0].second), -18.0 - lufs, 0.006) << rg[0].second;
        EXPECT_EQ(rg[0].second.substr(rg[0].second.size() - 3), " dB");
        EXPECT_NEAR(std::stod(rg[1].second), Peak(o.value), 1e-6) << rg[1].second;
    }
    // The FLAC input's samples are not touched by the tags.
    ASSERT_EQ(Run({"enhance", "-q", "--bypass", P("tagged.flac"), P("by.flac")}).status, 0);
    EXPECT_EQ(ReadAudio(P("by.flac")).raw, ReadAudio(P("src.wav")).raw);

    ASSERT_EQ(Run({"enhance", "-q", P("tagged.flac"), P("out.wav")}).status, 0);
    SNDFILE* f = nullptr;
    SF_INFO info{};
    f = sf_open(P("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr);
    const char* wavTitle = sf_get_string(f, SF_STR_TITLE);
    const char* wavArtist = sf_get_string(f, SF_STR_ARTIST);
    EXPECT_EQ(std::string(wavTitle ? wavTitle : ""), title);
    EXPECT_EQ(std::string(wavArtist ? wavArtist : ""), "One; Two");
    sf_close(f);
}

// --gain scales the effect's output before it is written: integers rounded
// and saturated, floats multiplied; the ReplayGain tags describe the result.
TEST_F(CliTest, GainScalesTheOutput) {
    WriteAudio(P("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(24000, 2, 48000, 8000, 91));
    WriteAudio(P("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, Signal(24000, 2, 48000, 8000, 91));
    const double factor = std::pow(10.0, -6.5 / 20.0);
    for (const char* in : {"in16.wav", "inf.wav"}) {
        SCOPED_TRACE(in);
        const bool isFloat = std::string(in) == "inf.wav";
        ASSERT_EQ(Run({"enhance", "-q", P(in), P("plain.wav")}).status, 0);
        RunResult r = Run({"enhance", "-q", "--gain", "-6.5", P(in), P("quiet.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        Audio plain = ReadAudio(P("plain.wav")), quiet = ReadAudio(P("quiet.wav"));
        ASSERT_EQ(plain.raw.size(), quiet.raw.size());
        size_t wrong = 0;
        for (size_t i = 0; i < plain.raw.size(); ++i) {
            if (isFloat) {
                wrong += quiet.value[i] != plain.value[i] * float(factor);
            } else {
                const int32_t v = plain.raw[i] >> 16;
                wrong += (quiet.raw[i] >> 16) != int32_t(std::nearbyint(v * factor));
            }
        }
        EXPECT_EQ(wrong, 0u);
        // A gain that would pass full scale saturates.
        ASSERT_EQ(Run({"enhance", "-q", "--gain", "40", P(in), P("loud.wav")}).status, 0);
        if (!isFloat) EXPECT_NEAR(Peak(ReadAudio(P("loud.wav")).value), 1.0f, 1e-4f);
    }
    ASSERT_EQ(Run({"enhance", "-q", P("in16.wav"), P("plain.flac")}).status, 0);
    ASSERT_EQ(Run({"enhance", "-q", "--gain", "-6.5", P("in16.wav"), P("quiet.flac")}).status, 0);
    const double plainGain = std::stod(FlacComments(P("plain.flac")).at("REPLAYGAIN_TRACK_GAIN"));
    const double quietGain = std::stod(FlacComments(P("quiet.flac")).at("REPLAYGAIN_TRACK_GAIN"));
    EXPECT_NEAR(quietGain - plainGain, 6.5, 0.02);
    for (const char* bad : {"loud", "nan", "100", ""}) {
        RunResult r = Run({"enhance", "--gain", bad, P("in16.wav"), P("x.wav")});
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("--gain: expected decibels"), std::string::npos) << r.err;
    }
}

// A WAV whose data chunk claims more than the file holds (a copy cut short):
// the program says so, names the frames it read, and OUT holds exactly them.
TEST_F(CliTest, TruncatedWavIsReported) {
    const int frames = 8000;
    WriteAudio(P("full.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(frames, 2, 48000, 8000, 47));
    const std::string full = Bytes(P("full.wav"));
    // The samples take 8000 * 4 = 32000 bytes at the end of the file, and what comes before them
    // is the header.
    const size_t header = full.size() - size_t(frames) * 4;
    const int kept = 5000;
    // Cut in the middle of a frame: the partial frame is not audio.
    std::ofstream(P("cut.wav"), std::ios::binary).write(full.data(), std::streamsize(header + kept * 4 + 3));
    for (bool bypass : {true, false}) {
        SCOPED_TRACE(bypass ? "bypass" : "processed");
        std::vector<std::string> args = {"enhance", "-q"};
        if (bypass) args.push_back("--bypass");
        args.insert(args.end(), {P("cut.wav").string(), P("out.wav").string()});
        RunResult r = Run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The warning must appear even though the run uses -q.
        EXPECT_NE(r.err.find("cut.wav: warning: truncated"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("declares 8000 sample frames"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("read and processed those 5000"), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        Audio o = ReadAudio(P("out.wav"));
        ASSERT_EQ(o.info.frames, kept);
        if (bypass) {
            std::vector<int32_t> first(ReadAudio(P("full.wav")).raw);
            // Cuts the samples of the whole file to the first 5000 frames, which bypass has to
            // reproduce exactly.
            first.resize(size_t(kept) * 2);
            EXPECT_EQ(o.raw, first);
        }
    }
    // A whole file gives no such warning.
    RunResult r = Run({"enhance", "-q", P("full.wav"), P("out.wav")});
    EXPECT_EQ(r.err, "");
}

// A WAV whose LIST chunk holds a member sized 2^32 - 8: added to its place in
// 32 bits, that size leads back to the member itself, and the system's
// libsndfile loops on it for ever while opening the file. The program reads
// such a file all the same, to the output of the file without the list.
TEST_F(CliTest, WavWithAListMemberThatWrapsRoundIsRead) {
    WriteAudio(P("clean.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(6000, 2, 48000, 8000, 11));
    ASSERT_EQ(Run({"enhance", "-q", P("clean.wav"), P("clean-out.wav")}).status, 0);
    const std::string clean = Bytes(P("clean.wav"));
    const size_t data = clean.find("data");
    ASSERT_NE(data, std::string::npos);
    const std::string list = "LIST" + Le32Bytes(28) + "INFO" + "ISFT" + Le32Bytes(6) + std::string("sheen\0", 6) + "IXYZ" +
                             Le32Bytes(0xFFFFFFF8u) + std::string(2, '\0');
    const struct {
        const char* name;
        size_t at;  // where the list goes
    } cases[] = {{"before-data.wav", data}, {"after-data.wav", clean.size()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string damaged = clean;
        damaged.insert(c.at, list);
        damaged.replace(4, 4, Le32Bytes(uint32_t(damaged.size() - 8)));
        std::ofstream(P(c.name), std::ios::binary) << damaged;
        RunResult r = Run({"enhance", "-q", P(c.name), P("out.wav")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadAudio(P("out.wav")).raw, ReadAudio(P("clean-out.wav")).raw);
    }
}

// The walk that keeps such files from libsndfile leaves it every WAV of the
// usual shapes: cut short, each is still reported with libsndfile's exact
// frame count (FFmpeg's would be "about").
TEST_F(CliTest, UsualWavHeadersStayWithLibsndfile) {
    const int frames = 8000;
    const std::string info = "LIST" + Le32Bytes(30) + "INFO" + "ISFT" + Le32Bytes(6) + std::string("sheen\0", 6) + "INAM" +
                             Le32Bytes(3) + std::string("ab\0\0", 4);
    const struct {
        const char* name;
        int format;
        int frameBytes;
        std::string beforeData;  // a chunk put in before the data chunk
    } cases[] = {
        {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, ""},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8, ""},  // with fact and PEAK chunks
        {"wavex.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 4, ""},
        {"u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, 2, ""},
        {"info.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 4, info},  // members odd and even in length
        {"bwf.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 6, "bext" + Le32Bytes(602) + std::string(602, '\0')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAudio(P("full.wav"), c.format, 2, 48000, Signal(frames, 2, 48000, 8000, 3));
        std::string whole = Bytes(P("full.wav"));
        const size_t dataAt = whole.size() - size_t(frames) * size_t(c.frameBytes) - 8;
        ASSERT_EQ(whole.compare(dataAt, 4, "data"), 0);
        whole.insert(dataAt, c.beforeData);
        const size_t cut = whole.size() - size_t(frames / 2) * size_t(c.frameBytes);
        std::ofstream(P(c.name), std::ios::binary).write(whole.data(), std::streamsize(cut));
        RunResult r = Run({"enhance", "-q", P(c.name), P("out.flac")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("declares 8000 sample frames, the file holds 4000"), std::string::npos) << r.err;
    }
}

// Writes `bytes` into a pipe or FIFO on a thread of its own, the way a shell's
// process substitution or a producer would; every wait is bounded, and a
// reader that leaves early ends the writer (EPIPE, SIGPIPE ignored).
class StreamWriter {
public:
    // Into the write end of a pipe (taken over).
    StreamWriter(int fd, std::string bytes) : thread_([fd, b = std::move(bytes)] { WriteAllOf(fd, b); }) {}
    // Into a FIFO, once a reader has opened it (at most 60 s from now).
    StreamWriter(const fs::path& fifo, std::string bytes)
        : thread_([fifo, b = std::move(bytes)] {
              const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
              int fd;
              while ((fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO &&
                     std::chrono::steady_clock::now() < deadline)
                  usleep(2000);
              if (fd < 0) return;
              fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
              WriteAllOf(fd, b);
          }) {}
    ~StreamWriter() { thread_.join(); }

private:
    static void WriteAllOf(int fd, const std::string& b) {
        signal(SIGPIPE, SIG_IGN);
        for (size_t at = 0; at < b.size();) {
            const ssize_t n = write(fd, b.data() + at, b.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            at += size_t(n);
        }
        close(fd);
    }
    std::thread thread_;
};

// An input that cannot be read twice (a FIFO, the pipe of a shell's `<(...)`)
// is read once from start to end: the whole stream is processed and its tags
// kept, so OUT is byte for byte what the same file on disk gives, also in a
// batch, whose probe must leave the stream to the run that processes it.
TEST_F(CliTest, StreamsAreReadOnceAndWhole) {
    REQUIRE_FFMPEG();
    // 12 s of 16-bit stereo: more than FFmpeg reads ahead when it probes.
    WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(12 * 48000, 2, 48000, 8000, 71));
    Ffmpeg("-i " + Q(P("long.wav")) + " -metadata title=Streamed -metadata artist=Someone " + Q(P("tagged.flac")));
    fs::create_directory(P("batch"));
    for (const char* source : {"long.wav", "tagged.flac"}) {
        ASSERT_EQ(Run({"enhance", "-q", P(source), P("ref.flac")}).status, 0);
        const std::string reference = Bytes(P("ref.flac"));
        for (const char* transport : {"fifo", "pipe", "fifo in a batch"}) {
            SCOPED_TRACE(std::string(source) + " through a " + transport);
            fs::remove(P("out.flac"));
            fs::remove(P("batch/stream.flac"));
            fs::remove(P("stream"));
            std::optional<StreamWriter> writer;
            RunResult r;
            if (std::string(transport) == "pipe") {
                int ends[2];
                ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
                writer.emplace(ends[1], Bytes(P(source)));
                passFd_ = ends[0];
                r = Run({"enhance", "/dev/fd/3", P("out.flac")});
            } else {
                ASSERT_EQ(mkfifo(P("stream").c_str(), 0600), 0);
                writer.emplace(P("stream"), Bytes(P(source)));
                r = std::string(transport) == "fifo" ? Run({"enhance", P("stream"), P("out.flac")})
                                                     : Run({"enhance", "-o", P("batch"), P("stream")});
            }
            writer.reset();
            ASSERT_EQ(r.status, 0) << r.err;
            const fs::path out = std::string(transport) == "fifo in a batch" ? P("batch/stream.flac") : P("out.flac");
            EXPECT_EQ(ReadAudio(out).info.frames, 12 * 48000);
            EXPECT_TRUE(Bytes(out) == reference) << "OUT differs from the file's own";
        }
    }
    EXPECT_EQ(FlacComments(P("ref.flac"))["TITLE"], "Streamed");
}

// An input without a single sample frame is refused with exit 1 before
// anything is written, whatever carries it: a batch counts it as failed on
// every run instead of leaving an empty output that later runs take as done.
TEST_F(CliTest, InputsWithoutFramesFailEveryTime) {
    REQUIRE_FFMPEG();
    WriteAudio(P("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4000, 2, 48000, 8000, 72));
    fs::create_directory(P("lib"));
    WriteAudio(P("lib/empty.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, {});
    // A FLAC stream that leaves its length open and holds no frame.
    Ffmpeg("-f lavfi -i anullsrc=r=48000:cl=stereo -t 0 -f flac " + Q(P("lib/empty.flac")));
    for (const char* name : {"lib/empty.wav", "lib/empty.flac"}) {
        SCOPED_TRACE(name);
        RunResult r = Run({"enhance", "-", "-"}, P(name), P("stdout.wav"));
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no audio: the input holds no sample frames"), std::string::npos) << r.err;
        r = Run({"enhance", P(name), P("out.flac")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("no audio: the input holds no sample frames"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(P("out.flac")));
    }
    // Refused before OUT is made: not even a WAV header went to standard output.
    EXPECT_EQ(fs::file_size(P("stdout.wav")), 0u);

    fs::create_directory(P("out"));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        RunResult r = Run({"enhance", "-o", P("out"), P("good.wav"), P("lib/empty.wav")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("failed: " + P("lib/empty.wav").string() + ": no audio"), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(P("out/good.flac")));
        EXPECT_FALSE(fs::exists(P("out/empty.flac")));
        r = Run({"enhance", "-r", "-o", P("out"), P("lib")});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("failed: " + P("lib/empty.flac").string() + ": no audio"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(P("out/lib/empty.flac")));
        EXPECT_FALSE(fs::exists(P("out/lib/empty.wav")));
    }
}

// A tree is mirrored under OUTDIR/NAME; what is not audio is skipped with a
// line each; outputs newer than their input are skipped unless --force; a
// file that fails does not stop the others, and the run then exits 1.
TEST_F(CliTest, TreesAreMirroredSkippedAndResumed) {
    fs::create_directories(P("lib/artist/album"));
    fs::create_directories(P("lib/singles"));
    fs::create_directory(P("out"));
    WriteAudio(P("lib/artist/album/01 one.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
               Signal(6000, 2, 48000, 8000, 51));
    WriteAudio(P("lib/artist/album/02 two.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, 44100,
               Signal(6000, 2, 44100, 9000, 52));
    WriteAudio(P("lib/singles/three.aiff"), SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 1, 48000,
               Signal(6000, 1, 48000, 8000, 53));
    std::ofstream(P("lib/artist/album/notes.txt")) << "liner notes, not audio\n";
    std::ofstream(P("lib/artist/album/cover.jpg")) << "\xff\xd8\xff not really a picture";
    const std::vector<std::string> audio = {"lib/artist/album/01 one", "lib/artist/album/02 two", "lib/singles/three"};

    RunResult r = Run({"enhance", "-r", "-o", P("out"), P("lib")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("notes.txt: skipped, not audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cover.jpg: skipped, not audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sheen: 3 done, 0 already done, 2 not audio, 0 failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("real time"), std::string::npos) << "summary lines without --verbose:\n" << r.err;
    for (const auto& name : audio) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(P("out/" + name + ".flac")));
        // Each file as if enhanced alone.
        const std::string in = fs::exists(P(name + ".wav")) ? name + ".wav" : fs::exists(P(name + ".flac")) ? name + ".flac" : name + ".aiff";
        ASSERT_EQ(Run({"enhance", "-q", P(in), P("alone.flac")}).status, 0);
        EXPECT_EQ(ReadAudio(P("out/" + name + ".flac")).raw, ReadAudio(P("alone.flac")).raw);
    }
    EXPECT_FALSE(fs::exists(P("out/lib/artist/album/notes.flac")));

    // Interrupted and run again: nothing is redone, except what changed since.
    const auto stamp = fs::last_write_time(P("out/lib/singles/three.flac"));
    fs::last_write_time(P("lib/artist/album/01 one.wav"), fs::file_time_type::clock::now() + std::chrono::hours(1));
    r = Run({"enhance", "-r", "-o", P("out"), P("lib")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("sheen: 1 done, 2 already done, 2 not audio, 0 failed"), std::string::npos) << r.err;
    EXPECT_EQ(fs::last_write_time(P("out/lib/singles/three.flac")), stamp);
    r = Run({"enhance", "-r", "--force", "-q", "-o", P("out"), P("lib")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(fs::last_write_time(P("out/lib/singles/three.flac")), stamp);
    fs::last_write_time(P("lib/artist/album/01 one.wav"), fs::file_time_type::clock::now() - std::chrono::hours(1));

    // One output cannot be written: the rest is done, the reason is listed.
    fs::remove(P("out/lib/singles/three.flac"));
    fs::create_directory(P("out/lib/singles/three.flac"));
    r = Run({"enhance", "-r", "--force", "--verbose", "-o", P("out"), P("lib")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sheen: 2 done, 0 already done, 2 not audio, 1 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sheen: failed: " + P("lib/singles/three.aiff").string() + ": " +
                         P("out/lib/singles/three.flac").string() + ": is a directory"),
              std::string::npos)
        << r.err;
    // --verbose: one summary line per file done.
    size_t summaries = 0;
    for (size_t at = 0; (at = r.err.find("real time", at)) != std::string::npos; ++at) ++summaries;
    EXPECT_EQ(summaries, 2u) << r.err;

    // The output directory inside the tree is not walked into.
    fs::create_directory(P("lib/enhanced"));
    r = Run({"enhance", "-r", "-q", "-o", P("lib/enhanced"), P("lib")});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Run({"enhance", "-r", "-o", P("lib/enhanced"), P("lib")});
    EXPECT_NE(r.err.find("sheen: 0 done, 3 already done, 2 not audio, 0 failed"), std::string::npos) << r.err;
}

// --shard K/N takes a share of the batch that depends only on the output
// paths: the shards together give exactly the single run, each file once, and
// a shard run again resumes.
TEST_F(CliTest, ShardsTogetherEqualOneRun) {
    for (int i = 0; i < 12; ++i) {
        const std::string dir = "lib/d" + std::to_string(i % 3);
        fs::create_directories(P(dir));
        WriteAudio(P(dir + "/t" + std::to_string(i) + ".wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, i % 4 == 0 ? 1 : 2,
                   48000, Signal(3000, i % 4 == 0 ? 1 : 2, 48000, 8000, 100 + i));
    }
    std::ofstream(P("lib/d0/notes.txt")) << "not audio\n";
    ASSERT_EQ(Run({"enhance", "-q", "-r", "-o", P("single"), P("lib")}).status, 0);
    const auto single = TreeContents(P("single"));
    ASSERT_EQ(single.size(), 12u);
    for (int count : {1, 3, 5}) {
        SCOPED_TRACE(count);
        std::map<std::string, std::string> together;
        size_t total = 0;
        for (int k = 1; k <= count; ++k) {
            const fs::path out = P("shard" + std::to_string(k));
            fs::remove_all(out);
            RunResult r = Run({"enhance", "-r", "--shard", std::to_string(k) + "/" + std::to_string(count), "-o",
                               out.string(), P("lib")});
            ASSERT_EQ(r.status, 0) << r.err;
            const auto part = TreeContents(out);
            total += part.size();
            together.insert(part.begin(), part.end());
            // The same shard again: all of it already done.
            r = Run({"enhance", "-r", "--shard", std::to_string(k) + "/" + std::to_string(count), "-o", out.string(),
                     P("lib")});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("sheen: 0 done, " + std::to_string(part.size()) + " already done"), std::string::npos)
                << r.err;
        }
        EXPECT_EQ(total, single.size());
        EXPECT_TRUE(together == single);
    }
}

// "-" reads a WAV stream (or raw float with --raw RATE) from standard input
// and writes WAV to standard output, with nothing but audio there.
TEST_F(CliTest, PipesCarryAudioOnly) {
    const int frames = 7000;
    const std::vector<float> x = Signal(frames, 2, 48000, 8000, 61);
    WriteAudio(P("in16.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, x);
    WriteAudio(P("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 48000, x);
    // The raw file has no header, only interleaved floats, so the rate must come from the command
    // line.
    std::ofstream(P("in.raw"), std::ios::binary)
        .write(reinterpret_cast<const char*>(x.data()), std::streamsize(x.size() * 4));
    // The references are made from file to file, so the cases below differ from them only in the
    // use of pipes.
    ASSERT_EQ(Run({"enhance", "-q", P("in16.wav"), P("ref16.wav")}).status, 0);
    ASSERT_EQ(Run({"enhance", "-q", P("inf.wav"), P("reff.wav")}).status, 0);

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdinFile;
        const char* reference;
    };
    const Case cases[] = {
        {"wav on stdin", {"enhance", "-", P("o.flac")}, P("in16.wav"), "ref16.wav"},
        {"raw on stdin", {"enhance", "--raw", "48000", "-", P("o.wav")}, P("in.raw"), "reff.wav"},
        {"wav on stdout", {"enhance", P("in16.wav"), "-"}, "/dev/null", "ref16.wav"},
        {"float wav on stdout", {"enhance", P("inf.wav"), "-"}, "/dev/null", "reff.wav"},
        {"stdin to stdout", {"enhance", "-", "-"}, P("in16.wav"), "ref16.wav"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the results of earlier cases, so a run that wrote nothing cannot pass with an
        // old file.
        fs::remove(P("o.flac"));
        fs::remove(P("o.wav"));
        // In these rows OUT is the last argument, and the result is looked for accordingly.
        const bool toStdout = c.args.back() == "-";
        RunResult r = Run(c.args, c.stdinFile, toStdout ? P("stdout.wav").string() : "/dev/null");
        ASSERT_EQ(r.status, 0) << r.err;
        // The summary line goes to stderr.
        EXPECT_NE(r.err.find("real time"), std::string::npos) << r.err;
        const fs::path result = toStdout ? P("stdout.wav") : fs::path(c.args.back());
        Audio o = ReadAudio(result), ref = ReadAudio(P(c.reference));
        EXPECT_EQ(o.info.frames, frames);
        EXPECT_EQ(o.raw, ref.raw);
        if (toStdout) {
            // A bare WAV: 44-byte header, then exactly the samples.
            const int bytes = std::string(c.reference) == "reff.wav" ? 4 : 2;
            // For 7000 stereo frames that is 44 + 28000 bytes with 16-bit samples and 44 + 56000
            // with float. Any text on standard output would change the size.
            EXPECT_EQ(fs::file_size(result), 44u + size_t(frames) * 2 * bytes);
        }
    }
    RunResult r = Run({"enhance", "-o", P("."), "-"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input cannot be part of a batch"), std::string::npos) << r.err;
}

// A write that fails, at the first bytes or in the middle of the stream, is
// reported with its cause after the blocks before it went out, and leaves no
// OUT or temporary behind.
TEST_F(CliTest, WriteFailuresNameTheirCause) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(48000, 2, 48000, 8000, 81));
    constexpr rlim_t kLimit = 100000;  // about half of the 192 kB output
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string stdoutPath;
        rlim_t limit;
        std::string message;
    };
    const Case cases[] = {
        {"standard output full", {"enhance", P("in.wav"), "-"}, "/dev/full", RLIM_INFINITY,
         "sheen: -: write failed: No space left on device\n"},
        {"standard output full, float", {"enhance", "--format", "float", P("in.wav"), "-"}, "/dev/full",
         RLIM_INFINITY, "sheen: -: write failed: No space left on device\n"},
        {"standard output cut mid-stream", {"enhance", P("in.wav"), "-"}, P("stdout.wav"), kLimit,
         "sheen: -: write failed: File too large\n"},
        {"WAV file cut mid-stream", {"enhance", P("in.wav"), P("out.wav")}, "/dev/null", kLimit,
         "out.wav: write failed: "},
        {"FLAC file cut mid-stream", {"enhance", "--block", "37", P("in.wav"), P("out.flac")}, "/dev/null", kLimit,
         "out.flac: write failed: "},
        // libsndfile's own text for a failed FLAC write may name another step
        // ("initialization of the flac decoder"); the cause is the system's.
        {"FLAC file cut mid-stream, its cause", {"enhance", P("in.wav"), P("out.flac")}, "/dev/null", kLimit,
         "out.flac: write failed: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(P("stdout.wav"));
        const auto before = Listing();
        fileSizeLimit_ = c.limit;
        RunResult r = Run(c.args, "/dev/null", c.stdoutPath);
        fileSizeLimit_ = RLIM_INFINITY;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        if (c.stdoutPath == P("stdout.wav")) {
            // Everything up to the limit went out: the failure came from the
            // file, not from a write cut short elsewhere.
            EXPECT_EQ(fs::file_size(P("stdout.wav")), kLimit);
            fs::remove(P("stdout.wav"));
        }
        EXPECT_EQ(Listing(), before);
    }
}

// A lossy OUT cuts away the band the effect adds: the program says so.
TEST_F(CliTest, LossyOutputIsWarnedAbout) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4800, 2, 48000, 8000, 71));
    struct Case {
        std::vector<std::string> args;
        bool warned;
    };
    fs::create_directory(P("d"));
    // Each lossy row has a counterpart without a warning: a FLAC output, the -q option or a batch
    // left at its default format.
    const Case cases[] = {
        {{"enhance", P("in.wav"), P("o.ogg")}, true},
        {{"enhance", P("in.wav"), P("o.opus")}, true},
        {{"enhance", P("in.wav"), P("o.mp3")}, true},
        {{"enhance", P("in.wav"), P("o.flac")}, false},
        {{"enhance", "-q", P("in.wav"), P("q.ogg")}, false},
        {{"enhance", "--to", "ogg", "-o", P("d"), P("in.wav")}, true},
        {{"enhance", "-o", P("d"), P("in.wav")}, false},
    };
    for (const Case& c : cases) {
        // The last two arguments are enough to tell the rows apart.
        SCOPED_TRACE(c.args[c.args.size() - 1] + " " + c.args[c.args.size() - 2]);
        RunResult r = Run(c.args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The message may be worded in either of two ways, and one of them is enough. The
        // comparison with c.warned also fails when a warning appears where none is expected.
        EXPECT_EQ(r.err.find("warning: a lossy format") != std::string::npos ||
                      r.err.find("is a lossy format") != std::string::npos,
                  c.warned)
            << r.err;
    }
}

// Opus stores 8, 12, 16, 24 and 48 kHz only: other rates are resampled to
// 48 kHz after the effect, and the program says so.
TEST_F(CliTest, OpusOutputIsResampledTo48kHz) {
    struct Case {
        const char* name;
        int channels, rate, format;
        bool resampled;
    };
    const Case cases[] = {{"44.1 kHz stereo", 2, 44100, SF_FORMAT_PCM_16, true},
                          {"22.05 kHz mono float", 1, 22050, SF_FORMAT_FLOAT, true},
                          {"96 kHz 24-bit", 2, 96000, SF_FORMAT_PCM_24, true},
                          {"16 kHz, stored as it is", 2, 16000, SF_FORMAT_PCM_16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int frames = c.rate;  // one second
        WriteAudio(P("in.wav"), SF_FORMAT_WAV | c.format, c.channels, c.rate,
                   Signal(frames, c.channels, c.rate, 5000, 7));
        RunResult r = Run({"enhance", P("in.wav"), P("out.opus")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("resampled to 48 kHz") != std::string::npos, c.resampled) << r.err;
        Audio o = ReadAudio(P("out.opus"));
        EXPECT_EQ(o.info.channels, c.channels);
        const int stored = c.resampled ? 48000 : c.rate;
        EXPECT_EQ(o.info.samplerate, stored);
        EXPECT_NEAR(double(o.info.frames), double(stored), stored / 40.0);
        EXPECT_GT(Peak(o.value), 0.05f);
    }
}

// A resampler that fails ends the run: exit 1, the resampler named, and no
// output with audio silently missing.
TEST_F(CliTest, ResamplerFailureFailsTheRun) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, Signal(44100, 2, 44100, 5000, 7));
    const auto before = Listing();
    ASSERT_EQ(setenv("LD_PRELOAD", SHEEN_FAILING_RESAMPLER_PRELOAD, 1), 0);
    ASSERT_EQ(setenv("SHEEN_TEST_SWR_FAIL", "1", 1), 0);
    RunResult r = Run({"enhance", P("in.wav"), P("out.opus")});
    unsetenv("SHEEN_TEST_SWR_FAIL");
    unsetenv("LD_PRELOAD");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(P("out.opus").string() + ": the resampler (libswresample) failed"), std::string::npos)
        << r.err;
    EXPECT_EQ(Listing(), before);
}

// The README quotes the help text; they must not drift apart.
TEST_F(CliTest, ReadmeQuotesTheHelpText) {
    RunResult r = Run({"--help"}, "/dev/null", P("help.txt").string());
    ASSERT_EQ(r.status, 0);
    const std::string help = ReadText(P("help.txt"));
    const std::string readme = ReadText(SHEEN_SOURCE_DIR "/README.md");
    // The help text must stand in the README unchanged as a complete code block, so a missing line
    // or a changed space is enough to fail.
    EXPECT_NE(readme.find("```\n" + help + "```\n"), std::string::npos) << help;
}

// Runs the program with standard error on a terminal; returns what it wrote
// there (bounded: a program still running after a minute is killed).
std::string RunOnTerminal(const std::vector<std::string>& programArgs, int& status) {
    std::vector<std::string> args = {SHEEN_CLI_PATH};
    args.insert(args.end(), programArgs.begin(), programArgs.end());
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const std::string slave = ptsname(master);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 2, slave.c_str(), O_RDWR | O_NOCTTY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    EXPECT_EQ(posix_spawn(&pid, SHEEN_CLI_PATH, &fa, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    std::string text;
    status = 0;
    // Read until the program has ended and the terminal is drained (bounded).
    for (int rounds = 0; rounds < 600; ++rounds) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, size_t(n));
                continue;
            }
        }
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            break;
        }
    }
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    for (pollfd p{master, POLLIN, 0}; poll(&p, 1, 50) > 0;) {
        char buf[4096];
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, size_t(n));
    }
    close(master);
    return text;
}

// With standard error on a terminal a batch shows one progress line: files
// done of the total, hours of audio, the time left.
TEST_F(CliTest, BatchProgressOnATerminal) {
    fs::create_directory(P("out"));
    std::vector<std::string> args = {"enhance", "-j", "1", "-o", P("out")};
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i) + ".wav";
        WriteAudio(P(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4800, 2, 48000, 8000, 80 + i));
        args.push_back(P(name));
    }
    int status = 0;
    const std::string text = RunOnTerminal(args, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("0 of 3 files, 0:00:00 of 0:00:00 of audio, ETA"), std::string::npos) << text;
    EXPECT_NE(text.find("3 of 3 files"), std::string::npos) << text;
    EXPECT_NE(text.find("sheen: 3 done, 0 already done, 0 not audio, 0 failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("real time"), std::string::npos) << text;
}

// The audio done moves while a long file is processed, not only when it ends.
TEST_F(CliTest, BatchProgressCountsAudioAsItIsProcessed) {
    fs::create_directory(P("out"));
    WriteAudio(P("long.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Noise(48000 * 60, 11));
    int status = 0;
    const std::string text = RunOnTerminal({"enhance", "--block", "4", "-o", P("out"), P("long.wav")}, status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    // Some display while no file was done yet shows audio done.
    bool moved = false;
    for (size_t at = 0; (at = text.find("0 of 1 files, ", at)) != std::string::npos; ++at) {
        int h = 0, m = 0, sec = 0;
        if (std::sscanf(text.c_str() + at, "0 of 1 files, %d:%d:%d of 0:01:00", &h, &m, &sec) == 3 &&
            h * 3600 + m * 60 + sec > 0)
            moved = true;
    }
    EXPECT_TRUE(moved) << text;
    EXPECT_NE(text.find("1 of 1 files, 0:01:00 of 0:01:00"), std::string::npos) << text;
}

// A plot that cannot be written costs only itself: the audio is in place, and
// the message names the cause.
TEST_F(CliTest, SpectrumFailureKeepsTheAudio) {
    WriteAudio(P("in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(4800, 2, 48000, 8000, 17));
    ASSERT_EQ(Run({"enhance", "-q", P("in.wav"), P("expected.wav")}).status, 0);
    struct Case {
        const char* name;
        std::string png;
        rlim_t limit;  // the audio (19 kB) fits, the plot (about 60 kB) does not
        const char* cause;
    };
    const Case cases[] = {
        {"a full disk", P("p.png"), 40000, "p.png: cannot write PNG: File too large"},
        {"a missing directory", P("nodir/p.png"), RLIM_INFINITY, "p.png: No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(P("out.wav"));
        fileSizeLimit_ = c.limit;
        RunResult r = Run({"enhance", "-q", "--spectrum", c.png, P("in.wav"), P("out.wav")});
        fileSizeLimit_ = RLIM_INFINITY;
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.cause), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("the audio was written to " + P("out.wav").string()), std::string::npos) << r.err;
        EXPECT_EQ(Bytes(P("out.wav")), Bytes(P("expected.wav")));
        EXPECT_FALSE(fs::exists(c.png));
    }
    EXPECT_EQ(Listing(), (std::set<std::string>{P("in.wav"), P("expected.wav"), P("out.wav")}));
}

// In a tree only what is not audio is skipped; audio that cannot be processed
// (unreadable, more than two channels, a link to nowhere) is a failure.
TEST_F(CliTest, TreesFailWhatCannotBeProcessed) {
    fs::create_directories(P("lib/album"));
    WriteAudio(P("lib/album/good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(3000, 2, 48000, 8000, 1));
    WriteAudio(P("lib/album/locked.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, Signal(3000, 2, 48000, 8000, 2));
    WriteAudio(P("lib/album/surround.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, Signal(3000, 6, 48000, 8000, 3));
    std::ofstream(P("lib/album/playlist.m3u")) << "good.wav\n";
    fs::create_symlink("gone.wav", P("lib/album/dangling.wav"));
    ASSERT_EQ(chmod(P("lib/album/locked.wav").c_str(), 0), 0);
    // Root reads any file: the batch then runs as nobody, in directories
    // nobody may use.
    // The build tree may lie where nobody cannot reach (a checkout under
    // /root), so nobody runs a copy of the program and its library.
    if (geteuid() == 0) {
        fs::create_directories(P("bin"));
        fs::copy_file(SHEEN_CLI_PATH, P("bin/sheen"));
        fs::copy_file(SHEEN_LIBRARY_PATH, P("bin") / fs::path(SHEEN_LIBRARY_PATH).filename());
        wrapper_ = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                    "/usr/bin/env", "LD_LIBRARY_PATH=" + P("bin").string()};
        program_ = P("bin/sheen").string();
        for (const char* d : {"", "bin", "lib", "lib/album"}) ASSERT_EQ(chmod(P(d).c_str(), 0777), 0);
    }
    RunResult r = Run({"enhance", "-r", "-o", P("out"), P("lib")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("sheen: 1 done, 0 already done, 1 not audio, 3 failed"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("playlist.m3u: skipped, not audio"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sheen: failed: " + P("lib/album/locked.wav").string() + ": Permission denied"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sheen: failed: " + P("lib/album/surround.wav").string() + ": 6 channels"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sheen: failed: " + P("lib/album/dangling.wav").string() + ": No such file"),
              std::string::npos) << r.err;
    EXPECT_TRUE(fs::exists(P("out/lib/album/good.flac")));
}

// The decoders' own messages name their file, alone and in a batch, and an
// MP3 cut short warns as a truncated WAV does.
TEST_F(CliTest, DecoderMessagesNameTheirFile) {
    REQUIRE_FFMPEG();
    WriteAudio(P("src.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 44100, Signal(44100 * 4, 2, 44100, 8000, 19));
    Ffmpeg("-i " + Q(P("src.wav")) + " -c:a libmp3lame -b:a 128k " + Q(P("whole.mp3")));
    const std::string whole = Bytes(P("whole.mp3"));
    std::ofstream(P("cut.mp3"), std::ios::binary).write(whole.data(), std::streamsize(whole.size() / 2));
    std::string damaged = whole;
    std::fill(damaged.begin() + long(whole.size() / 3), damaged.begin() + long(whole.size() / 3) + 2000, '\0');
    std::ofstream(P("damaged.mp3"), std::ios::binary) << damaged;
    fs::create_directory(P("out"));
    struct Case {
        const char* file;
        const char* warning;  // expected after "sheen: FILE: warning: "
    };
    const Case cases[] = {{"cut.mp3", "truncated: the header declares about "}, {"damaged.mp3", "decoder: "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        for (bool batch : {false, true}) {
            SCOPED_TRACE(batch ? "batch" : "alone");
            RunResult r = batch ? Run({"enhance", "-q", "--force", "-o", P("out"), P(c.file)})
                                : Run({"enhance", "-q", P(c.file), P("out.flac")});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_NE(r.err.find("sheen: " + P(c.file).string() + ": warning: " + c.warning), std::string::npos)
                << r.err;
            for (const std::string& line : [&] {
                     std::vector<std::string> lines;
                     std::istringstream in(r.err);
                     for (std::string l; std::getline(in, l);) lines.push_back(l);
                     return lines;
                 }())
                EXPECT_EQ(line.rfind("sheen: " + P(c.file).string() + ": warning: ", 0), 0u) << line;
        }
    }
    RunResult r = Run({"enhance", "-q", P("whole.mp3"), P("out.flac")});
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

}  // namespace
