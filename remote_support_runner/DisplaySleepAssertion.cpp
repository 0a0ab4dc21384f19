#include "remote_support_runner/DisplaySleepAssertion.h"

#include "remote_support_runner/RunnerLimits.h"

namespace corvane::runner {

DisplaySleepAssertion& DisplaySleepAssertion::shared() {
    static DisplaySleepAssertion* assertion = new DisplaySleepAssertion;
    return *assertion;
}

std::optional<bool> DisplaySleepAssertion::take(
    const std::function<std::shared_ptr<power::DisplaySleepInhibitor>()>& inhibitor) {
    std::lock_guard lock(mutex_);
    if (attempted_) {
        return std::nullopt;
    }
    attempted_ = true;
    inhibitor_ = inhibitor();
    if (!inhibitor_) {
        return false;
    }
    auto hold = inhibitor_->inhibit(std::string(limits::kSleepHoldReason));
    if (!hold) {
        return false;
    }
    cookie_ = hold.value();
    return true;
}

}  // namespace corvane::runner
