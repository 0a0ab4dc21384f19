#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// The machine's processes as /proc shows them, for the test guard's sweeps.
namespace corvane::testing::guard {

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    unsigned long long startTicks = 0;  // clock ticks after boot at which it started
    // A zombie, or exiting: the kernel is taking it down and only its parent's reaping is left.
    bool ended = false;
};

// Every process that /proc lists now; one that ends meanwhile is left out.
std::vector<ProcessEntry> listProcesses();

// The living (not ended) descendants of `ancestor` in `table`.
std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<ProcessEntry>& table);

// `pid` and every process above it, up to the first.
std::vector<pid_t> ancestorsOf(pid_t pid, const std::vector<ProcessEntry>& table);

// Its arguments joined by blanks; without any, its name and state as "(name) S"; empty when it
// has gone.
std::string commandLineOf(pid_t pid);

// Its environment's entries and its arguments; empty when it has gone or may not be read.
std::vector<std::string> environmentOf(pid_t pid);
std::vector<std::string> argumentsOf(pid_t pid);

}  // namespace corvane::testing::guard
