#pragma once

#include <memory>
#include <string>

#include "platform/ui/ControlState.h"
#include "platform/ui/FloatingWindows.h"

// The session countdown window's content: the message, and "Session Time: " with the remaining
// time as hours, minutes and seconds. Its controller tells it each change of the message or the
// time (refresh()); it tells the toolkit which control changed.
//
// Thread-safety: main thread only.
namespace corvane::jit {

class RightBottomTimerNotification : public ui::CountdownContentModel {
  public:
    static constexpr const char* kSessionTimePrefix = "Session Time: ";

    RightBottomTimerNotification(const std::string& message, double timeRemaining);

    const ui::ControlState& message() const override { return message_; }
    const ui::ControlState& sessionTime() const override { return sessionTime_; }
    void setChangeObserver(ui::ChangeObserver observer) override;

    void refresh(const std::string& message, double timeRemaining);

    // "HH:MM:SS" of the whole seconds, the fraction cut off; hours take as many digits as they
    // need. What is not a positive number shows as "00:00:00".
    static std::string formatTime(double seconds);

  private:
    ui::ControlState message_;
    ui::ControlState sessionTime_;
    ui::ChangeObserver observer_;
};

}  // namespace corvane::jit
