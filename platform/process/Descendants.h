#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <vector>

// What a process started and left running, found through /proc.
namespace corvane::process {

// The processes below `ancestor` by parent, children before grandchildren, that are still in
// `ancestor`'s session: an application launched in a session of its own (the way a desktop starts
// one) is not counted, nor anything below it. `proc` is where /proc is mounted.
std::vector<pid_t> descendantsInSession(pid_t ancestor,
                                        const std::filesystem::path& proc = "/proc");

// Ends what this process started that is still running in its session, when its run ends: each of
// those processes gets SIGTERM, and SIGKILL when it is still there after `grace`. Each is held by
// a pidfd from the moment it is found, so a process ID taken over by another program meanwhile is
// never signalled.
void endDescendants(std::chrono::milliseconds grace);

}  // namespace corvane::process
