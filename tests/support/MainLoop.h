#pragma once

#include <chrono>
#include <functional>

// Drive the main queue from a test's own thread, which counts as the main thread while pumping.
namespace corvane::testing {

// Runs main-queue blocks until none is pending.
void pumpMainUntilIdle();

// Runs main-queue blocks as they arrive until `condition` holds; false when `realTimeLimit` passes
// first. The condition is checked after each batch of blocks and at least every few milliseconds,
// so it may also become true through work on other threads.
bool pumpMainUntil(std::function<bool()> condition,
                   std::chrono::milliseconds realTimeLimit = std::chrono::seconds(30));

}  // namespace corvane::testing
