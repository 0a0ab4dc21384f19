#pragma once

#include <chrono>
#include <cstddef>

// Every bound of the dispatch layer in one place.
namespace corvane::dispatch_limits {

// How many blocks of the shared global pool run side by side. Blocks of the agent often wait on
// the network or on child processes, so the pool is wider than the core count.
inline constexpr std::size_t kGlobalPoolMinimumWidth = 16;
inline constexpr std::size_t kGlobalPoolWidthPerCore = 2;

// How many blocks of one private concurrent queue run side by side.
inline constexpr std::size_t kConcurrentQueueWidth = 16;

// A worker thread with nothing to do for this long ends; the next block starts a new one.
inline constexpr std::chrono::seconds kIdleWorkerLifetime{10};

// Linux keeps at most this many characters of a thread's name.
inline constexpr std::size_t kThreadNameLength = 15;

}  // namespace corvane::dispatch_limits
