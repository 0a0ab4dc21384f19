#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/Windows.h"

// The agent's windows on Qt Widgets. A window is found by its title among the application's
// top-level widgets and counts as open while shown, or while hidden only by the prohibited policy.
// The main window comes from a factory, made once and shown again after it was closed. Policy
// regular or accessory shows the agent's windows (each a window of its own with a taskbar entry:
// the desktop has no menu-bar-only applications); prohibited hides them all until the policy
// changes (the tray icon is no window and stays). Activating raises and activates the key window
// (the modal one first, else the active one, else the main window). The alert is an
// application-modal window over the main window, shown without a nested event loop. A warning alert
// is a sheet on the main window, or application-modal when asked or when none is open.
//
// The main window accepts alert results when it has an invokable method
// `deviceActivityAlertCountdownEnded()`, which is then called when an alert's countdown closes it.
//
// Thread-safety: main thread only, like every widget. The layer owns the windows it made and
// deletes those still there when it goes; the clock and the queue must outlive it.
namespace corvane::ui::qt {

class QtWindowLayer : public WindowLayer {
  public:
    // Makes the main window ("MainWindowController"); nullptr when it cannot be made.
    using MainWindowFactory = std::function<QWidget*()>;

    static constexpr const char* kMainWindowIdentifier = "MainWindowController";
    static constexpr const char* kCountdownEndedMethod = "deviceActivityAlertCountdownEnded";

    QtWindowLayer(Clock& clock, DispatchQueue& mainQueue, std::string mainWindowTitle,
                  MainWindowFactory makeMainWindow);
    ~QtWindowLayer() override;
    QtWindowLayer(const QtWindowLayer&) = delete;
    QtWindowLayer& operator=(const QtWindowLayer&) = delete;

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

  private:
    // Open windows with this title, front-most last as Qt lists them.
    std::vector<QWidget*> windowsTitled(std::string_view title) const;
    QWidget* mainWindow() const;
    bool isOpen(const QWidget& window) const;

    Clock& clock_;
    DispatchQueue& mainQueue_;
    const std::string mainWindowTitle_;
    const MainWindowFactory makeMainWindow_;
    QPointer<QWidget> madeMainWindow_;
    std::vector<QPointer<QWidget>> alerts_;
    std::vector<QPointer<QWidget>> hiddenByPolicy_;
};

}  // namespace corvane::ui::qt
