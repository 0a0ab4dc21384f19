#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "shared/HelperProxy.h"

// The one way the shared utility object runs something as root: an argument vector handed to the
// helper tool, which runs it the way /usr/bin/env would. Internal to the core.
namespace corvane::detail {

inline constexpr std::string_view kInvalidShellCommand = "Invalid shell command";

struct PrivilegedRun {
    // Who is asking: "Error " + name + ": " lines carry it.
    std::string name;
    // The output line's prefix; empty for no output line.
    std::string outputPrefix;
    // Run first; the main vector runs only when this one exited with status 0.
    std::optional<std::vector<std::string>> guard;
    std::vector<std::string> arguments;
    Clock::Duration timeout;
};

// The outcome of the main vector: its output (also when an error came with it), else the error;
// and the exit status when a child ran.
using PrivilegedThen = std::function<void(Result<std::string> outcome, std::optional<int> status)>;

// Tests `envProgram` (not executable: "Invalid shell command", no helper contact), gets a proxy
// from `helper` (a failure is logged as "Error <name>: <description>"), runs the guard and then
// the vector, logs the output line and calls `then` once, on the reply's thread (or the caller's
// when no helper was reached).
void runPrivileged(const std::string& envProgram, HelperProxySource* helper, PrivilegedRun run,
                   PrivilegedThen then);

// A status that says the program could not be found or run: what the rules would read as success
// is then a failure with the output.
inline bool programWasNotRun(std::optional<int> status) {
    return status == 126 || status == 127;
}

// For a script that did not end with status 0, whatever it printed: its output, or a text naming
// the status when it printed nothing. None for status 0 or an unknown status.
inline std::optional<std::string> failedScriptOutput(const std::string& output,
                                                     std::optional<int> status) {
    if (!status || *status == 0) {
        return std::nullopt;
    }
    return output.empty() ? "The script ended with status " + std::to_string(*status) + "."
                          : output;
}

// Why root could not run the script at `path` (absent, or not executable), in the words
// /usr/bin/env uses for it; none when it can. For answering a job before asking anyone for
// something only the script could use.
std::optional<std::string> whyScriptCannotRun(const std::string& path);

// The guard that makes a file root-owned before root runs something on it; it never follows a
// symbolic link.
std::vector<std::string> makeRootOwnedCommand(const std::string& path);

}  // namespace corvane::detail
