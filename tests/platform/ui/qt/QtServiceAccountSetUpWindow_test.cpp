#include "platform/ui/qt/QtServiceAccountSetUpWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QWheelEvent>

#include "Corvane_Agent/accounts/ServiceAccountViewController.h"
#include "platform/ui/qt/QtDeviceActivityAlertWindow.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/support/qt/QtTestSupport.h"

// The service-account set-up window bound to its model on Qt, with screenshots of its states and
// of the alerts that follow a wrong password and a cancel.
namespace corvane::ui::qt {
namespace {

class SetUpWindowAnswers : public ServiceAccountViewControllerDelegate {
  public:
    void serviceAccountViewControllerDidConfirm(const std::string&, const std::string&, bool, bool,
                                                const std::string& existingUserName,
                                                const std::string&) override {
        confirmed.push_back(existingUserName);
    }
    void serviceAccountViewControllerDidCancel(
        bool timedOut, bool closed, bool,
        const std::shared_ptr<ServiceAccountViewController>&) override {
        cancels.push_back({timedOut, closed});
    }
    std::vector<std::string> confirmed;
    std::vector<std::vector<bool>> cancels;
};

class ServiceAccountSetUpWindowTest : public ::testing::Test {
  protected:
    ~ServiceAccountSetUpWindowTest() override {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (dynamic_cast<QtServiceAccountSetUpWindow*>(widget) ||
                dynamic_cast<QtDeviceActivityAlertWindow*>(widget)) {
                delete widget;
            }
        }
    }
    std::shared_ptr<ServiceAccountViewController> present() {
        ServiceAccountViewEnvironment environment;
        environment.clock = &clock_;
        environment.mainQueue = &DispatchQueue::main();
        environment.getUserData = [](ServiceAccountService::AdministratorsCompletion done) {
            done(ServiceAccountService::AdministratorRecords{{{"UserName", "alice"}},
                                                             {{"UserName", "bob"}}});
        };
        environment.serialNumber = [] { return std::string("C02XYZ"); };
        environment.passwordSuffix = "Ab#45678";
        auto model = ServiceAccountViewController::make(std::move(environment));
        model->delegate = answers_;
        model->setPresented();
        layer_.presentServiceAccountSetUp(model);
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
    std::vector<std::string> visibleMessages(QWidget& window) const {
        std::vector<std::string> texts;
        for (auto* label : window.findChildren<QLabel*>()) {
            if (label->isVisible() && label->styleSheet().contains("ed4041")) {
                texts.push_back(label->text().toStdString());
            }
        }
        return texts;
    }

    ManualClock clock_;
    std::shared_ptr<SetUpWindowAnswers> answers_ = std::make_shared<SetUpWindowAnswers>();
    QtWindowLayer layer_{clock_, DispatchQueue::main(), "Corvane Agent", [] {
                             auto* window = new QWidget;
                             window->setWindowTitle("Corvane Agent");
                             return window;
                         }};
};

TEST_F(ServiceAccountSetUpWindowTest, ListMessagesAndOkThroughTheWindow) {
    ASSERT_TRUE(layer_.showMainWindow());
    const auto model = present();
    QPointer<QtServiceAccountSetUpWindow> window =
        corvane::testing::shownWindow<QtServiceAccountSetUpWindow>();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "fixed size";
    auto* accounts = window->findChild<QComboBox*>();
    auto* password = window->findChild<QLineEdit*>();
    ASSERT_TRUE(accounts && password);
    EXPECT_FALSE(accounts->isEditable());
    EXPECT_EQ(accounts->count(), 3);
    EXPECT_EQ(accounts->currentText(), "Select the user account");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    ASSERT_TRUE(button(*window, "OK") && button(*window, "Cancel"));
    EXPECT_TRUE(button(*window, "OK")->isDefault()) << "Return presses OK";
    EXPECT_TRUE(visibleMessages(*window).empty());
    corvane::testing::saveScreenshot(*window, "service_account_setup_list");

    button(*window, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(visibleMessages(*window), std::vector<std::string>{"Please select a user account."});
    corvane::testing::saveScreenshot(*window, "service_account_setup_account_message");

    Q_EMIT accounts->activated(1);
    password->setText(" \t ");
    Q_EMIT password->textEdited(password->text());
    button(*window, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(visibleMessages(*window), std::vector<std::string>{"Please enter the password."});
    corvane::testing::saveScreenshot(*window, "service_account_setup_password_message");

    password->setText("secret");
    Q_EMIT password->textEdited(password->text());
    button(*window, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(answers_->confirmed, std::vector<std::string>{"alice"});
    EXPECT_FALSE(corvane::testing::shownWindow<QtServiceAccountSetUpWindow>());
    EXPECT_TRUE(answers_->cancels.empty()) << "a dismissal is no close";
}

// The list has the focus as soon as the prompt opens, and shows it with its frame; the wheel over
// it chooses no administrator.
TEST_F(ServiceAccountSetUpWindowTest, WheelOverTheFocusedListRightAfterItOpensChoosesNothing) {
    ASSERT_TRUE(layer_.showMainWindow());
    const auto model = present();
    QPointer<QtServiceAccountSetUpWindow> window =
        corvane::testing::shownWindow<QtServiceAccountSetUpWindow>();
    ASSERT_TRUE(window);
    auto* accounts = window->findChild<QComboBox*>();
    ASSERT_NE(accounts, nullptr);
    window->activateWindow();
    ASSERT_TRUE(corvane::testing::processEventsUntil([&] { return accounts->hasFocus(); }));
    corvane::testing::saveScreenshot(*window, "service_account_setup_list_focused");

    const QPointF middle(accounts->width() / 2.0, accounts->height() / 2.0);
    for (const int steps : {-1, -2, 1}) {
        QWheelEvent wheel(middle, accounts->mapToGlobal(middle), QPoint(), QPoint(0, 120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(accounts, &wheel);
        EXPECT_FALSE(wheel.isAccepted()) << steps;
        corvane::testing::settleWindows();
        EXPECT_EQ(accounts->currentText(), "Select the user account") << steps;
    }
    button(*window, "OK")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(visibleMessages(*window), std::vector<std::string>{"Please select a user account."})
        << "the model holds no choice either";
    EXPECT_TRUE(answers_->confirmed.empty());
}

TEST_F(ServiceAccountSetUpWindowTest, CloseButtonReportsAndCancelLeavesClosingToTheDelegate) {
    ASSERT_TRUE(layer_.showMainWindow());
    present();
    QPointer<QtServiceAccountSetUpWindow> window =
        corvane::testing::shownWindow<QtServiceAccountSetUpWindow>();
    ASSERT_TRUE(window);
    button(*window, "Cancel")->click();
    corvane::testing::settleWindows();
    EXPECT_EQ(answers_->cancels, (std::vector<std::vector<bool>>{{false, false}}));
    EXPECT_TRUE(corvane::testing::shownWindow<QtServiceAccountSetUpWindow>());
    window->close();
    corvane::testing::settleWindows();
    EXPECT_EQ(answers_->cancels, (std::vector<std::vector<bool>>{{false, false}, {false, true}}));
    EXPECT_FALSE(corvane::testing::shownWindow<QtServiceAccountSetUpWindow>());
}

TEST_F(ServiceAccountSetUpWindowTest, WrongPasswordAndCancelAlertsAsTheLifecyclePresentsThem) {
    ASSERT_TRUE(layer_.showMainWindow());
    const std::vector<std::pair<std::string, std::string>> alerts{
        {"service_account_wrong_password_alert",
         "The provided password is incorrect. You will be prompted again in a few minutes."},
        {"service_account_cancel_alert",
         "You have cancelled the Corvane Service Account creation. You will be prompted again in "
         "a few minutes."},
    };
    for (const auto& [name, text] : alerts) {
        DeviceActivityAlert alert;
        alert.alertMsgValue = text;
        alert.autoDismiss = true;
        alert.counterDown = 30;
        alert.isFromUserCred = true;
        layer_.presentDeviceActivityAlert(alert);
        corvane::testing::settleWindows();
        QPointer<QtDeviceActivityAlertWindow> window =
            corvane::testing::shownWindow<QtDeviceActivityAlertWindow>();
        ASSERT_TRUE(window);
        corvane::testing::saveScreenshot(*window, name);
        delete window.data();
        corvane::testing::settleWindows();
    }
}

}  // namespace
}  // namespace corvane::ui::qt
