#pragma once

#include <sys/types.h>

#include <cstddef>

// The modes of what the worker's file tasks make for a viewer, and the bounds of a listing and of
// an X authority file.
namespace corvane::user_worker {

// A folder a viewer creates, and a file a viewer uploads (before the user's umask).
inline constexpr mode_t kCreatedFolderMode = 0755;
inline constexpr mode_t kUploadedFileMode = 0644;
// The most items of one folder a listing gives; a folder with more is refused at the one beyond,
// so that neither the worker nor the agent spends more on it.
inline constexpr std::size_t kListingMaxEntries = 10'000;
// The largest X authority file read for a display attach (a cookie per display takes some
// hundred bytes).
inline constexpr std::size_t kXAuthorityMaxBytes = 64 * 1024;

}  // namespace corvane::user_worker
