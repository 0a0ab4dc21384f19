#include "Corvane_Agent/shell/AgentPasswordRotation.h"

namespace corvane::shell {

AgentPasswordRotation::~AgentPasswordRotation() {
    std::lock_guard lock(mutex_);
    DailyScheduler::releaseShared(scheduler_.get());
}

void AgentPasswordRotation::createDailyScheduler() {
    std::lock_guard lock(mutex_);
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

}  // namespace corvane::shell
