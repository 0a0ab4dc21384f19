#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace corvane::testing {

// Polls `condition`, which work on other threads makes true, without running main-queue blocks;
// true when it held within `limit`. Positive waits give a loaded machine 30 seconds.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace corvane::testing
