#include "Corvane_Agent/enrollment/EnrollmentServiceNeighbours.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/server/HMACService.h"

namespace corvane {

namespace {

class SharedEnrolledServices : public EnrolledServices {
  public:
    void startHMAC() override { HMACService::shared().start(); }
    void stopHMAC() override { HMACService::shared().stop(); }
    void startPollingAfterDelay() override { Utility::shared().startPollingAfterDelay(); }
    bool isJobManagerRunning() override { return JobManager::shared().isJobManagerRunning(); }
    void startJobManagerAndMoveAllInprogressToPending() override {
        JobManager::shared().startJobManagerAndMoveAllInprogressToPending();
    }
    void stopJobManager() override { JobManager::shared().stopJobManager(); }
    bool isJobAckManagerRunning() override {
        return JobAckManager::shared().isJobAckManagerRunning();
    }
    void startJobAckManagerAndMoveAllInprogressToPending() override {
        JobAckManager::shared().startJobAckManagerAndMoveAllInprogressToPending();
    }
    void stopAckManager() override { JobAckManager::shared().stopAckManager(); }
    void stopLongPoll() override {
        if (const auto longPoll = Utility::shared().neighbours().longPoll) {
            longPoll->longpollQueue().sync([&] { longPoll->stopLongPoll(); });
        } else {
            LOG_ERROR("No long poll to stop");
        }
    }
    void stopLongPollTimer() override {
        if (const auto longPoll = Utility::shared().neighbours().longPoll) {
            longPoll->backgroundQueue().sync([&] { longPoll->stopLongPollTimer(); });
        }
    }
};

}  // namespace

std::shared_ptr<EnrolledServices> makeSharedEnrolledServices() {
    return std::make_shared<SharedEnrolledServices>();
}

}  // namespace corvane
