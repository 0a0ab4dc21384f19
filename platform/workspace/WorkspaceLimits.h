#pragma once

#include <cstddef>

namespace corvane::workspace::limits {

// Sub-folders of an application folder whose desktop entries count (desktop ids like
// "kde4-foo.desktop"); deeper ones are not looked into.
inline constexpr int kDesktopEntryFolderDepth = 3;
// A desktop entry or an application's metadata read up to this size.
inline constexpr std::size_t kDesktopEntryMaxBytes = 256 * 1024;
// dpkg's status file and a package's file list read up to this size.
inline constexpr std::size_t kPackageFileMaxBytes = 64 * 1024 * 1024;

}  // namespace corvane::workspace::limits
