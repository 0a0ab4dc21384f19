#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/ui/NotificationBus.h"
#include "platform/ui/UserNotifications.h"

// The agent's notifications on the desktop's notification service: "authorised" means the service
// answers; each request is shown under the name "Corvane Agent" with one "default" action once its
// delay has passed on the clock, and replaces on screen the earlier one of the same identifier;
// clicks and dismissals come back to the response handler with the request's content.
namespace corvane::ui {

// Completions, the delivered list and the response handler run on the centre's own serial queue,
// never on the bus's thread nor on the clock's, one at a time.
//
// An add() with no delay completes once the service has answered the call (a refusal completes
// with the bus error). A delayed one completes at once, as accepted; when the service refuses it
// at delivery, that goes to the system log. A request replaced before it went out completes as
// accepted.
//
// Thread-safety: every member may be called from any thread; one mutex guards the table of
// identifiers and the response handler, and it is never held while the bus, the clock, a
// completion or the handler runs. Requests of one identifier go to the service one at a time, so
// that each replaces the one before. Nothing is stored: a restart forgets which notifications are
// on screen, and their answers are then ignored.
//
// Lifetime: the clock must outlive the centre. Destroying it drops the deliveries still due; calls
// already sent still complete, keeping the bus until their replies (bounded by its time-out).
class BusNotificationCenter : public UserNotificationCenter {
  public:
    BusNotificationCenter(std::shared_ptr<NotificationBus> bus, Clock& clock);
    ~BusNotificationCenter() override;
    BusNotificationCenter(const BusNotificationCenter&) = delete;
    BusNotificationCenter& operator=(const BusNotificationCenter&) = delete;

    // authorized when the service answers, notDetermined when there is none to ask.
    void getNotificationSettings(
        std::function<void(NotificationAuthorizationStatus)> completion) override;
    void add(NotificationRequest request,
             std::function<void(std::optional<Error>)> completion) override;
    // The notifications on screen, in the order they were shown.
    void getDeliveredNotifications(
        std::function<void(std::vector<NotificationRequest>)> completion) override;
    // Asks the service to close each of them; those still due are not touched.
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    // A click is `clicked`; a dismissal by the user is `closed`. A notification that expired or
    // was closed by the agent gets no answer. Either way it leaves the delivered list.
    void setResponseHandler(ResponseHandler handler) override;

  private:
    struct State;

    const std::shared_ptr<State> state_;
};

}  // namespace corvane::ui
