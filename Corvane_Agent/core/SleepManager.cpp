#include "Corvane_Agent/core/SleepManager.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

SleepManager& SleepManager::shared() {
    static SleepManager instance;
    return instance;
}

SleepManager::SleepManager(std::shared_ptr<power::DisplaySleepInhibitor> inhibitor)
    : inhibitor_(std::move(inhibitor)) {}

void SleepManager::setInhibitor(std::shared_ptr<power::DisplaySleepInhibitor> inhibitor) {
    std::lock_guard lock(mutex_);
    inhibitor_ = std::move(inhibitor);
}

void SleepManager::preventSleep() {
    std::lock_guard lock(mutex_);
    if (!inhibitor_) {
        isSleepPreventionActiveState_ = false;
        LOG_ERROR("Failed to prevent sleep");
        return;
    }
    const Result<power::InhibitCookie> cookie = inhibitor_->inhibit(kSleepPreventionReason);
    if (!cookie) {
        isSleepPreventionActiveState_ = false;
        LOG_ERROR("Failed to prevent sleep");
        return;
    }
    assertionID_ = *cookie;
    isSleepPreventionActiveState_ = true;
    LOG_INFO("Sleep prevented successfully");
}

void SleepManager::allowSleep() {
    std::lock_guard lock(mutex_);
    if (!isSleepPreventionActiveState_) {
        return;
    }
    // A hold exists only through a backend, which setInhibitor() may have replaced since.
    if (!inhibitor_ || inhibitor_->release(assertionID_)) {
        LOG_ERROR("Failed to allow sleep");
        return;
    }
    isSleepPreventionActiveState_ = false;
    LOG_INFO("Sleep allowed successfully");
}

bool SleepManager::isSleepPreventionActiveState() const {
    std::lock_guard lock(mutex_);
    return isSleepPreventionActiveState_;
}

power::InhibitCookie SleepManager::assertionID() const {
    std::lock_guard lock(mutex_);
    return assertionID_;
}

}  // namespace corvane
