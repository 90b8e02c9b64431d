#pragma once

#include "loudness.h"
#include "output_file.h"
#include "pipeline_stages.h"
#include "resample.h"
#include "sndfile_writer.h"
#include "tags.h"
#include "wav_stream_writer.h"

#include <sndfile.h>

#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>

namespace sheen_cli {

// What the enhanced audio becomes.
struct OutputSpec {
    std::string name;                       // OUT as given; "-" is standard output
    std::string target;                     // the file put in place (a replaced link's target)
    const struct stat* replaced = nullptr;  // the file replaced, whose permissions it keeps
    int bits = 0;                           // the path's sample format
    bool explicitFormat = false;            // --format: the path's format or nothing
    int channels = 0;
    int rate = 0;
    int64_t knownFrames = -1;  // the stream's length when known beforehand, else -1
    bool quiet = false;
};

// The output side of a run: a WAV stream to standard output, or a file of the
// format OUT's extension names, written to a temporary that replaces OUT only
// in Commit. Formats that cannot store the rate (Opus) get the audio
// resampled; FLAC gets its tags, pictures and ReplayGain once the audio is
// written, every other format its tags at once.
class AudioOutput {
public:
    // Prints the notes on resampling and lossy formats unless quiet; throws
    // CliError when OUT's format cannot hold the stream or cannot be opened.
    AudioOutput(const OutputSpec& spec, const Tags& inputTags);

    // FLAC output carries ReplayGain tags measured on what is written: starts
    // the meter the meter thread feeds (none for other formats).
    void StartLoudnessMeter();
    LoudnessMeter* meter() const { return meter_.get(); }
    // Where the writer thread sends the effect's output.
    OutputSink Sink();

    // After the last block: flushes and closes the file and, for FLAC, writes
    // the tagged copy with ReplayGain from `peak` and the meter. Throws CliError.
    void Finish(double peak, const Tags& inputTags);
    // Puts the finished file in place. Throws CliError.
    void Commit();

private:
    struct SndCloser {
        void operator()(SNDFILE* f) const { if (f) sf_close(f); }
    };
    using SndPtr = std::unique_ptr<SNDFILE, SndCloser>;

    void OpenFile(const Tags& inputTags);

    OutputSpec spec_;
    bool flac_ = false;
    std::unique_ptr<TempOutput> tmp_;
    std::unique_ptr<Resampler> resampler_;
    std::unique_ptr<WavStream> wavStream_;
    SndPtr outFile_;  // closed before the temporary it writes to
    SndfileWriter writer_;
    std::unique_ptr<LoudnessMeter> meter_;
};

}  // namespace sheen_cli
