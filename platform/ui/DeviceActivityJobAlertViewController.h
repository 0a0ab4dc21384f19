#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/ui/ControlState.h"
#include "platform/ui/Windows.h"

// The agent's own alert: a heading, a message and buttons, in a window that cannot be closed by
// its close button and may close itself after a countdown shown in its title. Whoever presents
// it fills in a DeviceActivityAlert; the alert only shows and closes.
namespace corvane::ui {

namespace device_activity_alert {

// Content size of the small alert; the large one is twice as wide and twice as high.
inline constexpr int kDefaultWidth = 250;
inline constexpr int kDefaultHeight = 230;
inline constexpr int kLargeMultiplier = 2;

inline constexpr const char* kUntitled = "Alert";
inline constexpr const char* kCountdownTitle = "Auto Dismissal";

}  // namespace device_activity_alert

struct ContentSize {
    int width = 0;
    int height = 0;

    bool operator==(const ContentSize&) const = default;
};

// The alert's view model. The toolkit builds its window from mainViewSize(), binds the controls
// by name (the window title included), calls viewDidLoad() once it is built and viewDidAppear()
// once it is shown, asks windowShouldClose() when the close button is pressed and forwards the
// button clicks. It closes the window when `dismiss` is called. The countdown keeps running
// after a button closed the alert, but the model then notifies nobody, so the toolkit may let go
// of its window at once.
//
// Thread-safety: main thread only; the countdown's ticks run on the main queue.
class DeviceActivityJobAlertViewController
    : public std::enable_shared_from_this<DeviceActivityJobAlertViewController> {
  public:
    static constexpr const char* kIdentifier = "DeviceActivityJobAlertViewController";

    // Control names, as the change observer reports them.
    static constexpr const char* kWindowTitle = "windowTitle";
    static constexpr const char* kAlertType = "alertType";
    static constexpr const char* kAlertMsg = "alertMsg";
    static constexpr const char* kOkButton = "okButton";
    static constexpr const char* kCancelButton = "cancelButton";
    static constexpr const char* kMainOkButton = "mainOkButton";
    static constexpr const char* kResizable = "resizable";

    // The clock and the queue must outlive the model.
    struct Collaborators {
        Clock& clock;
        DispatchQueue& mainQueue;
        // Closes the alert's window; called at most once.
        std::function<void()> dismiss;
        // The delegate, told when the countdown closes the alert; empty when there is none.
        std::function<void()> countdownEnded;
    };

    static std::shared_ptr<DeviceActivityJobAlertViewController> create(
        DeviceActivityAlert alert, Collaborators collaborators);

    void setChangeObserver(ChangeObserver observer);

    const ControlState& windowTitle() const { return windowTitle_; }
    const ControlState& alertType() const { return alertType_; }
    const ControlState& alertMsg() const { return alertMsg_; }
    const ControlState& okButton() const { return okButton_; }
    const ControlState& cancelButton() const { return cancelButton_; }
    const ControlState& mainOkButton() const { return mainOkButton_; }
    bool isResizable() const { return resizable_; }
    ContentSize mainViewSize() const;
    bool isPresented() const { return presented_; }

    // Fills the labels and the buttons and starts the countdown (its first tick on the main
    // queue), or titles the window when there is none.
    void viewDidLoad();
    // The window can no longer be resized.
    void viewDidAppear();
    // The close button never closes the alert.
    bool windowShouldClose() const { return false; }

    // OK and Cancel of the normal form close the alert at once.
    void okBtnPressed();
    void cancelBtnPressed();
    // The credential form's OK closes it from the main queue.
    void onClickMainOkButton();

  private:
    DeviceActivityJobAlertViewController(DeviceActivityAlert alert, Collaborators collaborators);

    void startCountdown();
    void countdownTick();
    void dismissAlert();
    void setControl(ControlState& control, const char* name, ControlState next);

    const DeviceActivityAlert alert_;
    Collaborators collaborators_;
    ChangeObserver observer_;

    ControlState windowTitle_;
    ControlState alertType_;
    ControlState alertMsg_;
    ControlState okButton_;
    ControlState cancelButton_;
    ControlState mainOkButton_;
    bool resizable_ = true;
    bool presented_ = true;
    int counterDown_;
    std::shared_ptr<DispatchTimer> countTimer_;
};

}  // namespace corvane::ui
