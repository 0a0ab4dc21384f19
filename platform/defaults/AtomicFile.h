#pragma once

#include <sys/types.h>

#include <ctime>
#include <filesystem>
#include <string_view>

#include "platform/base/Result.h"

// File helpers shared by the plist writer and the preferences cache; not part of the public API.
namespace corvane::detail {

// Enough of a file's status to tell that it was replaced or rewritten: an atomic replacement
// brings a new inode, an in-place rewrite a new modification time or size.
struct FileIdentity {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};

    bool operator==(const FileIdentity& other) const;
};

FileIdentity identityOf(const std::filesystem::path& path);

// Writes `bytes` to a temporary file beside `path`, syncs it, gives it `mode` and renames it over
// `path`, then syncs the folder. Returns the identity of the written file, taken before the
// rename, so that a caller can tell its own write from a later one by someone else.
Result<FileIdentity> writeFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                         mode_t mode);

// Creates `folder` and any missing folders above it with `mode`; true when it is a folder after.
bool createFolders(const std::filesystem::path& folder, mode_t mode);

}  // namespace corvane::detail
