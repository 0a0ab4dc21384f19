#pragma once

#include <filesystem>
#include <string>

#include "platform/base/Result.h"
#include "platform/xpc/CallerIdentity.h"

// Which program the helper serves. Only the kernel's account of the caller and the helper's own
// Info property list decide; nothing the caller sends is trusted.
namespace corvane::helper {

// The helper's Info property list, beside its own program.
std::filesystem::path infoPlistPath();

// The requirement named in the Info property list. Fails when the file is missing or unreadable,
// belongs to another user than this process's, may be written by group or others, is no property
// list, or has no complete requirement entry.
Result<xpc::Requirement> loadRequirement(const std::filesystem::path& infoPlist);

// The check run for every new connection, with its log lines; true admits the caller. The
// requirement is read anew each time, so a changed Info property list applies at once. Nothing
// the caller controls is read before the requirement is met: the first line names the caller's
// executable path, and only an admitted program's bundle identifier is read and logged.
bool admitCaller(const Result<xpc::CallerIdentity>& caller, const std::filesystem::path& infoPlist);

}  // namespace corvane::helper
