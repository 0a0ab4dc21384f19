#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {
class DispatchTimer;
}

// The just-in-time tab's one-second refresh on the main queue.
namespace corvane::jit {

// Thread-safety: main thread only. The clock and queue must outlive the manager.
class JITTimerManager {
  public:
    JITTimerManager(Clock& clock, DispatchQueue& mainQueue)
        : clock_(clock), mainQueue_(mainQueue) {}
    // Stops the timer.
    ~JITTimerManager();
    JITTimerManager(const JITTimerManager&) = delete;
    JITTimerManager& operator=(const JITTimerManager&) = delete;

    // Replaces a running timer; `handler` runs every second while the timer runs.
    void startTimer(std::function<void()> handler);
    // Forgets the timer; the handler stays stored.
    void stopTimer();
    bool isRunning() const { return updateTimer_ != nullptr; }

  private:
    Clock& clock_;
    DispatchQueue& mainQueue_;
    std::shared_ptr<DispatchTimer> updateTimer_;
    // Shared with the running timer, so a tick never outlives what it calls.
    std::shared_ptr<std::function<void()>> updateHandler_;
};

}  // namespace corvane::jit
