#include "platform/ui/qt/QtUserCredentialSheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include "Corvane_Agent/accounts/UserCredentialViewController.h"
#include "platform/ui/qt/QtDeviceActivityAlertWindow.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/support/qt/QtTestSupport.h"

// The FileVault credential sheet bound to its model on Qt, with screenshots of the empty sheet,
// of its error text and of the alert that follows a wrong answer.
namespace corvane::ui::qt {
namespace {

class UserCredentialSheetTest : public ::testing::Test {
  protected:
    ~UserCredentialSheetTest() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<QtUserCredentialSheet*>(widget) ||
                dynamic_cast<QtDeviceActivityAlertWindow*>(widget)) {
                delete widget;
            }
        }
        // The sheet's time limit holds its model until it has run.
        clock_.advance(std::chrono::minutes(2));
        MainRunLoop::runPending();
    }
    std::shared_ptr<UserCredentialViewController> present() {
        UserCredentialViewEnvironment environment;
        environment.clock = &clock_;
        environment.mainQueue = &DispatchQueue::main();
        environment.budget = budget_;
        environment.windows = layer_;
        environment.changeFileVaultRecoveryKey =
            [this](const std::string& userName, const std::string& password,
                   UserCredentialViewEnvironment::ChangeCompletion completion) {
                changes_.push_back({userName, password});
                completion(std::string("Invalid Credentials"));
            };
        environment.acknowledge = [](const auto&, bool, const auto&) {};
        auto model = UserCredentialViewController::make(std::move(environment));
        model->alertTitle = "Admin credentials Required";
        model->setPresented();
        layer_->presentUserCredentialSheet(model);
        model->viewDidLoad();
        corvane::testing::settleWindows();
        return model;
    }
    QPushButton* button(QWidget& window, const QString& text) const {
        for (auto* candidate : window.findChildren<QPushButton*>()) {
            if (candidate->text() == text) {
                return candidate;
            }
        }
        return nullptr;
    }

    ManualClock clock_;
    std::shared_ptr<FileVaultPromptBudget> budget_ = std::make_shared<FileVaultPromptBudget>();
    std::vector<std::pair<std::string, std::string>> changes_;
    std::shared_ptr<QtWindowLayer> layer_ =
        std::make_shared<QtWindowLayer>(clock_, DispatchQueue::main(), "Corvane Agent", [] {
            auto* window = new QWidget;
            window->setWindowTitle("Corvane Agent");
            return window;
        });
};

TEST_F(UserCredentialSheetTest, FieldsErrorTextAndOkThroughTheSheet) {
    ASSERT_TRUE(layer_->showMainWindow());
    budget_->reset(2);
    const auto model = present();
    QPointer<QtUserCredentialSheet> sheet = corvane::testing::shownWindow<QtUserCredentialSheet>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(sheet->windowTitle(), "Admin credentials Required");
    EXPECT_EQ(sheet->minimumSize(), sheet->maximumSize()) << "not resizable";
    EXPECT_EQ(sheet->passwordField().echoMode(), QLineEdit::Password);
    ASSERT_TRUE(button(*sheet, "OK") && button(*sheet, "Cancel"));
    EXPECT_TRUE(button(*sheet, "OK")->isDefault()) << "Return presses OK";
    auto* error = sheet->findChild<QLabel*>("lblError");
    ASSERT_TRUE(error);
    EXPECT_FALSE(error->isVisible());
    corvane::testing::saveScreenshot(*sheet, "filevault_credential_sheet");

    sheet->userNameField().setText("admin");
    button(*sheet, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(changes_.empty());
    corvane::testing::saveScreenshot(*sheet, "filevault_credential_sheet_error");

    // The close button is refused.
    sheet->close();
    corvane::testing::settleWindows();
    EXPECT_TRUE(corvane::testing::shownWindow<QtUserCredentialSheet>());

    sheet->passwordField().setText(" pw ");
    Q_EMIT sheet->passwordField().textEdited(sheet->passwordField().text());
    EXPECT_FALSE(error->isVisible());
    button(*sheet, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(changes_, (std::vector<std::pair<std::string, std::string>>{{"admin", " pw "}}));
    EXPECT_FALSE(corvane::testing::shownWindow<QtUserCredentialSheet>());
    clock_.advance(std::chrono::seconds(1));
    corvane::testing::settleWindows();
    QPointer<QtDeviceActivityAlertWindow> alert =
        corvane::testing::shownWindow<QtDeviceActivityAlertWindow>();
    ASSERT_TRUE(alert) << "the wrong answer is told one second later";
    corvane::testing::saveScreenshot(*alert, "filevault_wrong_credentials_alert");
}

TEST_F(UserCredentialSheetTest, CancelClosesTheSheet) {
    ASSERT_TRUE(layer_->showMainWindow());
    budget_->reset(2);
    present();
    QPointer<QtUserCredentialSheet> sheet = corvane::testing::shownWindow<QtUserCredentialSheet>();
    ASSERT_TRUE(sheet);
    button(*sheet, "Cancel")->click();
    corvane::testing::settleWindows();
    EXPECT_FALSE(corvane::testing::shownWindow<QtUserCredentialSheet>());
    EXPECT_EQ(budget_->filevaultAttemptLog(), std::vector<std::string>{"Cancelled"});
}

}  // namespace
}  // namespace corvane::ui::qt
