#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/ui/ConsentPrompt.h"
#include "platform/ui/ServiceAccountSetUpWindow.h"
#include "platform/ui/UserCredentialSheet.h"
#include "platform/ui/WarningAlert.h"

// The agent's windows as the logic above sees them: find one by title, bring up the main window,
// the application's activation policy, and the auto-dismissing alert presented over the main
// window. Every member must be called on the main thread.
namespace corvane::ui {

// regular: a Dock application; accessory: a menu-bar application; prohibited: no windows at all.
enum class ActivationPolicy { regular, accessory, prohibited };

enum class AlertSize { large, small };

// "lg" and "sm"; any other text (also "LG") is no size.
std::optional<AlertSize> alertSizeFromRawValue(std::string_view rawValue);

// The auto-dismissing alert and what it shows; the defaults are the alert's own. `hasDelegate`:
// the main window's tab controller receives the answer. `isFromUserCred`: the credential prompt's
// form, a single OK and the title "Alert" throughout.
struct DeviceActivityAlert {
    std::string alertTypeValue;
    std::string alertMsgValue;
    std::optional<std::string> alertTitle;
    std::optional<AlertSize> windowSize;  // none: small
    bool autoDismiss = true;
    int counterDown = 10;  // seconds before it closes itself, when autoDismiss
    bool hasDelegate = false;
    bool isFromUserCred = false;

    bool operator==(const DeviceActivityAlert&) const = default;
};

class WindowLayer {
  public:
    virtual ~WindowLayer() = default;

    virtual bool hasWindowTitled(std::string_view title) const = 0;
    // Loads the main window from its controller and shows it; false when the controller cannot
    // be made (nothing is shown then).
    virtual bool showMainWindow() = 0;
    virtual void setActivationPolicy(ActivationPolicy policy) = 0;
    // Orders every window with this title to the front, whichever application is active.
    virtual void bringWindowsToFront(std::string_view title) = 0;
    virtual void activateIgnoringOtherApps() = 0;
    // Whether the main window's tab controller takes the answers of alerts.
    virtual bool mainTabAcceptsAlertResults() const = 0;
    // Presents the alert as a modal window over the main window's tab controller.
    virtual void presentDeviceActivityAlert(const DeviceActivityAlert& alert) = 0;
    // Presents the remote-support consent prompt as an application-modal window over the main
    // window; the window keeps the prompt until the prompt dismisses it.
    virtual void presentRemoteSupportPrompt(std::shared_ptr<ConsentPrompt> prompt) = 0;
    // Presents the service-account set-up window as an application-modal window over the main
    // window, of a fixed size; the window keeps the model until it is dismissed or closed.
    virtual void presentServiceAccountSetUp(std::shared_ptr<ServiceAccountSetUpWindow> window) = 0;
    // Presents the credential sheet as an application-modal window over the main window, not
    // resizable; the window keeps the model until the model dismisses it. Earlier sheets stay.
    virtual void presentUserCredentialSheet(std::shared_ptr<UserCredentialSheet> sheet) = 0;
    // Presents the warning alert as a sheet on the main window, or application-modal when asked
    // or when there is no main window; it keeps the model until the alert has ended.
    virtual void presentWarningAlert(std::shared_ptr<WarningAlert> alert,
                                     AlertPresentation presentation) = 0;
};

// Stands in until the toolkit layer exists, and records for tests: each call becomes a step with
// the clock's time. showMainWindow() opens a window titled `mainWindowTitle` unless switched off.
//
// Thread-safety: every member may be called from any thread; one mutex guards the record.
class RecordingWindowLayer : public WindowLayer {
  public:
    struct Step {
        std::string what;  // "showMainWindow", "setActivationPolicy(regular)", ...
        Clock::TimePoint at;
    };

    RecordingWindowLayer(Clock& clock, std::string mainWindowTitle);

    bool hasWindowTitled(std::string_view title) const override;
    bool showMainWindow() override;
    void setActivationPolicy(ActivationPolicy policy) override;
    void bringWindowsToFront(std::string_view title) override;
    void activateIgnoringOtherApps() override;
    bool mainTabAcceptsAlertResults() const override;
    void presentDeviceActivityAlert(const DeviceActivityAlert& alert) override;
    void presentRemoteSupportPrompt(std::shared_ptr<ConsentPrompt> prompt) override;
    void presentServiceAccountSetUp(std::shared_ptr<ServiceAccountSetUpWindow> window) override;
    void presentUserCredentialSheet(std::shared_ptr<UserCredentialSheet> sheet) override;
    void presentWarningAlert(std::shared_ptr<WarningAlert> alert,
                             AlertPresentation presentation) override;

    // Switches: a window already open, a main window controller that cannot be made, a tab
    // controller that does not take alert answers.
    void openWindow(std::string title);
    void setMainWindowLoadable(bool loadable);
    void setMainTabAcceptsAlertResults(bool accepts);

    std::vector<Step> steps() const;
    std::vector<std::string> stepNames() const;
    std::vector<DeviceActivityAlert> alerts() const;
    std::vector<std::shared_ptr<ConsentPrompt>> consentPrompts() const;
    std::vector<std::shared_ptr<ServiceAccountSetUpWindow>> setUpWindows() const;
    std::vector<std::shared_ptr<UserCredentialSheet>> credentialSheets() const;
    struct PresentedWarningAlert {
        std::shared_ptr<WarningAlert> alert;
        AlertPresentation presentation;
    };
    std::vector<PresentedWarningAlert> warningAlerts() const;
    std::optional<ActivationPolicy> activationPolicy() const;

  private:
    void record(std::string what);

    Clock& clock_;
    const std::string mainWindowTitle_;
    mutable std::mutex mutex_;
    std::vector<std::string> openWindows_;                        // guarded by mutex_
    bool mainWindowLoadable_ = true;                              // guarded by mutex_
    bool mainTabAcceptsAlertResults_ = true;                      // guarded by mutex_
    std::optional<ActivationPolicy> policy_;                      // guarded by mutex_
    std::vector<Step> steps_;                                     // guarded by mutex_
    std::vector<DeviceActivityAlert> alerts_;                     // guarded by mutex_
    std::vector<std::shared_ptr<ConsentPrompt>> consentPrompts_;  // guarded by mutex_
    // guarded by mutex_
    std::vector<std::shared_ptr<ServiceAccountSetUpWindow>> setUpWindows_;
    std::vector<std::shared_ptr<UserCredentialSheet>> credentialSheets_;  // guarded by mutex_
    std::vector<PresentedWarningAlert> warningAlerts_;                    // guarded by mutex_
};

std::string_view activationPolicyName(ActivationPolicy policy);

}  // namespace corvane::ui
