#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// What a whole test run left running: the processes that carry the run's mark in their
// environment, and those that started during the run and name a test root folder in their
// environment or arguments (a program started with a cleaned environment still names its root).
namespace corvane::testing::guard {

// `mark` is the run's "NAME=value" environment entry; `runStarter` a process that started
// before the run. This process and those above it are never counted.
std::vector<pid_t> leftoversOf(const std::string& mark, pid_t runStarter);

}  // namespace corvane::testing::guard
