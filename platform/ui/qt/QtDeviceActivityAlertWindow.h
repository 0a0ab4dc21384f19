#pragma once

#include <QDialog>
#include <functional>
#include <memory>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/ui/DeviceActivityJobAlertViewController.h"

class QCloseEvent;
class QLabel;
class QPushButton;
class QShowEvent;

// The auto-dismissing alert's window: binds DeviceActivityJobAlertViewController to widgets. It
// is application-modal, has the model's content size and cannot be resized once shown; its close
// button and Escape are refused, and only the model closes it (a button or the countdown). It
// deletes itself when closed and holds the model, so a closed alert's countdown stops with it.
//
// Thread-safety: main thread only, like every widget; the countdown's ticks come on the main
// queue. The clock and the queue must outlive the window.
namespace corvane::ui::qt {

class QtDeviceActivityAlertWindow : public QDialog {
  public:
    struct Collaborators {
        Clock& clock;
        DispatchQueue& mainQueue;
        // The delegate, told when the countdown closes the alert; empty when there is none.
        std::function<void()> countdownEnded;
    };

    // Builds the window over `owner` (none: centred on the screen); show() presents it.
    QtDeviceActivityAlertWindow(DeviceActivityAlert alert, Collaborators collaborators,
                                QWidget* owner = nullptr);

    // Escape closes nothing.
    void reject() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void bind();
    QSize contentSize() const;
    void closeFromModel();

    std::shared_ptr<DeviceActivityJobAlertViewController> model_;
    QLabel* heading_;
    QLabel* message_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
    QPushButton* mainOkButton_;
    bool closedByModel_ = false;
};

}  // namespace corvane::ui::qt
