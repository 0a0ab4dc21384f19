#pragma once

#include <chrono>
#include <string>
#include <vector>

// One test process run under a time limit, as the test runner's guard. The guard is the
// nearest "subreaper" of everything the test starts, so a process that the test detached (a
// daemon in a session of its own) is still found below it: when the test ends, in whatever way,
// the guard ends all of them.
namespace corvane::testing::guard {

// Runs `command` with its output passed through, and returns the status to exit with: the
// test's own, 128 + the signal that ended it, 124 when it ran past `limit` and was ended, or 1
// when it passed but left processes running.
// Messages name `name` and, after a time-out, the test case that was running.
int runGuarded(std::chrono::seconds limit, const std::string& name,
               const std::vector<std::string>& command);

// Ends every process below this one (SIGTERM, then SIGKILL after a grace) and waits for them;
// the command lines of those it ended.
std::vector<std::string> endDescendants();

}  // namespace corvane::testing::guard
