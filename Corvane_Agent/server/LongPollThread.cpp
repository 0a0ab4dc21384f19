#include "Corvane_Agent/server/LongPollThread.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/ServerLimits.h"
#include "platform/base/SharedInstance.h"
#include "platform/dispatch/OwnerWeak.h"

namespace corvane {

namespace {

SharedInstance<LongPollThread> sharedLongPollThread("LongPollThread::shared()");

}  // namespace

std::shared_ptr<LongPollThread> LongPollThread::make(Clock& clock, LongPollControl& control) {
    return std::shared_ptr<LongPollThread>(new LongPollThread(clock, control));
}

LongPollThread::LongPollThread(Clock& clock, LongPollControl& control)
    : clock_(clock), control_(control), queue_(DispatchQueue::serial(kQueueLabel)) {
    LOG_INFO("LongPollThread init");
}

LongPollThread::~LongPollThread() {
    if (longPollTimer_) {
        longPollTimer_->cancel();
    }
}

LongPollThread& LongPollThread::shared() {
    return *sharedLongPollThread.get();
}

void LongPollThread::setShared(std::shared_ptr<LongPollThread> thread) {
    sharedLongPollThread.set(std::move(thread));
}

void LongPollThread::startLongPollTimer() {
    queue_->sync([this] {
        if (isLongpollThreadRunning_) {
            return;
        }
        isLongpollThreadRunning_ = true;
        longPollTimer_ =
            DispatchTimer::repeating(clock_, *queue_, server_limits::kLongPollTimerInterval, true,
                                     [weak = serviceWeak(*this)] {
                                         if (auto self = weak.lock()) {
                                             self->doLongPoll();
                                         }
                                     });
        LOG_INFO("LongPollThread started");
    });
}

void LongPollThread::stopLongPollTimer() {
    queue_->sync([this] {
        if (!longPollTimer_) {
            return;
        }
        LOG_INFO("LongPollThread stopped");
        longPollTimer_->cancel();
        longPollTimer_.reset();
        control_.stopLongPoll();
        isLongpollThreadRunning_ = false;
    });
}

void LongPollThread::doLongPoll() {
    control_.startLongPoll();
}

bool LongPollThread::isLongpollThreadRunning() {
    bool running = false;
    queue_->sync([&] { running = isLongpollThreadRunning_; });
    return running;
}

}  // namespace corvane
