// The unit tests' entry point on ARM64: `--stage-path=portable` (or `neon`)
// selects the stage set before any test runs, so that the frozen-stream tests
// prove both sets against the hashes recorded on x86-64;
// `--start-stage-path=neon` fails the run unless the library chose that set
// by itself at start-up.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "analysis/analysis_stages.h"
#include "enhance/enhance_stages.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const char* startName = sheen::IsaName(sheen::ActiveIsa());
    std::printf("stage set chosen at start-up: %s\n", startName);
    constexpr const char kExpect[] = "--start-stage-path=";
    constexpr const char kOption[] = "--stage-path=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], kExpect, sizeof kExpect - 1) == 0 &&
            std::strcmp(argv[i] + sizeof kExpect - 1, startName) != 0) {
            std::fprintf(stderr, "expected the %s stage set at start-up\n", argv[i] + sizeof kExpect - 1);
            return 3;
        }
        if (std::strncmp(argv[i], kOption, sizeof kOption - 1) != 0) continue;
        const char* name = argv[i] + sizeof kOption - 1;
        bool found = false;
        for (sheen::Isa path :
             {sheen::Isa::Portable, sheen::Isa::Avx2, sheen::Isa::Neon}) {
            if (std::strcmp(name, sheen::IsaName(path)) == 0)
                found = sheen::ForceIsa(path);
        }
        if (!found) {
            std::fprintf(stderr, "stage set \"%s\" unknown or not available here\n", name);
            return 2;
        }
    }
    std::printf("stage set in use: %s\n", sheen::IsaName(sheen::ActiveIsa()));
    return RUN_ALL_TESTS();
}
