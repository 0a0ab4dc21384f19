#include "Corvane_Agent/jit_admin/JITTimerManager.h"

#include <utility>

#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "platform/dispatch/DispatchTimer.h"

namespace corvane::jit {

JITTimerManager::~JITTimerManager() {
    stopTimer();
}

void JITTimerManager::startTimer(std::function<void()> handler) {
    stopTimer();
    updateHandler_ = std::make_shared<std::function<void()>>(std::move(handler));
    updateTimer_ =
        DispatchTimer::repeating(clock_, mainQueue_, limits::kRequestTableUpdateInterval, false,
                                 [handler = std::weak_ptr<std::function<void()>>(updateHandler_)] {
                                     if (const auto tick = handler.lock(); tick && *tick) {
                                         (*tick)();
                                     }
                                 });
}

void JITTimerManager::stopTimer() {
    if (updateTimer_) {
        updateTimer_->cancel();
        updateTimer_.reset();
    }
}

}  // namespace corvane::jit
