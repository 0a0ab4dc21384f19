#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// Timers whose handlers run on a dispatch queue, timed by an injectable Clock.
namespace corvane {

namespace detail {
struct TimerState;
}

// Thread-safe. The timer keeps its queue alive; the clock must outlive the timer.
class DispatchTimer {
  public:
    // Runs `handler` once on `queue` after `delay`; a delay of zero or less submits it at once.
    static std::shared_ptr<DispatchTimer> oneShot(Clock& clock, DispatchQueue& queue,
                                                  Clock::Duration delay,
                                                  std::function<void()> handler);

    // Runs `handler` on `queue` every `interval` (which must be positive), first at once when
    // `fireAtOnce`, else after one interval. Deadlines follow the first one at whole intervals, so
    // the schedule does not drift with the handler's run time. A timer that has fallen behind by
    // several intervals (the machine slept) fires once and resumes on its schedule. On a
    // concurrent queue two firings may overlap.
    static std::shared_ptr<DispatchTimer> repeating(Clock& clock, DispatchQueue& queue,
                                                    Clock::Duration interval, bool fireAtOnce,
                                                    std::function<void()> handler);

    // Cancels the timer.
    ~DispatchTimer();
    DispatchTimer(const DispatchTimer&) = delete;
    DispatchTimer& operator=(const DispatchTimer&) = delete;

    // After cancel() the handler never starts again, also not for a firing already submitted to
    // the queue; a handler already running is not waited for. May be called from the handler.
    void cancel();
    bool isCancelled() const;

  private:
    explicit DispatchTimer(std::shared_ptr<detail::TimerState> state);

    const std::shared_ptr<detail::TimerState> state_;
};

}  // namespace corvane
