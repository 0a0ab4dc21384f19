#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::helper {

// After a child's exit its output is read this much longer at most: a background process that
// inherited the pipe would otherwise hold the reply (and the exit line) for as long as it lives.
inline constexpr std::chrono::milliseconds kGraceAfterExit{1000};

// A script that reaches its time limit, and everything it started, get SIGTERM, and SIGKILL when
// still there this much later.
inline constexpr std::chrono::milliseconds kScriptStopGrace{2000};

// Between the end of an asynchronous run's output and its exit-code line.
inline constexpr std::chrono::seconds kExitLineDelay{1};

// The most trusted links followed on one walk to a placement's folder, as the kernel's own limit.
inline constexpr int kMaxLinksFollowed = 40;

}  // namespace corvane::helper
