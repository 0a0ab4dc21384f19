#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/shell/ShellNeighbours.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "platform/dispatch/DispatchQueue.h"

// The application delegate's answers to the system and session events: the network coming and
// going, sleep and wake, an application coming to the front, a mounted volume, an answered
// notification, a push payload and the sign-in redirect. Each handler is short and hands the event
// to the service that owns it.
//
// Thread-safety: every handler may be called from any thread; the handlers keep no state of their
// own (the sleep flag is the utility object's atomic). The services' getters are asked at every
// call, so a replaced slot is used from then on.
namespace corvane::shell {

class AgentSessionEvents : public SessionEvents {
  public:
    struct Services {
        std::function<std::shared_ptr<DeviceInventory>()> inventory;
        std::function<std::shared_ptr<PasswordRotation>()> passwordRotation;
        JustInTimeAccess& jit;
        std::function<std::shared_ptr<MailboxMessages>()> mailbox;
        UserLoginMonitor& loginMonitor;
        // The administrator's message as an alert: heading, message; no countdown.
        std::function<void(const std::string& heading, const std::string& message)>
            showMessageAlert;
        std::function<void(const nlohmann::json& payload)> push;
        std::function<void()> setupDebugMode;
        DispatchQueue& mainQueue;
    };

    explicit AgentSessionEvents(Services services) : services_(std::move(services)) {}

    void reachabilityChanged(const Notification& notification) override;
    void screenWentToSleep() override;
    void screenDidWakeup() override;
    void activated(const ui::WorkspaceEventInfo& info) override;
    void volumeDidMount(const std::optional<std::string>& volumePath) override;
    void handleGetURLEvent(const std::optional<std::string>& url, AuthorizationFlow* flow) override;
    void didReceiveNotificationResponse(const ui::NotificationResponse& response,
                                        std::function<void()> completion) override;
    void didReceiveRemoteNotification(const nlohmann::json& payload) override;
    void startUserLoginMonitoring() override;
    void setupDebugMode() override;

    // The request identifier of the administrator's message notifications.
    static constexpr const char* kTextMessageNotification = "text_message_notification";

  private:
    Services services_;
};

}  // namespace corvane::shell
