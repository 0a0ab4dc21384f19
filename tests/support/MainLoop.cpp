#include "tests/support/MainLoop.h"

#include <algorithm>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane::testing {

namespace {

// Longest wait for a main-queue block before the condition is checked again.
constexpr std::chrono::milliseconds kConditionRecheck{2};

}  // namespace

void pumpMainUntilIdle() {
    MainRunLoop::runPending();
}

bool pumpMainUntil(std::function<bool()> condition, std::chrono::milliseconds realTimeLimit) {
    const auto deadline = std::chrono::steady_clock::now() + realTimeLimit;
    for (;;) {
        MainRunLoop::runPending();
        if (condition()) {
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            return false;
        }
        MainRunLoop::waitForPending(
            std::min<std::chrono::steady_clock::duration>(deadline - now, kConditionRecheck));
    }
}

}  // namespace corvane::testing
