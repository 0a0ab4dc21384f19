#include "Corvane_Agent/accounts/CredentialAlert.h"

#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

void showCredentialAlertLater(DispatchQueue& mainQueue, Clock& clock,
                              std::shared_ptr<ui::WindowLayer> windows, const std::string& text) {
    mainQueue.asyncAfter(clock, service_account_limits::kAlertDelay,
                         [windows = std::move(windows), text] {
                             if (!windows) {
                                 LOG_INFO(
                                     "Failed to cast the view controller to "
                                     "DeviceActivityJobAlertViewController");
                                 return;
                             }
                             ui::DeviceActivityAlert alert;
                             alert.alertMsgValue = text;
                             alert.autoDismiss = true;
                             alert.counterDown = service_account_limits::kAlertCountdownSeconds;
                             alert.isFromUserCred = true;
                             alert.hasDelegate = windows->mainTabAcceptsAlertResults();
                             windows->presentDeviceActivityAlert(alert);
                         });
}

}  // namespace corvane
