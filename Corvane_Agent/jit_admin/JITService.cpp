#include "Corvane_Agent/jit_admin/JITService.h"

#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/jit_admin/JITHandler.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/UserNotifications.h"

namespace corvane::jit {

namespace {

const char* cancelOneLine(bool downgrade) {
    return downgrade ? "Canceling existing automatic downgrade timer for JIT: "
                     : "Canceling existing offline expiration timer for JIT: ";
}

const char* cancelAllLine(bool downgrade) {
    return downgrade ? "Canceling all automatic downgrade timers"
                     : "Canceling all offline expiration timers";
}

}  // namespace

std::shared_ptr<JITService> JITService::make(Services services) {
    return std::shared_ptr<JITService>(new JITService(std::move(services)));
}

JITService::JITService(Services services)
    : services_(std::move(services)),
      now_(services_.now ? services_.now : std::make_shared<ClockWallTime>(services_.clock)),
      mainQueue_(services_.mainQueue ? services_.mainQueue : &DispatchQueue::main()),
      queue_(services_.queue ? services_.queue : DispatchQueue::serial(kJITQueueLabel)),
      userNotifications_(services_.userNotifications
                             ? services_.userNotifications
                             : std::make_shared<ui::RecordingNotificationCenter>(services_.clock)),
      handler_(std::make_unique<JITHandler>(*this)),
      timerQueue_(DispatchQueue::serial(kJITTimerQueueLabel)) {}

UserDefaults& JITService::preferences() const {
    return services_.preferences ? *services_.preferences : UserDefaults::standard();
}

void JITService::invoke(const JJITRequestModel& param, const JobModel& jobModel) {
    handler_->invoke(param, jobModel);
}

// Only weak references reach the tables from elsewhere, so nothing else touches them now.
JITService::~JITService() {
    if (observed_) {
        for (const auto token : observers_) {
            observed_->removeObserver(token);
        }
    }
    if (reachability_) {
        reachability_->stopMonitoring();
    }
    if (disconnectionTimer_) {
        disconnectionTimer_->cancel();
    }
    cancelAll(TableKind::downgrade);
    cancelAll(TableKind::offlineExpiration);
}

JITWorkItemTable& JITService::table(TableKind kind) {
    return kind == TableKind::downgrade ? activeDowngradeTimers_ : offlineExpirationTimers_;
}

void JITService::onQueue(std::function<void(JITService&)> step) {
    queue_->async([weak = ownerWeak(), step = std::move(step)] {
        if (auto service = weak.lock()) {
            step(*service);
        }
    });
}

bool JITService::disconnectionCountdownArmed() const {
    bool armed = false;
    queue_->sync([&] { armed = disconnectionTimer_ != nullptr; });
    return armed;
}

void JITService::onTimerQueue(std::function<void(JITService&)> change) {
    timerQueue_->async([weak = ownerWeak(), change = std::move(change)] {
        if (auto service = weak.lock()) {
            change(*service);
        }
    });
}

void JITService::revertUsersToStandard(const std::string& users, const std::string& reason,
                                       const std::string& jitId,
                                       std::function<void(bool)> completion) {
    lowerAndForget(
        jitId, users,
        [reason, completion = std::move(completion)](const std::optional<std::string>& error) {
            if (error) {
                LOG_ERROR("Error reverting users to standard for " + reason + ": " + *error);
            } else {
                LOG_INFO("Successfully reverted users to standard for " + reason);
            }
            if (completion) {
                completion(!error);
            }
        });
}

void JITService::arm(TableKind kind, const std::string& jitId, Clock::Duration delay,
                     WorkItem work) {
    const std::uint64_t arming = ++armings_;
    // Due from now, however late the timer queue makes the item.
    const Clock::TimePoint due = services_.clock.now() + delay;
    cancelOne(kind, jitId);
    // Made on the timer queue, so that the item's own removal is queued after its entry.
    onTimerQueue([kind, jitId, arming, due, work = std::move(work)](JITService& self) mutable {
        auto item = DispatchTimer::oneShot(
            self.services_.clock, DispatchQueue::global(), due - self.services_.clock.now(),
            [weak = self.ownerWeak(), kind, jitId, arming, work = std::move(work)] {
                work([weak, kind, jitId, arming] {
                    if (auto service = weak.lock()) {
                        service->onTimerQueue([kind, jitId, arming](JITService& owner) {
                            owner.table(kind).forget(jitId, arming);
                        });
                    }
                });
            });
        self.table(kind).put(jitId, arming, std::move(item));
    });
}

void JITService::armAutomaticDowngradeTimer(const std::string& jitId, Clock::Duration delay,
                                            WorkItem work) {
    arm(TableKind::downgrade, jitId, delay, std::move(work));
}

void JITService::armOfflineExpirationTimer(const std::string& jitId, Clock::Duration delay,
                                           WorkItem work) {
    arm(TableKind::offlineExpiration, jitId, delay, std::move(work));
}

void JITService::cancelOne(TableKind kind, const std::string& jitId) {
    onTimerQueue([kind, jitId](JITService& self) {
        auto& items = self.table(kind);
        if (items.contains(jitId)) {
            LOG_INFO(cancelOneLine(kind == TableKind::downgrade) + jitId);
            items.cancel(jitId);
        }
    });
}

void JITService::cancelAll(TableKind kind) {
    LOG_INFO(cancelAllLine(kind == TableKind::downgrade));
    table(kind).cancelAll();
}

void JITService::cancelAutomaticDowngradeTimer(const std::string& jitId) {
    cancelOne(TableKind::downgrade, jitId);
}

void JITService::cancelAllAutomaticDowngradeTimers() {
    onTimerQueue([](JITService& self) { self.cancelAll(TableKind::downgrade); });
}

void JITService::cancelOfflineExpirationTimer(const std::string& jitId) {
    cancelOne(TableKind::offlineExpiration, jitId);
}

void JITService::cancelAllOfflineExpirationTimers() {
    onTimerQueue([](JITService& self) { self.cancelAll(TableKind::offlineExpiration); });
}

std::size_t JITService::countOnTimerQueue(TableKind kind) const {
    std::size_t count = 0;
    timerQueue_->sync([&] {
        count = kind == TableKind::downgrade ? activeDowngradeTimers_.size()
                                             : offlineExpirationTimers_.size();
    });
    return count;
}

std::size_t JITService::automaticDowngradeTimerCount() const {
    return countOnTimerQueue(TableKind::downgrade);
}

std::size_t JITService::offlineExpirationTimerCount() const {
    return countOnTimerQueue(TableKind::offlineExpiration);
}

}  // namespace corvane::jit
