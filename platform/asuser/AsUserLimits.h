#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstddef>

// The bounds of a task done in a child process that is a user: what a task may take by default,
// and what a caller may not exceed.
namespace corvane::asuser {

// How long a task may run before its process group is killed.
inline constexpr std::chrono::milliseconds kTaskTime{30'000};
// The most a task may hand back; a longer reply is refused whole.
inline constexpr std::size_t kReplyBytes = 8 * 1024 * 1024;
// The most a task is given on its standard input; the worker reads no more.
inline constexpr std::size_t kRequestBytes = 16 * 1024 * 1024;

// Room for the descriptors of one message on a task's channel: enough for the kernel to hand over
// more than the one taken, so that all of them are seen and closed; the kernel drops any beyond
// (and says so, which is a refusal too).
inline constexpr std::size_t kDescriptorsTakenPerMessage = 8;

// The task's resource limits. The sanitizers reserve terabytes of address space for their shadow
// memory, so builds with them leave the address space unbounded.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr rlim_t kAddressSpaceBytes = RLIM_INFINITY;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr rlim_t kAddressSpaceBytes = RLIM_INFINITY;
#else
inline constexpr rlim_t kAddressSpaceBytes = 2UL * 1024 * 1024 * 1024;
#endif
#else
inline constexpr rlim_t kAddressSpaceBytes = 2UL * 1024 * 1024 * 1024;
#endif
inline constexpr rlim_t kFileBytes = 1UL * 1024 * 1024 * 1024;
inline constexpr rlim_t kOpenFiles = 64;
inline constexpr rlim_t kCpuSeconds = 30;

}  // namespace corvane::asuser
