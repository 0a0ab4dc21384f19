#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/UtilityLimits.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

using ui::NotificationAuthorizationStatus;

constexpr const char* kNotAuthorized = "Notification Center is not available or not authorized.";
constexpr const char* kDeployedSuffix = " has been deployed for installation on your device.";
constexpr const char* kRemoteNotification = "remote_notification";
constexpr const char* kRemoteNotificationClose = "remote_notification_close";

ui::NotificationRequest titledRequest(std::string identifier, std::string title) {
    return ui::NotificationRequest{std::move(identifier),
                                   ui::NotificationContent{std::move(title), {}},
                                   utility_limits::kNotificationDelay};
}

std::string appInstallTitle(const std::string& appNameList) {
    std::vector<std::string> names;
    std::string display;
    std::size_t start = 0;
    for (;;) {
        const auto comma = appNameList.find(',', start);
        const std::string piece = appNameList.substr(start, comma - start);
        if (!piece.empty()) {
            names.push_back(piece);
        }
        display += piece;
        if (comma == std::string::npos) {
            break;
        }
        display += ", ";
        start = comma + 1;
    }
    const std::size_t extra = names.size() >= 3 ? names.size() - 2 : 0;
    if (extra > 0) {
        return names[0] + ", " + names[1] + " +" + std::to_string(extra) + " application(s)" +
               kDeployedSuffix;
    }
    return display + (names.size() == 1 ? " application" : " application(s)") + kDeployedSuffix;
}

// Adds the request when notifications are authorised; the scheduling outcome is logged.
void addWhenAuthorized(const std::shared_ptr<ui::UserNotificationCenter>& center,
                       ui::NotificationRequest request, std::string failurePrefix) {
    if (!center) {
        return;
    }
    center->getNotificationSettings(
        [center, request = std::move(request),
         failurePrefix = std::move(failurePrefix)](NotificationAuthorizationStatus status) mutable {
            if (status != NotificationAuthorizationStatus::authorized) {
                return;
            }
            center->add(std::move(request),
                        [failurePrefix = std::move(failurePrefix)](std::optional<Error> error) {
                            if (error) {
                                LOG_INFO(failurePrefix + error->description);
                            } else {
                                LOG_INFO("Notification scheduled successfully.");
                            }
                        });
        });
}

// Removes every delivered notification of `identifier`.
void removeDelivered(const std::shared_ptr<ui::UserNotificationCenter>& center,
                     const std::string& identifier) {
    center->getDeliveredNotifications(
        [center, identifier](std::vector<ui::NotificationRequest> delivered) {
            for (const auto& request : delivered) {
                if (request.identifier == identifier) {
                    center->removeDeliveredNotifications({identifier});
                }
            }
        });
}

}  // namespace

void Utility::showNotification(const std::string& identifier,
                               const ui::NotificationContent& content) {
    const auto center = neighbours().notifications;
    if (!center) {
        LOG_INFO(kNotAuthorized);
        return;
    }
    center->getNotificationSettings(
        [center, request = ui::NotificationRequest{identifier, content,
                                                   utility_limits::kNotificationDelay}](
            NotificationAuthorizationStatus status) {
            if (status != NotificationAuthorizationStatus::authorized) {
                LOG_INFO(kNotAuthorized);
                return;
            }
            center->add(request, nullptr);
        });
}

void Utility::checkNotificationAuthorization(std::function<void(bool)> completion) {
    const auto center = neighbours().notifications;
    if (!center) {
        DispatchQueue::main().async([completion] { completion(false); });
        return;
    }
    center->getNotificationSettings([completion](NotificationAuthorizationStatus status) {
        DispatchQueue::main().async([completion, status] {
            completion(status == NotificationAuthorizationStatus::authorized);
        });
    });
}

void Utility::showAppInstallNotification(const std::string& appNameList) {
    addWhenAuthorized(neighbours().notifications,
                      titledRequest("appInstallNotifier", appInstallTitle(appNameList)),
                      "Error scheduling showAppInstallNotification: ");
}

void Utility::showUSBModeNotification(const std::string& type) {
    std::string title =
        type == "Allow" ? "USB storage devices are permitted for access or connection."
                        : "USB storage devices are blocked and cannot be accessed or connected.";
    addWhenAuthorized(neighbours().notifications,
                      titledRequest("USBModeNotification", std::move(title)),
                      "Error scheduling USB notification: ");
}

void Utility::showRemoteSessionClosedNotice(std::shared_ptr<ui::UserNotificationCenter> center) {
    if (!center) {
        return;
    }
    removeDelivered(center, kRemoteNotification);
    center->add(
        titledRequest(kRemoteNotificationClose, "Your administrator has closed remote session"),
        nullptr);
    DispatchQueue::main().asyncAfter(
        *neighbours().clock, utility_limits::kRemoteSessionClosedNoticeLifetime,
        [center] { removeDelivered(center, kRemoteNotificationClose); });
}

void Utility::showDeviceActivityAlert(const std::string& alertType, const std::string& alertMsg,
                                      const std::optional<std::string>& alertTitle, int counter,
                                      bool autoDismissAfterTen,
                                      std::optional<ui::AlertSize> windowSize) {
    const UtilityNeighbours services = neighbours();
    if (!services.windows) {
        LOG_INFO("No window layer to show the alert: " + alertType);
        return;
    }
    ui::DeviceActivityAlert alert;
    alert.alertTypeValue = alertType;
    alert.alertMsgValue = alertMsg;
    alert.windowSize = windowSize;
    alert.alertTitle = alertTitle;
    if (autoDismissAfterTen) {
        alert.autoDismiss = true;
        alert.counterDown = utility_limits::kAutoDismissSeconds;
    } else if (counter != -1) {
        alert.autoDismiss = true;
        alert.counterDown = counter;
    } else {
        alert.autoDismiss = false;
    }

    ui::WindowLayer& windows = *services.windows;
    if (windows.hasWindowTitled(kAgentWindowTitle)) {
        presentDeviceActivityAlert(services, std::move(alert));
        return;
    }
    windows.showMainWindow();
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.bringWindowsToFront(kAgentWindowTitle);
    windows.activateIgnoringOtherApps();
    // The new window needs the main loop to come up: on the main thread the wait must not block
    // it, so the rest follows from the loop.
    if (isMainThread()) {
        DispatchQueue::main().asyncAfter(*services.clock, utility_limits::kAgentWindowSettleTime,
                                         [services, alert = std::move(alert)]() mutable {
                                             presentDeviceActivityAlert(services, std::move(alert));
                                         });
        return;
    }
    services.clock->sleepFor(utility_limits::kAgentWindowSettleTime);
    presentDeviceActivityAlert(services, std::move(alert));
}

void Utility::presentDeviceActivityAlert(const UtilityNeighbours& services,
                                         ui::DeviceActivityAlert alert) {
    ui::WindowLayer& windows = *services.windows;
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.activateIgnoringOtherApps();
    if (services.remoteSupportPrompt) {
        services.remoteSupportPrompt->setPromptStatus(RemoteSupportPromptDisplayStatus::Displaying);
    }
    alert.hasDelegate = windows.mainTabAcceptsAlertResults();
    windows.presentDeviceActivityAlert(alert);
}

void Utility::showDeviceActivityAlertAfterDelay(DeviceEventNotice& handler,
                                                const std::string& eventType, int minutes) {
    const UtilityNeighbours services = neighbours();
    const std::string minutesText = std::to_string(minutes);
    if (!services.windows) {
        handler.showDeviceEventAlert(eventType, minutesText);
        return;
    }
    ui::WindowLayer& windows = *services.windows;
    if (windows.hasWindowTitled(kAgentWindowTitle)) {
        windows.setActivationPolicy(ui::ActivationPolicy::regular);
        windows.activateIgnoringOtherApps();
        handler.showDeviceEventAlert(eventType, minutesText);
        return;
    }
    windows.showMainWindow();
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.bringWindowsToFront(kAgentWindowTitle);
    windows.activateIgnoringOtherApps();
    DispatchQueue::main().asyncAfter(*services.clock, utility_limits::kAgentWindowSettleTime,
                                     [&handler, eventType, minutesText] {
                                         handler.showDeviceEventAlert(eventType, minutesText);
                                     });
}

}  // namespace corvane
