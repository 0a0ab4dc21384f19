#pragma once

#include <chrono>

#include "shared/HelperProtocol.h"

namespace corvane {

// How long a call to the helper tool waits for its reply unless the caller bounds it otherwise.
inline constexpr std::chrono::seconds kHelperCallTimeout = helper_protocol::kDefaultCallTimeout;

// How long ProcUtil::runShellCommand lets a command run before it ends it.
inline constexpr std::chrono::seconds kShellCommandTimeout{60};

// Beside the agent's program: its Info property list, whose kPrivilegedExecutablesKey entry maps
// the helper's label to a dictionary holding the SHA-256 (kPrivilegedExecutableDigestKey,
// hexadecimal) of the one helper program the agent installs.
inline constexpr const char* kAgentInfoPlistName = "Corvane_Agent-Info.plist";
inline constexpr const char* kPrivilegedExecutablesKey = "SMPrivilegedExecutables";
inline constexpr const char* kPrivilegedExecutableDigestKey = "SHA256";

}  // namespace corvane
