#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string_view>

// The bounds and fixed places of the local directory on Linux.
namespace corvane::directory {

// How long one password change through chpasswd may take before it is ended.
inline constexpr std::chrono::seconds kDirectoryToolTimeout{30};

// The attributes that Linux accounts lack (marks, hints, the service account's data): one file per
// account in this folder of the data folder, resolved under the root folder. Only root reads or
// writes it: a value may be an enciphered secret.
inline constexpr std::string_view kAttributeStoreFolder =
    "/Library/Application Support/CorvaneVornMac/DirectoryAttributes";
inline constexpr mode_t kAttributeFolderMode = 0700;
// The data folder, made with this mode where the store is the first to need it.
inline constexpr mode_t kDataFolderMode = 0755;
inline constexpr mode_t kAttributeFileMode = 0600;
// A larger attribute file is refused as damaged rather than read into memory.
inline constexpr std::size_t kMaxAttributeFileBytes = 1024 * 1024;

// The account files, resolved under the root folder (or the sources' own root).
inline constexpr std::string_view kPasswdFile = "/etc/passwd";
inline constexpr std::string_view kGroupFile = "/etc/group";
inline constexpr std::string_view kShadowFile = "/etc/shadow";
inline constexpr std::string_view kLoginDefsFile = "/etc/login.defs";
// Debian's password changer; it reads "name:password" lines on its standard input.
inline constexpr std::string_view kChpasswdProgram = "/usr/sbin/chpasswd";
// Password changes hold the lock the account scripts hold while they change accounts (flock(1)
// on the folder of the account files, resolved under the root folder): Debian's account tools do
// not wait for one another, and two run at once can lose a change.
inline constexpr std::string_view kFlockProgram = "/usr/bin/flock";
inline constexpr std::string_view kAccountFilesFolder = "/etc";
// How long a password change waits for that lock, on top of the tool's own time; flock ends with
// this status when the wait runs out.
inline constexpr std::chrono::seconds kAccountLockWait{30};
inline constexpr int kAccountLockTimedOutStatus = 75;
// The hash chpasswd writes when it works on another root folder, where PAM cannot serve it.
inline constexpr std::string_view kChpasswdMethodOutsideMachine = "SHA512";

// The ordinary accounts when login.defs names no bounds (Debian's own defaults).
inline constexpr long long kDefaultUidMin = 1000;
inline constexpr long long kDefaultUidMax = 60000;

}  // namespace corvane::directory
