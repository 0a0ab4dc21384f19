#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Sizes and intervals of the agent's log files.
namespace corvane {

namespace logLimits {

// A current file larger than this is archived before the next line; so a file ends at most one
// line above it.
inline constexpr std::uintmax_t kRollOverBytes = 20'000'000;
// Plain and archived log files kept whenever a new file has been started.
inline constexpr std::size_t kFilesKept = 5;
// Between two looks at the current file's path the writer trusts the file it has open and counts
// its size itself; a rename or removal the file-system watch reports brings the look forward.
inline constexpr std::chrono::milliseconds kFileCheckInterval{1000};

}  // namespace logLimits

}  // namespace corvane
