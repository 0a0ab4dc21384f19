#pragma once

#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// A repeating timer with a plain callback on a given queue: the first call comes one interval
// after scheduling (never at once), then one every interval, timed by the given clock.
//
// Thread-safety: invalidate() may be called from any thread, also from inside the callback. Once
// it has returned no call of the callback starts, and none is still running on another thread: a
// call under way on the timer's queue is waited for. The callback must therefore not wait for the
// thread that invalidates it (for example with DispatchQueue::sync onto that thread's queue).
namespace corvane {

namespace detail {
struct RunLoopTimerState;
}

class RunLoopTimer {
  public:
    explicit RunLoopTimer(std::shared_ptr<detail::RunLoopTimerState> state);
    // Dropping the last reference invalidates the timer.
    ~RunLoopTimer();
    RunLoopTimer(const RunLoopTimer&) = delete;
    RunLoopTimer& operator=(const RunLoopTimer&) = delete;

    void invalidate();
    bool isValid() const;

  private:
    const std::shared_ptr<detail::RunLoopTimerState> state_;
};

// Schedules `callback` every `intervalSeconds` on `queue`. The
// caller keeps the returned timer and invalidates it to stop; nothing else holds it. An interval
// of 0 or less gives a timer that is already invalid and never calls back.
std::shared_ptr<RunLoopTimer> scheduleRepeatingRunLoopTimer(double intervalSeconds,
                                                            std::function<void()> callback,
                                                            Clock& clock, DispatchQueue& queue);

}  // namespace corvane
