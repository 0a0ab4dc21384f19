#include "platform/dispatch/QueueWatchdog.h"

#include <mutex>
#include <optional>

namespace corvane {

namespace {

struct PingState {
    std::mutex mutex;
    std::optional<Clock::TimePoint> pingSentAt;  // guarded by mutex: a ping waits on the queue
    bool stallTold = false;                      // guarded by mutex
};

}  // namespace

std::unique_ptr<QueueWatchdog> QueueWatchdog::start(Settings settings) {
    auto state = std::make_shared<PingState>();
    Clock& clock = settings.clock;
    DispatchQueue& checks = *settings.checks;
    const Clock::Duration interval = settings.interval;
    auto timer = DispatchTimer::repeating(
        clock, checks, interval, true, [state, settings = std::move(settings)] {
            const Clock::TimePoint now = settings.clock.now();
            {
                std::lock_guard lock(state->mutex);
                if (state->pingSentAt) {
                    if (state->stallTold || now - *state->pingSentAt <= settings.stallLimit) {
                        return;
                    }
                    state->stallTold = true;
                } else {
                    state->pingSentAt = now;
                    settings.watched.async([state] {
                        std::lock_guard pingLock(state->mutex);
                        state->pingSentAt.reset();
                        state->stallTold = false;
                    });
                    return;
                }
            }
            settings.stalled();
        });
    return std::unique_ptr<QueueWatchdog>(new QueueWatchdog(std::move(timer)));
}

QueueWatchdog::~QueueWatchdog() {
    timer_->cancel();
}

}  // namespace corvane
