#pragma once

#include <memory>

#include "platform/ui/UserCredentialSheet.h"
#include "platform/ui/qt/QtModelDialog.h"

class QLabel;
class QLineEdit;

// The administrator-credential sheet on Qt Widgets: a user name field, a password field without
// autofill, the error text under them, Cancel and OK (Return presses OK). Not resizable, no full
// screen; the close button and Escape are refused, so only the model closes it. Main thread only;
// the window holds the model and deletes itself once closed.
namespace corvane::ui::qt {

class QtUserCredentialSheet : public QtModelDialog {
  public:
    static constexpr const char* kObjectName = "UserCredentialViewController";

    QtUserCredentialSheet(std::shared_ptr<UserCredentialSheet> model, QWidget* parent);

    QLineEdit& userNameField() { return *userName_; }
    QLineEdit& passwordField() { return *password_; }

  protected:
    void closeEvent(QCloseEvent* event) override;
    void refresh() override;

  private:
    const std::shared_ptr<UserCredentialSheet> model_;
    QLineEdit* userName_;
    QLineEdit* password_;
    QLabel* error_;
};

}  // namespace corvane::ui::qt
