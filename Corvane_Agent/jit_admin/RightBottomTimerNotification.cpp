#include "Corvane_Agent/jit_admin/RightBottomTimerNotification.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <utility>

namespace corvane::jit {

RightBottomTimerNotification::RightBottomTimerNotification(const std::string& message,
                                                           double timeRemaining) {
    refresh(message, timeRemaining);
}

void RightBottomTimerNotification::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void RightBottomTimerNotification::refresh(const std::string& message, double timeRemaining) {
    ui::ControlState nextMessage = message_;
    nextMessage.text = message;
    ui::updateControl(message_, kMessage, std::move(nextMessage), observer_);
    ui::ControlState nextTime = sessionTime_;
    nextTime.text = kSessionTimePrefix + formatTime(timeRemaining);
    ui::updateControl(sessionTime_, kSessionTime, std::move(nextTime), observer_);
}

std::string RightBottomTimerNotification::formatTime(double seconds) {
    // A negative or not-a-number value would make no sense on screen, and one beyond the integer
    // range cannot be converted.
    std::int64_t whole = 0;
    if (seconds >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (seconds > 0) {
        whole = static_cast<std::int64_t>(seconds);
    }
    char text[48];
    std::snprintf(text, sizeof text, "%02" PRId64 ":%02" PRId64 ":%02" PRId64, whole / 3600,
                  whole % 3600 / 60, whole % 60);
    return text;
}

}  // namespace corvane::jit
