#pragma once

#include <chrono>

// How the guards end what a test or a whole run left running: first asked with SIGTERM, so that a
// guard can pass the end on to what lies below it and a daemon can end cleanly, then killed.
namespace corvane::testing::guard {

using namespace std::chrono_literals;

// How long a test's guard lets what a test that ended by itself left below it end on its own
// before it asks: a process that ends within it is no leftover.
inline constexpr auto kDescendantsSettle = 3s;
// How long a test's guard waits after SIGTERM before it kills what is still running below it.
inline constexpr auto kTestEndingGrace = 2s;
// The same after a whole run; longer than a test's grace, since the guards among the leftovers
// first take theirs to end what lies below them.
inline constexpr auto kRunEndingGrace = 5s;
// How long the guard keeps killing what is left below it before it gives up on a process that
// will not die (one in an uninterruptible wait).
inline constexpr auto kEndingLimit = 30s;
// How long the rest of a test's output may take once every process below its guard has ended.
inline constexpr auto kLastOutputLimit = 5s;
// How often a guard without a process descriptor (a kernel before 5.3) looks for its test's end.
inline constexpr auto kTestEndPoll = 100ms;
// How often the guards look whether what they asked to end has ended.
inline constexpr auto kEndingPoll = 10ms;

}  // namespace corvane::testing::guard
