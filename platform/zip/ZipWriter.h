#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "platform/base/Result.h"

// Writes ZIP archives of files and folders (libzip, default compression, no password).
namespace corvane {

// Reports the share of the archive written so far, from 0 to 1, on the calling thread.
using ZipProgress = std::function<void(double fraction)>;

// Share of the archive's writing between two progress reports, unless the caller asks for another.
inline constexpr double kZipProgressStep = 0.05;

// Writes a new archive at `archive` holding each item under its last path component; a folder
// is stored with its whole content (entries "folder/", "folder/a.txt", ...). Inside folders,
// symbolic links and other special files are left out, so that the archive never reaches beyond
// the folders asked for; an item named directly is read through a link. Each file is taken with
// the size it has when it is added, so that a file still being appended to (a log) cannot spoil
// the archive. An existing file at `archive` is replaced; it gets the mode that the umask leaves.
// On failure no archive is left behind and the error says why.
//
// Thread-safety: any thread; calls for different archives may overlap.
std::optional<Error> writeZipArchive(const std::vector<std::filesystem::path>& items,
                                     const std::filesystem::path& archive,
                                     const ZipProgress& progress = {},
                                     double progressStep = kZipProgressStep);

}  // namespace corvane
