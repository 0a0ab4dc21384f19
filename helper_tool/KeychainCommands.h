#pragma once

#include <optional>

#include "helper_tool/HelperExecutionService.h"
#include "shared/HelperProtocol.h"

// The keychain verbs of "security" that the helper serves itself, on platform/keychain, with no
// child process: "add-generic-password" (-a, -s, -w value, -U), "find-generic-password" (-a, -s,
// -w) and "delete-generic-password" (-a, -s), each with the keychain's absolute path last. A value
// is thus on no command line, and in no log line: "****" stands for it. The vector comes from an
// admitted caller; the keychain path is resolved under the root folder.
namespace corvane::helper {

// What the tool would reply: its output (a read's value and a line feed; nothing for a store or
// a removal; "security: " + the reason on failure) and its exit status (44 for a missing item).
// nullopt when the vector is not one of these verbs, or has no keychain path last: it then runs
// as any other vector does.
std::optional<helper_protocol::Reply> serveKeychainCommand(const Invocation& invocation);

}  // namespace corvane::helper
