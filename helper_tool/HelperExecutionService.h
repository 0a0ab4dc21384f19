#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"

// Runs argument vectors as root for the helper's callers. The log gets the vectors (secret values
// masked), exit statuses and output lengths, never what a child printed. The vectors, secret
// positions and output path come from a caller that passed the caller check; the output path is
// still only appended to when it is a regular file of the caller's own (root appends to nothing
// else on its behalf).
namespace corvane::helper {

// Errors of a run refused before any child started.
inline constexpr const char* kExecutionErrorDomain = "HelperExecutionService";
// What a child finds in its argument vector where a secret was: the secret itself comes on its
// standard input.
inline constexpr std::string_view kSecretPlaceholder = "-";

// Argument vector and the positions of its secret values: they never appear in a log line, and
// the child gets kSecretPlaceholder in their place and the values on its standard input, one line
// each, in the order of their positions.
struct Invocation {
    std::vector<std::string> arguments;
    std::vector<std::size_t> secretPositions;
    // The caller's configured administrators' group, handed to the child as CORVANE_ADMIN_GROUP
    // so that the account scripts count the same administrators as the agent; "": none.
    std::string administratorsGroup = {};
    // How long the child may run before the helper ends it with everything it started (also
    // when it is ended by a signal before); none: no limit.
    std::optional<std::chrono::milliseconds> timeLimit = std::nullopt;
};

struct ScriptRun {
    // The child could not be started: `error` is the launch error and nothing else is set.
    bool started = false;
    // All the child printed, when it is UTF-8; otherwise `error` is invalidStringConversion.
    std::optional<std::string> output;
    std::optional<Error> error;
    int exitStatus = 0;
};

struct AsyncRun {
    bool started = false;
    std::optional<Error> error;  // the launch error when not started
    pid_t processIdentifier = -1;
    int exitStatus = 0;
};

// Stateless; runs for many callers at once. Each method blocks its calling thread (a connection's
// own) until the run is over.
class HelperExecutionService {
  public:
    HelperExecutionService(process::ProcessRunner& runner, Clock& clock)
        : runner_(runner), clock_(clock) {}

    // Runs the vector the way /usr/bin/env would (a leading "sudo" is dropped: the helper is root
    // already) and hands back its whole output once it has exited. A secret holding a line feed
    // or NUL is refused (not started, kExecutionErrorDomain): it cannot travel as one line.
    ScriptRun executeScript(const Invocation& invocation);

    // Runs the vector likewise, appending to `outputFilePath` the process-ID line before any
    // output, the output as it arrives (a character split between two reads is written whole),
    // and the exit-code line a second after the output has ended. `callerUid` must own the file.
    AsyncRun executeAsyncCommand(const Invocation& invocation, const std::string& outputFilePath,
                                 uid_t callerUid);

    // Appends `content` to an existing regular file owned by `callerUid`; never creates one,
    // never follows a symbolic link. Failures are logged only, the content never.
    void writeTOFile(const std::string& filePath, std::string_view content, uid_t callerUid);

  private:
    process::ProcessRunner& runner_;
    Clock& clock_;
};

}  // namespace corvane::helper
