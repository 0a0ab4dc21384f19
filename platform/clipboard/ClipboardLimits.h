#pragma once

#include <chrono>
#include <cstddef>

namespace corvane::clipboard {

// The largest clipboard text read or written; a larger one is refused (while it arrives, when it
// comes in pieces), so that neither the worker nor the agent holds more.
inline constexpr std::size_t kTextMaxBytes = 4 * 1024 * 1024;
// How long a read may take end to end (the connection, every round trip, the owner's answer); the
// worker doing it is killed at this bound whatever its X server does.
inline constexpr std::chrono::milliseconds kReadTime{5000};
// Within a read, how long the worker waits for the selection's owner to hand over the text, all of
// it: below kReadTime, so that a slow owner is told from a stalled server.
inline constexpr std::chrono::milliseconds kOwnerAnswerTime{3000};
// How long a write or a clear may take until the worker has taken (or emptied) the selection.
inline constexpr std::chrono::milliseconds kOwnTime{5000};
// How long a worker that took the selection keeps serving it at most; it stops earlier when
// another client takes the selection or its X server goes.
inline constexpr std::chrono::hours kServeTime{8};
// The most a write or a clear answers: "owned", or the cause of its failure.
inline constexpr std::size_t kAnswerBytes = 4096;
// Texts above this size are handed to readers in pieces of this size (incremental transfer);
// well below the X server's request limit.
inline constexpr std::size_t kIncrementalChunkBytes = 64 * 1024;

}  // namespace corvane::clipboard
