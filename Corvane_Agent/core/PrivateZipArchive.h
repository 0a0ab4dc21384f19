#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "platform/zip/ZipWriter.h"
#include "platform/base/Result.h"

// A ZIP archive that is root's alone from its first byte: the writer fills a temporary file next
// to the archive with the mode of the file it replaces (else the umask's), so the archive is
// first made empty with mode 0600 (a file or link at its path removed, no link followed) and then
// written. Otherwise as writeZipArchive.
namespace corvane {

std::optional<Error> writePrivateZipArchive(const std::vector<std::filesystem::path>& items,
                                            const std::filesystem::path& archive,
                                            const ZipProgress& progress = {},
                                            double progressStep = kZipProgressStep);

}  // namespace corvane
