#include "Corvane_Agent/wiring/AgentPasswordRotation.h"

namespace corvane::shell {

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

}  // namespace corvane::shell
