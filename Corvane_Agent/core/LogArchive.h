#pragma once

#include <filesystem>

namespace corvane {

// Zips `file` into `folder` as its last path component with every ".txt" removed, plus ".zip"
// ("vorn_log_17.txt" -> "vorn_log_17.zip"); the archive holds the one file under its own name
// and is root's alone (0600) from its first byte, as the log files are. The plain file is deleted
// once the archive is complete. On failure "Something went wrong" is logged at ERROR through
// Logger, the plain file stays and false is returned. Progress values go to standard output.
//
// Thread-safety: any thread; two calls for the same file must not overlap.
bool createzipFile(const std::filesystem::path& file, const std::filesystem::path& folder);

}  // namespace corvane
