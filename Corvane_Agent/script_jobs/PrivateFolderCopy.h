#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// Copies a folder that may hold a user's folder (the logs, whose "RemoteSupport" belongs to the
// console user) into a folder of root's alone, so that what is later read by path (an archive
// writer opens its files only when it writes) can no longer be changed by anyone else.
//
// Every item is reached from the descriptor of its folder, one name at a time, and opened with
// O_NOFOLLOW | O_NONBLOCK; only what fstat on the descriptor shows to be a folder or a regular file
// of the source's file system is taken. Links, FIFOs, sockets and devices are left out, and so is
// anything that changed kind between the look and the open. Inside a folder that is not the
// copier's own user's, a file with a second name (a hard link, which may be a name for a file the
// user cannot read) is left out too. A file is taken with the size it has when opened. Nothing in
// the source is written; the copy's folders are 0700 and its files 0600.
//
// A folder of another user (the console user's "RemoteSupport") is the user's word: what the
// copier's own folder holds is taken first, and each such folder after it, within a share of the
// bounds of its own, so that nothing the user puts there pushes the copier's own files out. Inside
// it, only what that folder's owner could read (list, for a folder) by its owner or others bits
// is taken: a root-only file the user renamed into their folder stays out.
//
// Nothing blocks for ever: no open waits (O_NONBLOCK; FIFOs are never read), no other file system
// is entered (a user's mount could hold reads), and the copy stops at its deadline, between two
// reads. It also stops at the bounds on items and bytes; a file is cut at the bound on one file,
// and counts with no more bytes than its blocks hold (a sparse file's holes are not copied).
//
// Thread-safety: any thread; calls for different destinations may overlap.
namespace corvane {

struct FolderCopyBounds {
    std::size_t maxItems = 0;  // folders and files taken, in all
    std::uint64_t maxFileBytes = 0;
    std::uint64_t maxTotalBytes = 0;
    int maxDepth = 0;  // folders below the source
    const Clock* clock = nullptr;
    Clock::TimePoint deadline{};
    // The share of each folder of another user, within what is left of the bounds above.
    std::size_t otherUsersFolderMaxItems = 0;
    std::uint64_t otherUsersFolderMaxBytes = 0;
};

struct FolderCopyOutcome {
    std::size_t files = 0;
    std::size_t leftOut = 0;  // items not taken for their kind, a second name, or a failure
    bool stopped = false;     // a bound or the deadline ended the copy, or cut a file
};

// Copies the folder `source` and what is below it to the new folder `destination`, whose parent
// must be root's alone. An error when the source is no folder or the destination cannot be made.
Result<FolderCopyOutcome> copyFolderPrivately(const std::filesystem::path& source,
                                              const std::filesystem::path& destination,
                                              const FolderCopyBounds& bounds);

}  // namespace corvane
