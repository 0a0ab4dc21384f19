#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// The desktop's notification service as the session bus offers it: show, close, ask whether it is
// there, and hear what the user did. Only the transport lives behind this interface; what is sent
// and how answers are matched to the agent's requests is BusNotificationCenter's.
namespace corvane::ui {

// One call of the service's "Notify" method.
struct BusNotification {
    std::string appName;
    // The service's id of a notification that this one replaces; 0 for a new one.
    std::uint32_t replacesId = 0;
    std::string summary;
    std::string body;
    // Pairs of action key and label.
    std::vector<std::string> actions;
    // Milliseconds on screen; -1 leaves it to the service.
    std::int32_t expireTimeout = -1;

    bool operator==(const BusNotification&) const = default;
};

// Why the service took a notification off the screen.
enum class BusCloseReason : std::uint32_t {
    expired = 1,
    dismissedByUser = 2,
    closedByCall = 3,
    undefined = 4,
};

// Every member may be called from any thread. Each reply runs exactly once, within the bus's
// call time-out (notification_limits::kBusCallTimeout), on any thread, the calling one included;
// an error carries the bus error's name as domain and its message as description. Replies and
// signals come one at a time, in the order the bus delivered them, so a signal about a
// notification never overtakes the reply that named its id.
class NotificationBus {
  public:
    struct SignalHandlers {
        // "ActionInvoked": the user chose `actionKey` on the notification `id`.
        std::function<void(std::uint32_t id, const std::string& actionKey)> actionInvoked;
        // "NotificationClosed".
        std::function<void(std::uint32_t id, BusCloseReason reason)> notificationClosed;
    };

    virtual ~NotificationBus() = default;

    // No error when a service answers "GetServerInformation".
    virtual void getServerInformation(std::function<void(std::optional<Error>)> reply) = 0;
    // The id under which the service shows the notification.
    virtual void notify(BusNotification notification,
                        std::function<void(Result<std::uint32_t>)> reply) = 0;
    virtual void closeNotification(std::uint32_t id,
                                   std::function<void(std::optional<Error>)> reply) = 0;
    // Signals of the service that owns the well-known name, and only of it: anyone on the bus
    // could send a signal of the same name. Handlers run on any thread, one signal at a time, in
    // the order the service sent them. Replaces the handlers set before; empty ones drop signals.
    virtual void setSignalHandlers(SignalHandlers handlers) = 0;
};

}  // namespace corvane::ui
