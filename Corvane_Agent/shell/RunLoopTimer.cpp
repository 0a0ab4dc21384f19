#include "Corvane_Agent/shell/RunLoopTimer.h"

#include <chrono>
#include <mutex>

#include "platform/dispatch/DispatchTimer.h"

namespace corvane {

namespace detail {

struct RunLoopTimerState {
    explicit RunLoopTimerState(std::function<void()> callback) : callback(std::move(callback)) {}

    // Held across each call of the callback, so that invalidate() on another thread waits for a
    // call under way; recursive so that the callback may invalidate its own timer.
    std::recursive_mutex mutex;
    bool valid = true;                     // guarded by mutex
    std::function<void()> callback;        // guarded by mutex; released on invalidate
    std::shared_ptr<DispatchTimer> timer;  // guarded by mutex

    void fire() {
        std::lock_guard lock(mutex);
        if (valid && callback) {
            // A copy runs, so that the callback may invalidate its own timer (which releases the
            // stored one) and still use what it captured.
            const std::function<void()> running = callback;
            running();
        }
    }

    void invalidate() {
        std::shared_ptr<DispatchTimer> stopped;
        std::function<void()> released;
        {
            std::lock_guard lock(mutex);
            valid = false;
            stopped = std::move(timer);
            // Released outside the lock: the callback may own objects whose destruction calls back
            // into the timer.
            released = std::move(callback);
            callback = nullptr;
        }
        if (stopped) {
            stopped->cancel();
        }
    }
};

}  // namespace detail

RunLoopTimer::RunLoopTimer(std::shared_ptr<detail::RunLoopTimerState> state)
    : state_(std::move(state)) {}

RunLoopTimer::~RunLoopTimer() {
    state_->invalidate();
}

void RunLoopTimer::invalidate() {
    state_->invalidate();
}

bool RunLoopTimer::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

std::shared_ptr<RunLoopTimer> scheduleRepeatingRunLoopTimer(double intervalSeconds,
                                                            std::function<void()> callback,
                                                            Clock& clock, DispatchQueue& queue) {
    auto state = std::make_shared<detail::RunLoopTimerState>(std::move(callback));
    const auto interval =
        std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(intervalSeconds));
    if (!(interval > Clock::Duration::zero())) {
        state->invalidate();
        return std::make_shared<RunLoopTimer>(std::move(state));
    }
    {
        std::lock_guard lock(state->mutex);
        // The dispatch timer holds the state weakly: dropping every RunLoopTimer ends the firing.
        state->timer =
            DispatchTimer::repeating(clock, queue, interval, false,
                                     [weak = std::weak_ptr<detail::RunLoopTimerState>(state)] {
                                         if (auto self = weak.lock()) {
                                             self->fire();
                                         }
                                     });
    }
    return std::make_shared<RunLoopTimer>(std::move(state));
}

}  // namespace corvane
