#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/UserNotifications.h"

// The agent's one entry for a local notification with a title, an optional body, an optional
// identifier and an optional delay: it checks the input and the user's permission, hands the
// request to the desktop's notification centre and reports the outcome on the main queue.
namespace corvane {

namespace notification_center_util {

inline constexpr const char* kErrorDomain = "com.brimlow.Corvane.NotificationCenter";
inline constexpr int kPermissionNotGranted = 1001;
inline constexpr int kInvalidInput = 1003;
inline constexpr int kSchedulingFailed = 1004;

}  // namespace notification_center_util

// Thread-safe: it holds no state of its own, and work under way keeps what it needs, so the object
// may go before its completions come. Every continuation and every completion runs on the main
// queue, so a completion may touch the user interface. The main queue must outlive the work.
class NotificationCenterUtil {
  public:
    // Called exactly once, on the main queue: no error when the request was added.
    using Completion = std::function<void(std::optional<Error> error)>;

    struct Collaborators {
        // The desktop's notification centre; never null.
        std::shared_ptr<ui::UserNotificationCenter> center;
        // The network-corrected local date, which made-up identifiers carry.
        std::function<Clock::TimePoint()> currentLocalDate;
        DispatchQueue& mainQueue = DispatchQueue::main();
    };

    explicit NotificationCenterUtil(Collaborators collaborators);

    // Returns at once. A title of white space alone and a negative interval are refused before the
    // permission is read; an interval of 0 shows the notification at once. `completion` may be
    // empty.
    void showNotificationWithBody(const std::string& title, const std::optional<std::string>& body,
                                  const std::optional<std::string>& identifier, double timeInterval,
                                  Completion completion = nullptr);

    // Whether the user lets the agent's notifications through (only "authorized" does); the
    // answer comes on the main queue.
    void checkNotificationPermissionStatus(std::function<void(bool authorized)> completion);

    // Adds the request without checks: the title unchanged, the body only when it is more than
    // white space, the identifier given or "Notification-" + the current date's seconds since
    // 1970 + "-" + the first characters of a fresh UUID.
    void scheduleNotificationInternal(const std::string& title,
                                      const std::optional<std::string>& body,
                                      const std::optional<std::string>& identifier,
                                      double timeInterval, Completion completion);

  private:
    Collaborators collaborators_;
};

}  // namespace corvane
