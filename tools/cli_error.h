#pragma once

#include <stdexcept>
#include <string>

namespace sheen_cli {

// Exit statuses of the program (documented in docs/cli.md).
enum ExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,  // input/output or processing failed
    ExitUsage = 2     // bad command line, unsupported request
};

// A failure that ends the command; the message is "<subject>: <reason>" and is
// printed after "sheen: ".
struct CliError : std::runtime_error {
    CliError(int exitCode, const std::string& subject, const std::string& reason)
        : std::runtime_error(subject.empty() ? reason : subject + ": " + reason), code(exitCode) {}
    int code;
};

}  // namespace sheen_cli
