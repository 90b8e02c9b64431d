/*
 * Turns an output path and the processing bit depth into a libsndfile format word. The path's
 * extension gives a container and sometimes a fixed codec, and that pair then decides which sample
 * formats are tried against libsndfile's own format check. No file is opened and no state is kept;
 * a name or combination that fits nothing ends in a usage CliError.
 */
#include "output_format.h"

#include "cli_error.h"
#include "output_file.h"

#include <sndfile.h>

#include <cctype>
#include <string>

namespace sheen_cli {
namespace {

// Any depth other than 16 or 24 counts as float, so 32 means float samples and not 32-bit
// integers.
int SubformatForPath(int bits) {
    return bits == 16 ? SF_FORMAT_PCM_16 : bits == 24 ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
}

const char* PathName(int bits) { return bits == 16 ? "pcm16" : bits == 24 ? "pcm24" : "float"; }

bool FormatOk(int format, int channels, int rate) {
    SF_INFO info{};
    info.format = format;
    info.channels = channels;
    info.samplerate = rate;
    return sf_format_check(&info) != 0;
}

// The largest rate a FLAC stream header can state (in units of 10 Hz).
constexpr int kFlacMaxRate = 655350;

}  // namespace

OutContainer ContainerForName(const std::string& path) {
    std::string base = BaseNameOf(path);
    auto dot = base.find_last_of('.');
    // Only the base name is searched, so the dot in `mix.v2/take` does not count. `take`, `take.`
    // and the hidden name `.wav` are all refused.
    if (dot == std::string::npos || dot == 0 || dot + 1 == base.size())
        throw CliError(ExitUsage, path, "no file extension to tell the output format (use .wav, .flac, .aiff, ...)");
    std::string ext = base.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    // libsndfile's list gives one extension per container and no codec, so aliases and extensions
    // that imply a codec are settled before it is searched.
    if (ext == "opus") return {SF_FORMAT_OGG, SF_FORMAT_OPUS};
    if (ext == "ogg" || ext == "oga") return {SF_FORMAT_OGG, SF_FORMAT_VORBIS};
    if (ext == "aif" || ext == "aifc") return {SF_FORMAT_AIFF, 0};
    if (ext == "mp3") return {SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO fi{};
        fi.format = i;
        // The call reads fi.format as an index and overwrites it with the format found there,
        // hence a fresh struct for each i.
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &fi, sizeof fi) == 0 && fi.extension && ext == fi.extension)
            return {fi.format & SF_FORMAT_TYPEMASK, 0};
    }
    throw CliError(ExitUsage, path, "unsupported output format '." + ext + "'");
}

bool OpusStoresRate(int rate) {
    return rate == 8000 || rate == 12000 || rate == 16000 || rate == 24000 || rate == 48000;
}

// Picks OUT's sample format: the processing path's own if the container holds
// it; otherwise (unless the user asked for it explicitly) the best it holds.
int ChooseOutFormat(const std::string& out, const OutContainer& c, int bits, bool explicitFormat,
                    int channels, int rate) {
    // libsndfile accepts this rate when the file is opened and fails only
    // when the first samples are encoded: refuse before any work is done.
    if (c.major == SF_FORMAT_FLAC && rate > kFlacMaxRate)
        throw CliError(ExitUsage, out, "FLAC stores sample rates up to " + std::to_string(kFlacMaxRate) +
                                           " Hz, and the input is " + std::to_string(rate) + " Hz");
    // A fixed codec leaves nothing to choose: bits and explicitFormat play no part.
    if (c.fixedSub) {
        if (!FormatOk(c.major | c.fixedSub, channels, rate))
            throw CliError(ExitUsage, out, "this format cannot hold " + std::to_string(rate) + " Hz audio");
        return c.major | c.fixedSub;
    }
    int preferred = SubformatForPath(bits);
    if (FormatOk(c.major | preferred, channels, rate)) return c.major | preferred;
    if (explicitFormat)
        throw CliError(ExitUsage, out, std::string("this format cannot hold ") + PathName(bits) + " samples");
    // The order is the preference. Float processing into FLAC, which holds no float, ends up as
    // 24-bit PCM.
    for (int sub : {SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_FLOAT})
        if (FormatOk(c.major | sub, channels, rate)) return c.major | sub;
    throw CliError(ExitUsage, out, "this format cannot hold " + std::to_string(channels) + "-channel " +
                                       std::to_string(rate) + " Hz audio");
}

bool IsLossy(const OutContainer& c) {
    return c.fixedSub == SF_FORMAT_VORBIS || c.fixedSub == SF_FORMAT_OPUS || c.fixedSub == SF_FORMAT_MPEG_LAYER_III;
}

// A name without a known format gives false here; CheckOutputName is the call that reports it.
bool IsLossyOutputName(const std::string& path) {
    try {
        return IsLossy(ContainerForName(path));
    } catch (const CliError&) {
        return false;
    }
}

void CheckOutputName(const std::string& path) { ContainerForName(path); }

}  // namespace sheen_cli
