#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "platform/dispatch/OwnerWeak.h"

// The set-up prompt timer and the monitor that notices when the account disappears.
namespace corvane {

void ServiceAccountService::scheduleTimer(double timeUntilNextPrompt) {
    const auto weak = serviceWeak(*this);
    environment_.queue->async([weak, timeUntilNextPrompt] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        LOG_INFO("timer scheduling with : " + StringUtil::decimalText(timeUntilNextPrompt));
        self->invalidatePromptTimer();
        const auto delay = std::chrono::duration_cast<Clock::Duration>(
            std::chrono::duration<double>(timeUntilNextPrompt));
        auto timer = DispatchTimer::oneShot(
            *self->environment_.clock, *self->environment_.queue, delay, [weak] {
                const auto self = weak.lock();
                if (!self) {
                    return;
                }
                self->environment_.showServiceAccountPrompt(false);
                LOG_INFO("Timer fired - showing service account prompt");
            });
        std::lock_guard lock(self->mutex_);
        self->promptTimer_ = std::move(timer);
    });
}

void ServiceAccountService::invalidatePromptTimer() {
    std::shared_ptr<DispatchTimer> timer;
    {
        std::lock_guard lock(mutex_);
        timer = std::move(promptTimer_);
    }
    if (timer) {
        timer->cancel();
    }
}

void ServiceAccountService::startServiceAccountMonitor() {
    {
        std::lock_guard lock(mutex_);
        if (monitorTimer_) {
            monitorTimer_->cancel();
            monitorTimer_.reset();
        }
    }
    checkUserStatus();
    const auto weak = serviceWeak(*this);
    environment_.queue->async([weak] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        auto timer =
            DispatchTimer::repeating(*self->environment_.clock, *self->environment_.queue,
                                     service_account_limits::kMonitorInterval, false, [weak] {
                                         if (const auto self = weak.lock()) {
                                             self->checkUserStatus();
                                         }
                                     });
        std::lock_guard lock(self->mutex_);
        self->monitorTimer_ = std::move(timer);
    });
}

void ServiceAccountService::checkUserStatus() {
    std::lock_guard turn(checkMutex_);
    const auto present = environment_.accountPresence(serviceAccountUserName);
    if (!present) {
        // A directory that cannot be asked says nothing about the account: deleting the only
        // stored password of an account that still exists would lose it.
        LOG_INFO("Could not ask the directory whether " + serviceAccountUserName +
                 " exists: " + present.error().description);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (lastStatus_ == present.value()) {
            return;
        }
        lastStatus_ = present.value();
    }
    if (present.value()) {
        LOG_INFO(serviceAccountUserName + " user now exists.");
    } else {
        handleStateIfServiceAccountDeleted();
    }
}

void ServiceAccountService::handleStateIfServiceAccountDeleted() {
    LOG_INFO(serviceAccountUserName + " user has been deleted.");
    const auto weak = serviceWeak(*this);
    loadState([weak](std::optional<ServiceAccountState> state) {
        const auto self = weak.lock();
        if (!self || !state) {
            return;
        }
        if (state->status == ServiceAccountStatus::successwithsecuretoken) {
            self->updateStateAfterServiceAccountDeleted(ServiceAccountStatus::pending);
        } else if (state->status == ServiceAccountStatus::disabled) {
            self->updateStateAfterServiceAccountDeleted(ServiceAccountStatus::disabled);
        }
    });
}

void ServiceAccountService::updateStateAfterServiceAccountDeleted(ServiceAccountStatus status) {
    removePasswordOrStateFromKeychain(true, false);
    const auto weak = serviceWeak(*this);
    updateState(false, status, [weak] {
        if (const auto self = weak.lock()) {
            self->invalidatePromptTimer();
            self->environment_.notifications->post(kRefreshServiceAccountStatus);
        }
    });
}

}  // namespace corvane
