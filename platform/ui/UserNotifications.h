#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"

// Local user notifications: requests shown once after a delay, the list of those delivered, and
// whether the user lets the agent show them at all.
namespace corvane::ui {

// As the platform reports it. Only `authorized` lets the agent's notifications through.
enum class NotificationAuthorizationStatus {
    notDetermined = 0,
    denied = 1,
    authorized = 2,
    provisional = 3,
    ephemeral = 4,
};

struct NotificationContent {
    // Not an aggregate, so that a content made of a title and a body alone needs no user
    // information written out.
    NotificationContent(std::string title = {}, std::string body = {},
                        nlohmann::json userInfo = nullptr)
        : title(std::move(title)), body(std::move(body)), userInfo(std::move(userInfo)) {}

    std::string title;
    std::string body;
    // What the poster wants back when the user answers; a JSON object, or null for none.
    nlohmann::json userInfo;
    // Notices of one thread are grouped together; "" for none.
    std::string threadIdentifier;
    // Plays the desktop's default notification sound; otherwise none.
    bool defaultSound = false;
    // Asks the desktop to show it even while notices are held back, where it can.
    bool timeSensitive = false;
};

// Shown once, `delay` after it was added.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
    Clock::Duration delay{};
};

// How the user answered a notification shown: clicked it, or closed it unanswered.
enum class NotificationAction { clicked, closed };

struct NotificationResponse {
    std::string identifier;
    NotificationContent content;
    NotificationAction action = NotificationAction::clicked;
};

// Completions and the response handler may run on any thread, the caller's included;
// implementations never hold a lock of their own while one runs, so they may call back into the
// centre.
class UserNotificationCenter {
  public:
    using ResponseHandler = std::function<void(const NotificationResponse& response)>;

    virtual ~UserNotificationCenter() = default;

    virtual void getNotificationSettings(
        std::function<void(NotificationAuthorizationStatus)> completion) = 0;
    // A request with the identifier of one not yet delivered replaces it. `completion` may be
    // empty; it receives the error when the request could not be scheduled.
    virtual void add(NotificationRequest request,
                     std::function<void(std::optional<Error>)> completion) = 0;
    virtual void getDeliveredNotifications(
        std::function<void(std::vector<NotificationRequest>)> completion) = 0;
    // Unknown identifiers are ignored.
    virtual void removeDeliveredNotifications(const std::vector<std::string>& identifiers) = 0;
    // Receives each answer to a notification of the agent; replaces the handler set before.
    virtual void setResponseHandler(ResponseHandler handler) = 0;
};

// Stands in until the desktop's notification service is wired in, and records for tests: keeps
// every request, delivers each once its delay has passed on the clock, and writes each delivery
// to the system log. Completions run on the calling thread.
//
// Thread-safety: every member may be called from any thread; one mutex guards the lists and the
// switches. Deliveries run on the clock's thread. The clock must outlive the centre; deliveries
// still due when the centre goes are dropped.
class RecordingNotificationCenter : public UserNotificationCenter {
  public:
    explicit RecordingNotificationCenter(
        Clock& clock,
        NotificationAuthorizationStatus status = NotificationAuthorizationStatus::authorized);
    ~RecordingNotificationCenter() override;
    RecordingNotificationCenter(const RecordingNotificationCenter&) = delete;
    RecordingNotificationCenter& operator=(const RecordingNotificationCenter&) = delete;

    void getNotificationSettings(
        std::function<void(NotificationAuthorizationStatus)> completion) override;
    void add(NotificationRequest request,
             std::function<void(std::optional<Error>)> completion) override;
    void getDeliveredNotifications(
        std::function<void(std::vector<NotificationRequest>)> completion) override;
    void removeDeliveredNotifications(const std::vector<std::string>& identifiers) override;
    void setResponseHandler(ResponseHandler handler) override;

    // The user answers the delivered notification `identifier`, as the desktop would report it:
    // the handler runs on the calling thread, and a clicked or closed notification leaves the
    // delivered list. False when no such notification is delivered (nothing happens then).
    bool respond(const std::string& identifier, NotificationAction action);

    void setAuthorizationStatus(NotificationAuthorizationStatus status);
    // The next add() schedules nothing and completes with `error`.
    void failNextAdd(Error error);

    // Every request accepted, in order.
    std::vector<NotificationRequest> added() const;
    // Accepted and not yet delivered.
    std::vector<NotificationRequest> pending() const;
    // Delivered and not removed, in delivery order.
    std::vector<NotificationRequest> delivered() const;

  private:
    struct State;

    Clock& clock_;
    const std::shared_ptr<State> state_;
};

}  // namespace corvane::ui
