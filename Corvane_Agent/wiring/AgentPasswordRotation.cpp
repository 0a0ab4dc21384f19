#include "Corvane_Agent/wiring/AgentPasswordRotation.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/password_rotation/LAPSHelper.h"
#include "Corvane_Agent/password_rotation/LAPSPasswordUtil.h"
#include "Corvane_Agent/password_rotation/LAPSPolicyStore.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/password_rotation/UserManagerLAPSAccounts.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"

namespace corvane::wiring {

AgentPasswordRotation::~AgentPasswordRotation() {
    std::lock_guard lock(mutex_);
    DailyScheduler::releaseShared(scheduler_.get());
}

void AgentPasswordRotation::createDailyScheduler() {
    std::lock_guard lock(mutex_);
    createSchedulerLocked();
}

void AgentPasswordRotation::createSchedulerLocked() {
    if (!scheduler_) {
        scheduler_ = std::make_shared<DailyScheduler>(schedulerServices_);
        DailyScheduler::setShared(scheduler_);
    }
}

void AgentPasswordRotation::onSystemWakeUp() {
    std::shared_ptr<DailyScheduler> scheduler;
    {
        std::lock_guard lock(mutex_);
        scheduler = scheduler_;
    }
    if (scheduler) {
        scheduler->onSystemWakeUp();
    }
}

std::shared_ptr<laps::LAPSService> AgentPasswordRotation::service() {
    {
        std::lock_guard lock(mutex_);
        if (service_) {
            return service_;
        }
        // The service registers its trigger with the shared scheduler: it must be this one.
        createSchedulerLocked();
    }
    // Made without the lock: the maker may ask this object for the scheduler again.
    auto made = makeService_();
    {
        std::lock_guard lock(mutex_);
        if (service_) {
            return service_;
        }
        service_ = made;
    }
    made->start();
    return made;
}

}  // namespace corvane::wiring

namespace corvane {

namespace {

// The rotations' reports and records are owed to the server: they, and the triggers that start
// them, run on a queue of the service's own, never on the display's main queue.
DispatchQueue& rotationQueue() {
    static const auto queue = DispatchQueue::serial("com.corvane.laps");
    return *queue;
}

}  // namespace

std::shared_ptr<shell::PasswordRotation> AgentDeps::passwordRotation() {
    return slot(slots_->passwordRotation, [this] {
        return std::make_shared<wiring::AgentPasswordRotation>(
            DailyScheduler::Services{clock(), rotationQueue(), notifications(),
                                     PlistStore::shared(), SecureRandom::system(), ""},
            [this] { return lapsService(); });
    });
}
void AgentDeps::setPasswordRotation(std::shared_ptr<shell::PasswordRotation> service) {
    std::lock_guard lock(mutex_);
    slots_->passwordRotation = std::move(service);
}
std::shared_ptr<laps::LAPSAccountOperations> AgentDeps::lapsAccounts() {
    return slot(slots_->lapsAccounts,
                [] { return std::make_shared<laps::UserManagerLAPSAccounts>(); });
}
std::shared_ptr<laps::LAPSService> AgentDeps::lapsService() {
    // The scheduler the service registers its trigger with is the wiring's.
    passwordRotation()->createDailyScheduler();
    return slot(slots_->lapsService, [this] {
        laps::LAPSEnvironment environment;
        environment.store = std::make_shared<laps::LAPSHelper>(database(), clock());
        environment.accounts = lapsAccounts();
        environment.clock = &clock();
        environment.queue = &rotationQueue();
        environment.post = [](const std::string& endpoint, const std::string& body,
                              const std::string& sourceFunction,
                              laps::LAPSEnvironment::PostCompletion completion) {
            MDMService::shared().post(endpoint, body, sourceFunction, std::move(completion));
        };
        environment.settings = &Utility::getValue;
        LAPSPasswordUtil::setShared(std::make_shared<LAPSPasswordUtil>(SecureRandom::system()));
        environment.generatePassword = [](std::int64_t length,
                                          JLAPSModel::PasswordComplexityModel complexity) {
            return LAPSPasswordUtil::shared().generatePassword(length, complexity);
        };
        environment.policy = std::make_shared<LAPSPolicyStore>();
        environment.scheduler = &DailyScheduler::shared();
        environment.notifications = &notifications();
        environment.isOnline = [this] { return networkOnline(); };
        environment.consoleUser = [this] { return consoleUser(); };
        environment.lastLoginDate = [this](const std::string& username) {
            return userLoginMonitor().getLastLoginDate(username);
        };
        return std::make_shared<laps::LAPSService>(std::move(environment));
    });
}

}  // namespace corvane
