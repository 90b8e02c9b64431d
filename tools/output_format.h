#pragma once

#include <string>

namespace sheen_cli {

// OUT's container format from its extension (and the codec of a container
// that has only one).
struct OutContainer {
    int major = 0;
    int fixedSub = 0;  // nonzero: the container has this one codec
};

// Throws a usage CliError when no output format matches `path`'s extension.
OutContainer ContainerForName(const std::string& path);

// True when the container's codec is lossy (it cuts away the synthesised band).
bool IsLossy(const OutContainer& c);
// True when the output format named by `path`'s extension is a lossy codec.
bool IsLossyOutputName(const std::string& path);
// Throws a usage CliError when no output format matches `path`'s extension.
void CheckOutputName(const std::string& path);

bool OpusStoresRate(int rate);

// OUT's libsndfile format: the processing path's own sample format (`bits`)
// if the container holds it; otherwise (unless the user asked for it
// explicitly) the best it holds. Throws a usage CliError when none fits.
int ChooseOutFormat(const std::string& out, const OutContainer& c, int bits, bool explicitFormat, int channels,
                    int rate);

}  // namespace sheen_cli
