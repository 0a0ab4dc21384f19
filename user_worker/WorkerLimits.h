#pragma once

#include <sys/types.h>

// The modes of what the worker's file tasks make for a viewer.
namespace corvane::user_worker {

// A folder a viewer creates, and a file a viewer uploads (before the user's umask).
inline constexpr mode_t kCreatedFolderMode = 0755;
inline constexpr mode_t kUploadedFileMode = 0644;

}  // namespace corvane::user_worker
