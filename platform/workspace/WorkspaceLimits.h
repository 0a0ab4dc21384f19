#pragma once

#include <chrono>
#include <cstddef>

// What a scan of the desktop's applications may cost. The folders it reads are partly the console
// user's, so every count and size that a user could raise is bounded here: a scan holds at most
// one entry's bytes at a time besides the list it builds, and that list at most
// kApplicationListMaxBytes.
namespace corvane::workspace::limits {

// Sub-folders of an application folder whose desktop entries count (desktop ids like
// "kde4-foo.desktop"); deeper ones are not looked into.
inline constexpr int kDesktopEntryFolderDepth = 3;
// A desktop entry or an application's metadata is read when it is at most this size; a larger
// one is skipped.
inline constexpr std::size_t kDesktopEntryMaxBytes = 256 * 1024;
// Names looked at in one application folder, its sub-folders included; the rest are left out.
// A desktop's system folder holds a few hundred.
inline constexpr std::size_t kApplicationFolderMaxEntries = 2000;
// An application's name or version longer than this is cut to it.
inline constexpr std::size_t kDesktopEntryNameMaxBytes = 512;
// The bytes of every field of every listed application together, and so also the most a
// child's reply of the user's applications may hold; entries past it are left out.
inline constexpr std::size_t kApplicationListMaxBytes = 1024 * 1024;
// Links followed to reach one file or folder of a tree.
inline constexpr int kFolderTreeMaxLinks = 8;
// Memory the scan of one user's folders may add at its peak, its reply included: a reused entry
// buffer and the bounded list, with room for the allocator.
inline constexpr std::size_t kUserScanPeakMemoryBytes = 16 * 1024 * 1024;
// How long the child that reads the user's folders may run before it is killed.
inline constexpr std::chrono::seconds kUserScanTimeLimit{15};
// dpkg's status file and a package's file list read up to this size.
inline constexpr std::size_t kPackageFileMaxBytes = 64 * 1024 * 1024;

}  // namespace corvane::workspace::limits
