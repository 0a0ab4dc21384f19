#include "Corvane_Agent/enrollment/EnrollProfileWatch.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/enrollment/EnrollmentRequestLimits.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

std::shared_ptr<EnrollProfileWatch> EnrollProfileWatch::create(Collaborators collaborators) {
    if (!collaborators.profileInstalled) {
        collaborators.profileInstalled = [] { return isEnrollmentProfileInstalled(); };
    }
    if (!collaborators.enrollmentState) {
        collaborators.enrollmentState = [] { return EnrollmentService::shared().isEnrolled(); };
    }
    if (!collaborators.queue) {
        collaborators.queue = DispatchQueue::serial("agent.enrollProfileWatch");
    }
    return std::shared_ptr<EnrollProfileWatch>(new EnrollProfileWatch(std::move(collaborators)));
}

EnrollProfileWatch::EnrollProfileWatch(Collaborators collaborators)
    : collaborators_(std::move(collaborators)) {}

EnrollProfileWatch::~EnrollProfileWatch() {
    stop();
}

bool EnrollProfileWatch::isRunning() const {
    std::lock_guard lock(mutex_);
    return autoRefreshTimer_ != nullptr;
}

void EnrollProfileWatch::startProfileCheckTimer() {
    std::lock_guard lock(mutex_);
    if (autoRefreshTimer_) {
        return;
    }
    const auto weak = serviceWeak(*this);
    autoRefreshTimer_ =
        DispatchTimer::repeating(*collaborators_.clock, *collaborators_.queue,
                                 enrollment_request_limits::kProfileWatchInterval, false, [weak] {
                                     if (auto watch = weak.lock()) {
                                         watch->checkForEnrolProfile();
                                     }
                                 });
}

void EnrollProfileWatch::stop() {
    std::lock_guard lock(mutex_);
    if (autoRefreshTimer_) {
        autoRefreshTimer_->cancel();
        autoRefreshTimer_.reset();
    }
}

void EnrollProfileWatch::checkForEnrolProfile() {
    const auto weak = serviceWeak(*this);
    const auto profileInstalled = collaborators_.profileInstalled;
    DispatchQueue::global().async([weak, profileInstalled, queue = collaborators_.queue] {
        const bool found = profileInstalled();
        queue->async([weak, found] {
            if (auto watch = weak.lock()) {
                watch->decide(found);
            }
        });
    });
}

void EnrollProfileWatch::decide(bool found) {
    const int state = collaborators_.enrollmentState();
    const bool enrolled = state == EnrollmentService::kEnrolled;
    if (found != enrolled) {
        collaborators_.notifications->post("refresh");
        collaborators_.notifications->post("refreshEnrollStatus");
    } else {
        LOG_INFO("Enroll status: " + std::to_string(state));
    }
}

}  // namespace corvane
