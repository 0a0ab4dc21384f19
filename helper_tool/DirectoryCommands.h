#pragma once

#include <optional>

#include "helper_tool/HelperExecutionService.h"
#include "shared/HelperProtocol.h"

// The account-directory commands that the agent sends in the form of the directory tools "dscl"
// and "sysadminctl", served here on platform/directory with no child process, so a password is on
// no command line and "****" stands for it in every log line:
// - "dscl . -create /Users/NAME ATTRIBUTE VALUE...": the attribute's values, kept as a native
//   attribute of the account (printing nothing on success);
// - "sysadminctl -adminUser A -adminPassword P -resetPasswordFor U -newPassword N": A's password is
//   checked, then U's password is changed;
// - "sysadminctl -secureTokenStatus|-secureTokenOn|-secureTokenOff ...": Linux accounts have no
//   secure token, so the reply is an error saying so (never an output that reads as success).
// Any other vector of these two programs fails with a text naming what is not available. The
// account files and the attribute store are those under the root folder.
namespace corvane::helper {

// What the tool would reply: its output and exit status, or the secure-token error. nullopt when
// the vector does not run "dscl" or "sysadminctl": it then runs as any other vector does.
std::optional<helper_protocol::Reply> serveDirectoryCommand(const Invocation& invocation);

}  // namespace corvane::helper
