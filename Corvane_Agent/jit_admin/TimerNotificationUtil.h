#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Corvane_Agent/jit_admin/JITWindowEnvironment.h"

// The session countdown: a window near the bottom-right corner of the main screen that counts the
// rest of a session down once a second and that the user cannot close. When the count has run
// out, the window closes and then the completion runs, once; a countdown cancelled or replaced
// first never runs its completion. Each controller has at most one window; there is no shared
// controller.
//
// The count goes by the environment's clock in one-second ticks that are counted, not read from
// the clock: a duration of N whole seconds shows N, N-1, ..., 0 and completes on the tick after 0.
//
// Thread-safety: the fields and the completion belong to the main thread, and
// showTimerNotification() is meant for it. cancelAllNotifications() and the destructor may be
// called from any thread: off the main thread they post their work to the main queue. Calls keep
// the order in which they were made: while a posted call waits, later calls queue behind it.
namespace corvane::jit {

namespace detail {
struct CountdownState;
}

class TimerNotificationUtil {
  public:
    static constexpr const char* kDefaultTitle = "Notification Title";

    // With the installed window environment.
    TimerNotificationUtil();
    explicit TimerNotificationUtil(WindowEnvironment environment);
    // Stops the countdown without its completion and closes the window.
    ~TimerNotificationUtil();
    TimerNotificationUtil(const TimerNotificationUtil&) = delete;
    TimerNotificationUtil& operator=(const TimerNotificationUtil&) = delete;

    // True from showTimerNotification() until the countdown finishes or is cancelled.
    bool isVisible() const;
    double timeRemaining() const;
    const std::string& message() const;
    // The next window's title; an open window keeps the title it was made with.
    void setTitle(std::string title);
    // The caller's identifier of the countdown: cleared by a cancel, kept after the countdown ends.
    const std::optional<std::string>& currentIdentifier() const;

    // Starts over with these texts and this duration in a new window; an earlier completion is
    // dropped without being called.
    void showTimerNotification(std::string message, std::string title, double duration,
                               std::string identifier, std::function<void()> completion);
    // Stops a running countdown without its completion and closes its window; with nothing
    // visible it only logs.
    void cancelAllNotifications();

  private:
    const std::shared_ptr<detail::CountdownState> state_;
};

}  // namespace corvane::jit
