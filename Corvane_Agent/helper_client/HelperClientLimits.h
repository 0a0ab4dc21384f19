#pragma once

#include <chrono>

#include "shared/SharedLimits.h"

namespace corvane {

// How long a call to the helper tool waits for its reply unless the caller bounds it otherwise.
inline constexpr std::chrono::seconds kHelperCallTimeout = helper_protocol::kDefaultCallTimeout;

// Beyond a command job's own time-out, how long its helper call waits for the reply: the
// runner's own time-out ends the run first.
inline constexpr std::chrono::seconds kCommandReplyGrace{60};
// The least time the helper lets the child of a call run: a limit is handed over in whole
// milliseconds, and none of them would end the child at once.
inline constexpr std::chrono::milliseconds kLeastChildRunTime{1};

// How long ProcUtil::runShellCommand lets a command run before it ends it.
inline constexpr std::chrono::seconds kShellCommandTimeout{60};

// Beside the agent's program: its Info property list, whose kPrivilegedExecutablesKey entry maps
// the helper's label to a dictionary holding the SHA-256 (kPrivilegedExecutableDigestKey,
// hexadecimal) of the one helper program the agent installs.
inline constexpr const char* kAgentInfoPlistName = "Corvane_Agent-Info.plist";
inline constexpr const char* kPrivilegedExecutablesKey = "SMPrivilegedExecutables";
inline constexpr const char* kPrivilegedExecutableDigestKey = "SHA256";

}  // namespace corvane
