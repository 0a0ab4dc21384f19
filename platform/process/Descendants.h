#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <vector>

// What a process started and left running, found through /proc.
namespace corvane::process {

// The processes below `ancestor` by parent, children before grandchildren, that are still in
// `ancestor`'s session: an application launched in a session of its own (the way a desktop starts
// one) is not counted, nor anything below it. `proc` is where /proc is mounted.
std::vector<pid_t> descendantsInSession(pid_t ancestor,
                                        const std::filesystem::path& proc = "/proc");

// The environment variable whose entry marks the processes of a run that ends whole.
inline constexpr std::string_view kRunMarkVariable = "CORVANE_RUN_MARK";

// The processes of a run whose child leads the process group `group`: the group's members, the
// processes below its leader by parent, and those whose environment holds the entry `mark`
// ("NAME=value", "" for none), which every process the run started inherits and keeps when it
// leaves the group or the leader's tree (a new session, a double fork). A process that cleared its
// environment after leaving both is not found. This process is never among them.
std::vector<pid_t> runProcesses(pid_t group, std::string_view mark,
                                const std::filesystem::path& proc = "/proc");

// Ends a run's processes (see runProcesses): each gets SIGTERM, and SIGKILL when it, or anything
// of the run found again after `grace`, is still there. Each is held by a pidfd from the moment it
// is found, so a process ID taken over by another program meanwhile is never signalled.
void endRun(pid_t group, std::string_view mark, std::chrono::milliseconds grace);

// Ends what this process started that is still running in its session, when its run ends: each of
// those processes gets SIGTERM, and SIGKILL when it is still there after `grace`. Each is held by
// a pidfd from the moment it is found, so a process ID taken over by another program meanwhile is
// never signalled.
void endDescendants(std::chrono::milliseconds grace);

}  // namespace corvane::process
