#include "Corvane_Agent/shell/SessionEventHandlers.h"

#include <iostream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/server/Reachability.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/url/Url.h"

namespace corvane::shell {

void AgentSessionEvents::reachabilityChanged(const Notification& notification) {
    LOG_INFO("Reachability changed");
    if (!Reachability::sender(notification)) {
        return;
    }
    if (Reachability::connection(notification) != Reachability::Connection::unavailable) {
        LOG_INFO("AppDelegate reachabilityChanged: Network available");
        services_.inventory()->sendDeviceInfo();
    } else {
        LOG_INFO("AppDelegate reachabilityChanged: Network is unavailable.");
    }
}

void AgentSessionEvents::screenWentToSleep() {
    LOG_INFO("Notification-System went to sleep");
    Utility::shared().setSystemIsInSleepState(true);
    services_.jit.cancelTimersOnSleep();
}

void AgentSessionEvents::screenDidWakeup() {
    LOG_INFO("Notification-System woke up from sleep");
    Utility::shared().setSystemIsInSleepState(false);
    services_.passwordRotation()->onSystemWakeUp();
    services_.jit.cancelDisconnectionCountdown();
    services_.jit.resumeJitRequestsInBackground("WakeUp");
}

void AgentSessionEvents::activated(const ui::WorkspaceEventInfo& info) {
    services_.inventory()->appCameInForeground(info);
}

void AgentSessionEvents::volumeDidMount(const std::optional<std::string>& volumePath) {
    if (!volumePath) {
        return;
    }
    LOG_INFO("Just mounted: " + *volumePath);
    if (UserDefaults::standard().string("BlockUSBEnabled") == "true") {
        services_.inventory()->ejectAllUSBsAtLaunch();
    } else {
        std::cout << "blockUSBEnabled is not set enabled" << std::endl;
    }
}

void AgentSessionEvents::handleGetURLEvent(const std::optional<std::string>& url,
                                           AuthorizationFlow* flow) {
    if (!url) {
        return;
    }
    std::string text = *url;
    const std::string from = "oauth2callback/?";
    const std::string to = "oauth2callback?";
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    if (!Url::parse(text) || !flow) {
        return;
    }
    flow->resumeExternalUserAgentFlow(text);
}

void AgentSessionEvents::didReceiveNotificationResponse(const ui::NotificationResponse& response,
                                                        std::function<void()> completion) {
    if (response.identifier == kTextMessageNotification) {
        const std::string title = response.content.title;
        const std::string body = response.content.body;
        std::optional<std::string> messageId;
        const nlohmann::json& info = response.content.userInfo;
        if (info.is_object() && info.contains("msgId") && info["msgId"].is_string()) {
            messageId = info["msgId"].get<std::string>();
        }
        services_.mainQueue.async(
            [show = services_.showMessageAlert, title, body] { show(title, body); });
        if (messageId) {
            const std::shared_ptr<MailboxMessages> mailbox = services_.mailbox();
            mailbox->fetchMailboxMessage(*messageId,
                                         [mailbox](std::vector<MailboxMessage> messages) {
                                             if (messages.empty() || messages.front().isRead) {
                                                 return;
                                             }
                                             const MailboxMessage& message = messages.front();
                                             mailbox->markMessageAsRead(message.messageId);
                                             if (message.notifyOnRead) {
                                                 mailbox->sendMessageReadReceipt(message.messageId);
                                             }
                                         });
        }
    }
    if (completion) {
        completion();
    }
}

void AgentSessionEvents::didReceiveRemoteNotification(const nlohmann::json& payload) {
    services_.push(payload);
}

void AgentSessionEvents::startUserLoginMonitoring() {
    services_.loginMonitor.startMonitoring();
}

void AgentSessionEvents::setupDebugMode() {
    services_.setupDebugMode();
}

}  // namespace corvane::shell
