#include "audio_output.h"

#include "cli_error.h"
#include "output_format.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace sheen_cli {

AudioOutput::AudioOutput(const OutputSpec& spec, const Tags& inputTags)
    : spec_(spec), writer_(spec.bits, spec.channels) {
    if (spec_.name == "-")
        wavStream_ = std::make_unique<WavStream>(spec_.bits, spec_.channels, spec_.rate, spec_.knownFrames);
    else
        OpenFile(inputTags);
    writer_.SetResampler(resampler_.get());
}

void AudioOutput::OpenFile(const Tags& inputTags) {
    const std::string& out = spec_.name;
    const int rate = spec_.rate;
    OutContainer container = ContainerForName(out);
    SF_INFO outInfo{};
    outInfo.samplerate = rate;
    // Opus stores a few rates only: the enhanced stream is resampled to
    // 48 kHz on its way to the file.
    if (container.fixedSub == SF_FORMAT_OPUS && !OpusStoresRate(rate)) {
        outInfo.samplerate = 48000;
        resampler_ = std::make_unique<Resampler>(spec_.channels, rate, 48000, out);
        if (!spec_.quiet)
            std::fprintf(stderr, "sheen: %s: note: Opus stores 48 kHz, not %d Hz: the enhanced audio is resampled "
                                 "to 48 kHz\n", out.c_str(), rate);
    }
    outInfo.channels = spec_.channels;
    outInfo.format =
        ChooseOutFormat(out, container, spec_.bits, spec_.explicitFormat, spec_.channels, outInfo.samplerate);
    flac_ = container.major == SF_FORMAT_FLAC;
    if (IsLossy(container) && !spec_.quiet)
        std::fprintf(stderr, "sheen: %s: warning: a lossy format; its encoder cuts away the upper band that "
                             "the effect adds (write .flac or .wav to keep it)\n", out.c_str());
    tmp_ = std::make_unique<TempOutput>(spec_.target, spec_.replaced);
    errno = 0;
    outFile_.reset(sf_open_fd(tmp_->fd(), SFM_WRITE, &outInfo, SF_FALSE));
    if (!outFile_) {
        // libsndfile's text for a header it could not write names some
        // other step ("initialization of the flac decoder"); the failed
        // write's own cause is the one to report.
        const int cause = errno;
        const bool writeFailed = cause == ENOSPC || cause == EFBIG || cause == EDQUOT || cause == EIO ||
                                 cause == EROFS || cause == EPERM || cause == EACCES;
        throw CliError(ExitFailure, out, std::string("cannot write audio: ") +
                                             (writeFailed ? std::strerror(cause) : sf_strerror(nullptr)));
    }
    // Lossy and integer outputs of float samples: saturate instead of wrapping.
    sf_command(outFile_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // FLAC gets its tags, pictures and ReplayGain once the audio is written.
    // The others take only the plain text tags, none of which describe the
    // input's level or encoding, so the input's tags go as they are.
    if (!flac_) SetSndfileTags(outFile_.get(), inputTags);
}

void AudioOutput::StartLoudnessMeter() {
    if (flac_) meter_ = std::make_unique<LoudnessMeter>(spec_.channels, spec_.rate);
}

OutputSink AudioOutput::Sink() {
    // A FLAC file that gets its tags afterwards is copied and dropped:
    // writing it back to disk would be wasted.
    const bool copiedLater = flac_;
    OutputSink sink;
    sink.wavStream = wavStream_.get();
    sink.stream = &writer_;
    sink.outFile = outFile_.get();
    sink.fileFd = tmp_ && !copiedLater ? tmp_->fd() : -1;
    sink.tempFd = tmp_ ? tmp_->fd() : -1;
    sink.name = &spec_.name;
    return sink;
}

void AudioOutput::Finish(double peak, const Tags& inputTags) {
    if (!outFile_) return;
    const std::string& out = spec_.name;
    if (!writer_.Finish(outFile_.get()))
        throw CliError(ExitFailure, out, "write failed: " + WriteFailureCause(tmp_->fd(), sf_strerror(outFile_.get())));
    int err = sf_close(outFile_.release());
    if (err != 0)
        throw CliError(ExitFailure, out, "write failed: " + WriteFailureCause(tmp_->fd(), sf_error_number(err)));
    if (flac_) {
        TrackLoudness loudness;
        loudness.measured = true;
        loudness.integratedLufs = meter_->Integrated();
        loudness.peak = peak;
        auto tagged = std::make_unique<TempOutput>(spec_.target, spec_.replaced);
        std::string problem = CopyFlacWithTags(tmp_->fd(), tagged->fd(), TagsForOutput(inputTags, loudness));
        if (!problem.empty()) throw CliError(ExitFailure, out, "write failed: " + problem);
        tmp_->Abort();
        tmp_ = std::move(tagged);
    }
}

void AudioOutput::Commit() {
    if (tmp_) tmp_->Commit();
}

}  // namespace sheen_cli
