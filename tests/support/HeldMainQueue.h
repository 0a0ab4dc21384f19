#pragma once

#include <atomic>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/Gate.h"

namespace corvane::testing {

// Holds the main queue the way a stopped or grabbed X server does: from construction until
// release() (or destruction), a thread of its own runs the main queue and sits inside a block
// that does not end, so nothing else queued there runs meanwhile. The test's thread must not pump
// the main queue while it is held.
class HeldMainQueue {
  public:
    HeldMainQueue() {
        DispatchQueue::main().async([this] {
            held_ = true;
            release_.wait();
        });
        display_ = std::thread([] { MainRunLoop::runPending(); });
        while (!held_) {
            std::this_thread::yield();
        }
    }
    ~HeldMainQueue() { release(); }
    HeldMainQueue(const HeldMainQueue&) = delete;
    HeldMainQueue& operator=(const HeldMainQueue&) = delete;

    // Lets the main queue run what waited, on the holding thread, and waits for it.
    void release() {
        if (display_.joinable()) {
            release_.open();
            display_.join();
        }
    }

  private:
    Gate release_;
    std::atomic<bool> held_{false};
    std::thread display_;
};

}  // namespace corvane::testing
