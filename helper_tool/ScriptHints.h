#pragma once

#include <optional>
#include <string>

#include "helper_tool/HelperExecutionService.h"

// The password hint that "UserCreation.sh" and "ChangePassword.sh" of the maintenance-script
// folder take with "-h". A Linux account has no place for it, so the scripts leave it; once such a
// run has succeeded, the helper keeps the hint where the hint command ("dscl . -create /Users/NAME
// hint HINT") keeps it: the account's native attribute "hint". Only the scripts of that folder
// (resolved under the root folder) count, and an empty hint stores nothing.
namespace corvane::helper {

// After a successful run of `invocation`: nullopt when it was no such run or the hint is kept,
// else the text of the hint command's failure.
std::optional<std::string> keepScriptHint(const Invocation& invocation);

}  // namespace corvane::helper
