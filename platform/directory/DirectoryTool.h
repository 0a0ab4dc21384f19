#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/directory/DirectoryTypes.h"
#include "platform/directory/UserDatabase.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"

// What a Linux account record needs beyond its passwd and group lines: native attributes in the
// root-only attribute store (users only; groups have none), password checks with crypt(3) against
// the shadow file, and password changes through chpasswd, which gets "name:password" on its
// standard input, so no secret is ever in an argument vector or a log line. On a root folder
// other than "/" chpasswd works on that folder's files (its --root) and hashes itself, since PAM
// serves only the machine's own files. It runs under the account scripts' lock, so it waits for
// a script that is changing accounts rather than failing on its lock or undoing its change.
// Record names must pass isUsableRecordName(), and a name with ":" never reaches chpasswd, so a
// name cannot reach another record or account line.
//
// Thread-safety: const members only, each call independent; safe from any thread.
namespace corvane::directory {

class DirectoryTool {
  public:
    // `runner` must outlive the tool. Paths the sources leave open resolve under the root folder
    // at each call.
    DirectoryTool(UserDatabaseSources sources, process::ProcessRunner& runner,
                  Clock::Duration timeout)
        : sources_(std::move(sources)), runner_(runner), timeout_(timeout) {}

    // The stored values of a native attribute; attributeNotFound for one never written.
    DirectoryResult<AttributeValues> readValues(RecordType type, std::string_view name,
                                                std::string_view attribute) const;
    // Success when the password is the account's.
    DirectoryStatus verifyPassword(std::string_view user, std::string_view password) const;
    // Native attributes only: the standard ones belong to the account tools.
    DirectoryStatus setValues(RecordType type, std::string_view name, std::string_view attribute,
                              const std::vector<std::string>& values) const;
    DirectoryStatus changePassword(std::string_view user, std::string_view newPassword) const;

  private:
    AttributeStore store() const;

    const UserDatabaseSources sources_;
    process::ProcessRunner& runner_;
    const Clock::Duration timeout_;
};

}  // namespace corvane::directory
