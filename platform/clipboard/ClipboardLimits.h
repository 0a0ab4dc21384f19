#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::clipboard {

// How long a read waits for the selection's owner to hand over the text, all of it.
inline constexpr std::chrono::milliseconds kReadTimeout{3000};
// Texts above this size are handed to readers in pieces of this size (incremental transfer);
// well below the X server's request limit.
inline constexpr std::size_t kIncrementalChunkBytes = 64 * 1024;
// How long a clipboard write waits for the owner thread to take the selection.
inline constexpr std::chrono::milliseconds kOwnTimeout{3000};

}  // namespace corvane::clipboard
