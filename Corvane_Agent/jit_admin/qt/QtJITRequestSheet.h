#pragma once

#include <QDialog>
#include <memory>

#include "Corvane_Agent/jit_admin/CreateJITRequestController.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace corvane::ui::qt {

// The just-in-time request sheet over its model: a window-modal dialog on the tab's window, opened
// with open(). The model closes it (answer, cancel, after the failure alert); the failure alert is
// a window-modal message box on the sheet.
//
// Thread-safety: main thread only.
class QtJITRequestSheet : public QDialog, public jit::JITRequestSheetPresenter {
    Q_OBJECT

  public:
    static constexpr const char* kObjectName = "CreateJITRequestController";

    QtJITRequestSheet(std::shared_ptr<jit::CreateJITRequestController> model, QWidget* parent);
    ~QtJITRequestSheet() override;

    jit::CreateJITRequestController& model() { return *model_; }
    QLineEdit& reasonField() { return *reason_; }
    QComboBox& durationOutlet() { return *duration_; }
    QPushButton& requestAccessButton() { return *request_; }
    QLabel& warningMsgField() { return *warning_; }
    QLineEdit& accoutNameField() { return *account_; }

    void dismissSheet() override;
    void showAlert(const Alert& alert, std::function<void(bool)> closed) override;

  protected:
    void changeEvent(QEvent* event) override;

  private:
    void bind(const std::string& name);
    bool isDark() const;

    const std::shared_ptr<jit::CreateJITRequestController> model_;
    QLabel* title_;
    QLineEdit* account_;
    QComboBox* duration_;
    QLineEdit* reason_;
    QLabel* warning_;
    QPushButton* request_;
    QToolButton* accountTip_;
    QToolButton* durationTip_;
    QToolButton* reasonTip_;
};

}  // namespace corvane::ui::qt
