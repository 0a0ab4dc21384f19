#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory/DirectoryTypes.h"

// The machine's user database as directory records: users from passwd-format lines (RecordName,
// UniqueID as decimal text, RealName as the GECOS field up to its first ",", UserShell,
// NFSHomeDirectory), groups from group-format lines (RecordName, GroupMembership). Read only.
//
// Thread-safety: every function may be called from any thread; enumerating the machine's
// database (getpwent/getgrent keep one position per process) is serialised inside.
namespace corvane::directory {

struct DatabaseRecord {
    RecordType type = RecordType::users;
    std::string name;
    std::map<std::string, std::vector<std::string>, std::less<>> attributes;
};

// The account files. A passwd or group file left empty is "/etc/passwd" or "/etc/group" under the
// root folder, or the machine's own database (with its other sources) when the root folder is
// "/"; the shadow file left empty is "/etc/shadow" under the root folder; the account root left
// empty is the root folder. Each is resolved at its use.
struct UserDatabaseSources {
    std::optional<std::filesystem::path> passwdFile;
    std::optional<std::filesystem::path> groupFile;
    std::optional<std::filesystem::path> shadowFile = std::nullopt;
    // The folder whose "/etc" files password changes rewrite.
    std::optional<std::filesystem::path> accountRoot = std::nullopt;
};

// None for a line that is not a record (a comment, a blank line, too few fields).
std::optional<DatabaseRecord> recordFromPasswdLine(std::string_view line);
std::optional<DatabaseRecord> recordFromGroupLine(std::string_view line);

// Every record of the type, in the database's order; an unreadable file is an error.
DirectoryResult<std::vector<DatabaseRecord>> readDatabaseRecords(const UserDatabaseSources& sources,
                                                                 RecordType type);

}  // namespace corvane::directory
