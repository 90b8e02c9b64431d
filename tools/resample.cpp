/*
 * Wraps one libswresample context that changes the rate of interleaved float audio and keeps the
 * channel layout. Convert feeds it block by block, and Flush must follow the last block to get the
 * frames the filter still holds. Both return a view of the same buffer, out_.
 */
#include "resample.h"

#include "cli_error.h"

#include <utility>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

namespace sheen_cli {

Resampler::Resampler(int channels, int inRate, int outRate, std::string name)
    : channels_(channels), inRate_(inRate), outRate_(outRate), name_(std::move(name)) {
    AVChannelLayout layout;
    av_channel_layout_default(&layout, channels);
    const int err = swr_alloc_set_opts2(&swr_, &layout, AV_SAMPLE_FMT_FLT, outRate, &layout, AV_SAMPLE_FMT_FLT, inRate,
                                        0, nullptr);
    av_channel_layout_uninit(&layout);
    if (err < 0 || !swr_ || swr_init(swr_) < 0) {
        swr_free(&swr_);
        throw CliError(ExitFailure, name_, "cannot set up the resampler");
    }
}

Resampler::~Resampler() { swr_free(&swr_); }

std::span<const float> Resampler::Convert(const float* frames, int64_t n) {
    // Room for the held frames plus the new ones, at the output rate and rounded up. With nothing
    // held, 480 frames from 44100 to 48000 Hz give 523, plus 16 is 539.
    const int64_t room = av_rescale_rnd(swr_get_delay(swr_, inRate_) + n, outRate_, inRate_, AV_ROUND_UP) + 16;
    // Grows only: the filter overwrites what it returns, so nothing needs clearing between blocks.
    if (out_.size() < size_t(room) * channels_) out_.resize(size_t(room) * channels_);
    uint8_t* out = reinterpret_cast<uint8_t*>(out_.data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(frames);
    // A null input tells swr_convert to drain its held frames, which is what Flush relies on.
    const int got = swr_convert(swr_, &out, int(room), frames ? &in : nullptr, int(n));
    if (got < 0) {
        char reason[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(got, reason, sizeof reason);
        throw CliError(ExitFailure, name_, std::string("the resampler (libswresample) failed: ") + reason);
    }
    return {out_.data(), size_t(got) * channels_};
}

std::span<const float> Resampler::Flush() { return Convert(nullptr, 0); }

}  // namespace sheen_cli
