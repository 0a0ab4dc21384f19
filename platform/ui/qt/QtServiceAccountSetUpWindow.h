#pragma once

#include <memory>

#include "platform/ui/ServiceAccountSetUpWindow.h"
#include "platform/ui/qt/QtModelDialog.h"

class QComboBox;
class QLabel;
class QLineEdit;

// The service-account set-up window on Qt Widgets: the accounts in a list that cannot be edited,
// a password field without autofill, a message under each, Cancel and OK (Return presses OK).
// Fixed size, no full screen. The window's close button reports to the model and always closes.
// Main thread only; the window holds the model and deletes itself once closed.
namespace corvane::ui::qt {

class QtServiceAccountSetUpWindow : public QtModelDialog {
  public:
    QtServiceAccountSetUpWindow(std::shared_ptr<ServiceAccountSetUpWindow> model, QWidget* parent);

  protected:
    void closeEvent(QCloseEvent* event) override;
    void refresh() override;

  private:
    const std::shared_ptr<ServiceAccountSetUpWindow> model_;
    QComboBox* accounts_;
    QLineEdit* password_;
    QLabel* accountMessage_;
    QLabel* passwordMessage_;
};

}  // namespace corvane::ui::qt
