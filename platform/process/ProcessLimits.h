#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace corvane::process {

// The output pipe's capacity: a child that writes faster than its reader keeps up with fills it
// meanwhile, and the reader takes it in large pieces instead of paying per small write.
inline constexpr int kPipeBytes = 1024 * 1024;
// The most a run writes to a child's standard input: it fits the pipe, so writing never waits for
// the child.
inline constexpr std::size_t kInputBytes = 64 * 1024;
// The most handed on as one piece of output.
inline constexpr std::size_t kReadChunkBytes = 64 * 1024;
// How much collected output grows when it is full: a large output is moved to a new room half as
// often as by doubling.
inline constexpr std::size_t kOutputGrowthFactor = 4;
// The size of the memory pages that a large collected output asks for (x86-64 and arm64 with 4 KB
// base pages).
inline constexpr std::uintptr_t kHugePageBytes = 2 * 1024 * 1024;
// The base page size on those processors: the allocator's header before a large room and the end
// of a room sized for whole huge pages each fit in one.
inline constexpr std::uintptr_t kSmallPageBytes = 4096;
// How far ahead of the reads collected output's room is prepared in one step: its pages mapped in
// one call and zeroed once, instead of a fault per page and a zeroing per read.
inline constexpr std::size_t kPreparedRoomBytes = kHugePageBytes;

// How long a run keeps reading after its time-out has ended the child's process group, for output
// held by a process that left the group.
inline constexpr std::chrono::milliseconds kReadAfterKill{1000};

// How long the other end of a fresh loopback connection may take to be accepted (until then the
// kernel's tables give it no inode, and no process holds it), and how often to look meanwhile.
inline constexpr std::chrono::milliseconds kPeerAcceptWait{2000};
inline constexpr std::chrono::milliseconds kPeerAcceptPoll{10};

// How long a session bus daemon of the agent's own may take to give its address, and how long it
// has to end after SIGTERM before it is killed.
inline constexpr std::chrono::milliseconds kSessionBusStartLimit{10000};
inline constexpr std::chrono::milliseconds kSessionBusStopGrace{2000};
// The most of a process's environment read when looking for a run's mark in it.
inline constexpr std::size_t kEnvironBytes = 256 * 1024;

// How long what the agent started and left running has to end after SIGTERM, when its run ends,
// before it is killed.
inline constexpr std::chrono::milliseconds kDescendantsStopGrace{2000};

}  // namespace corvane::process
