#pragma once

#include <QDialog>
#include <functional>

// A dialog that shows a model and closes when the model dismisses it: application-modal, without
// a maximize button, deleted once closed. Escape closes it the way its close button does. Main
// thread only.
namespace corvane::ui::qt {

class QtModelDialog : public QDialog {
  public:
    explicit QtModelDialog(QWidget* parent);

  protected:
    // What the model calls when something it shows changed: refresh() while the dialog lives.
    std::function<void()> changedHandler();
    // What the model calls to close the dialog; the close that follows counts as dismissed.
    std::function<void()> dismissHandler();
    virtual void refresh() = 0;
    void reject() override;

    bool dismissed_ = false;
};

}  // namespace corvane::ui::qt
