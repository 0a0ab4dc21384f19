#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"

// Makes a stalled queue visible: every `interval` a ping is submitted to the watched queue, and a
// ping that has waited there longer than `stallLimit` is a stall, told once; the queue counts as
// running again when the ping runs, and its next stall is told again. The agent watches the main
// queue, whose thread Qt's round trips to the user's X server can hold without bound.
//
// Thread-safe. The checks run on `checks`; `stalled` runs there too. A ping left on a queue that
// never runs again holds only the watchdog's small state.
namespace corvane {

class QueueWatchdog {
  public:
    struct Settings {
        Clock& clock;
        DispatchQueue& watched;
        std::shared_ptr<DispatchQueue> checks;
        Clock::Duration interval;
        Clock::Duration stallLimit;
        std::function<void()> stalled;
    };

    static std::unique_ptr<QueueWatchdog> start(Settings settings);
    // Stops the checks; a ping still waiting on the watched queue runs harmlessly later.
    ~QueueWatchdog();
    QueueWatchdog(const QueueWatchdog&) = delete;
    QueueWatchdog& operator=(const QueueWatchdog&) = delete;

  private:
    explicit QueueWatchdog(std::shared_ptr<DispatchTimer> timer) : timer_(std::move(timer)) {}

    const std::shared_ptr<DispatchTimer> timer_;
};

}  // namespace corvane
