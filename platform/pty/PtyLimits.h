#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::pty {

// How long an ended shell is given to leave after SIGHUP before its process group is killed.
inline constexpr std::chrono::milliseconds kHangUpGrace{2000};
// How often the reader looks whether the shell has ended while no output comes.
inline constexpr std::chrono::milliseconds kReaderPoll{50};
// The most handed on as one piece of output.
inline constexpr std::size_t kReadChunkBytes = 16 * 1024;

}  // namespace corvane::pty
