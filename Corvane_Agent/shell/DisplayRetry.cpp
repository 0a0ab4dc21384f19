#include "Corvane_Agent/shell/DisplayRetry.h"

#include "Corvane_Agent/shell/ShellLimits.h"

namespace corvane::shell {

std::unique_ptr<DisplayRetry> DisplayRetry::start(Needs needs) {
    Clock& clock = needs.clock;
    // Serial: one probe at a time, and the flag is this queue's alone.
    auto queue = DispatchQueue::serial("shell.displayRetry");
    auto timer = DispatchTimer::repeating(
        clock, *queue, kDisplayRetryInterval, false,
        [needs = std::move(needs), answeredOnce = false]() mutable {
            if (answeredOnce || !needs.probe->answers(kDisplayProbeBound)) {
                return;
            }
            answeredOnce = true;
            needs.mainQueue.async(needs.answered);
        });
    return std::unique_ptr<DisplayRetry>(new DisplayRetry(std::move(timer)));
}

DisplayRetry::~DisplayRetry() {
    timer_->cancel();
}

}  // namespace corvane::shell
