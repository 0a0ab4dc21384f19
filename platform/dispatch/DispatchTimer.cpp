#include "platform/dispatch/DispatchTimer.h"

#include <atomic>
#include <cassert>
#include <mutex>

namespace corvane {

namespace detail {

struct TimerState : std::enable_shared_from_this<TimerState> {
    TimerState(Clock& clock, std::shared_ptr<DispatchQueue> queue, Clock::Duration interval,
               std::function<void()> handler)
        : clock(clock), queue(std::move(queue)), interval(interval), handler(std::move(handler)) {}

    // Submits one run of the handler; the run checks for cancellation when it starts.
    void submitHandler() {
        queue->async([self = shared_from_this()] {
            if (!self->cancelled.load(std::memory_order_acquire)) {
                self->handler();
            }
        });
    }

    // With mutex held.
    void scheduleAt(Clock::TimePoint when) {
        pendingId = clock.callAt(when, [weak = weak_from_this(), when] {
            if (auto self = weak.lock()) {
                self->fired(when);
            }
        });
    }

    void fired(Clock::TimePoint deadline) {
        {
            std::lock_guard lock(mutex);
            if (cancelled.load(std::memory_order_relaxed)) {
                return;
            }
            pendingId = 0;
            if (interval > Clock::Duration::zero()) {
                Clock::TimePoint next = deadline + interval;
                const Clock::TimePoint now = clock.now();
                if (next <= now) {
                    next += ((now - next) / interval + 1) * interval;
                }
                scheduleAt(next);
            }
        }
        submitHandler();
    }

    void cancel() {
        std::lock_guard lock(mutex);
        cancelled.store(true, std::memory_order_release);
        if (pendingId != 0) {
            clock.cancel(pendingId);
            pendingId = 0;
        }
    }

    Clock& clock;
    const std::shared_ptr<DispatchQueue> queue;
    const Clock::Duration interval;  // zero for a one-shot timer
    const std::function<void()> handler;

    // Lock order: mutex before the clock's own lock (callAt and cancel run under it).
    std::mutex mutex;
    std::atomic<bool> cancelled{false};  // written under mutex, read anywhere
    TimerId pendingId = 0;               // guarded by mutex
};

}  // namespace detail

DispatchTimer::DispatchTimer(std::shared_ptr<detail::TimerState> state)
    : state_(std::move(state)) {}

DispatchTimer::~DispatchTimer() {
    state_->cancel();
}

std::shared_ptr<DispatchTimer> DispatchTimer::oneShot(Clock& clock, DispatchQueue& queue,
                                                      Clock::Duration delay,
                                                      std::function<void()> handler) {
    auto state = std::make_shared<detail::TimerState>(clock, queue.shared_from_this(),
                                                      Clock::Duration::zero(), std::move(handler));
    if (delay <= Clock::Duration::zero()) {
        state->submitHandler();
    } else {
        std::lock_guard lock(state->mutex);
        state->scheduleAt(clock.now() + delay);
    }
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(state)));
}

std::shared_ptr<DispatchTimer> DispatchTimer::repeating(Clock& clock, DispatchQueue& queue,
                                                        Clock::Duration interval, bool fireAtOnce,
                                                        std::function<void()> handler) {
    assert(interval > Clock::Duration::zero());
    auto state = std::make_shared<detail::TimerState>(clock, queue.shared_from_this(), interval,
                                                      std::move(handler));
    if (fireAtOnce) {
        state->submitHandler();
    }
    {
        std::lock_guard lock(state->mutex);
        state->scheduleAt(clock.now() + interval);
    }
    return std::shared_ptr<DispatchTimer>(new DispatchTimer(std::move(state)));
}

void DispatchTimer::cancel() {
    state_->cancel();
}

bool DispatchTimer::isCancelled() const {
    return state_->cancelled.load(std::memory_order_acquire);
}

}  // namespace corvane
