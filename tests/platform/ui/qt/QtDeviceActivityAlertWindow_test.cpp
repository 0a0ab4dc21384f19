#include "platform/ui/qt/QtDeviceActivityAlertWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <string>
#include <vector>

#include "tests/support/qt/QtTestSupport.h"

namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;
using Model = DeviceActivityJobAlertViewController;

class AlertWindowTest : public ::testing::Test {
  protected:
    ~AlertWindowTest() override { delete window_.data(); }

    // Shows the alert and runs what is due: a countdown's first tick, which may close it.
    void present(DeviceActivityAlert alert) {
        delete window_.data();
        window_ = new QtDeviceActivityAlertWindow(std::move(alert),
                                                  {clock_, DispatchQueue::main(), nullptr});
        window_->show();
        settle();
    }

    // Runs what is due now: main-queue blocks, Qt's events and the deletion of closed windows.
    void settle() {
        MainRunLoop::runPending();
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void advance(Clock::Duration by) {
        clock_.advance(by);
        settle();
    }

    bool closed() const { return window_.isNull(); }
    std::string title() const { return window_->windowTitle().toStdString(); }
    QPushButton& button(const char* name) const {
        auto* found = window_->findChild<QPushButton*>(name);
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    std::vector<std::string> visibleButtons() const {
        std::vector<std::string> names;
        for (const char* name : {Model::kCancelButton, Model::kOkButton, Model::kMainOkButton}) {
            if (button(name).isVisible()) {
                names.emplace_back(name);
            }
        }
        return names;
    }

    ManualClock clock_;
    QPointer<QtDeviceActivityAlertWindow> window_;
};

DeviceActivityAlert restartNotice() {
    DeviceActivityAlert alert;
    alert.alertTypeValue = "Restart Alert";
    alert.alertMsgValue =
        "Your administrator has scheduled a restart of this computer in 10 minutes. Save your "
        "work.";
    return alert;
}

DeviceActivityAlert credentialPrompt() {
    DeviceActivityAlert alert;
    alert.alertMsgValue =
        "The password of your account was changed by your administrator. Log out and sign in "
        "again with the new password.";
    alert.counterDown = 30;
    alert.isFromUserCred = true;
    return alert;
}

std::vector<std::string> titlesFor(int counterDown) {
    std::vector<std::string> titles;
    for (int count = counterDown; count > 0; --count) {
        titles.push_back("Auto Dismissal (" + std::to_string(count) + ")");
    }
    return titles;
}

TEST_F(AlertWindowTest, TitleFollowsTheCountdownAndTheTickShowingZeroClosesTheWindow) {
    DeviceActivityAlert closesAtOnce = restartNotice();
    closesAtOnce.counterDown = 0;
    DeviceActivityAlert untitled = restartNotice();
    untitled.autoDismiss = false;
    struct Case {
        const char* name;
        DeviceActivityAlert alert;
        std::vector<std::string> titlesWhileOpen;  // one a second from the moment it shows
        bool closesItself;
    };
    const Case cases[] = {
        {"default countdown", restartNotice(), titlesFor(10), true},
        {"counterDown 0", closesAtOnce, {}, true},
        {"credential form", credentialPrompt(), std::vector<std::string>(30, "Alert"), true},
        {"no countdown", untitled, {"Alert"}, false},
    };
    for (const auto& c : cases) {
        present(c.alert);
        for (std::size_t second = 0; second < c.titlesWhileOpen.size(); ++second) {
            ASSERT_FALSE(closed()) << c.name << " at second " << second;
            EXPECT_EQ(title(), c.titlesWhileOpen[second]) << c.name << " at second " << second;
            advance(1s);
        }
        if (c.closesItself) {
            EXPECT_TRUE(closed()) << c.name;
            continue;
        }
        advance(600s);
        ASSERT_FALSE(closed()) << c.name;
        EXPECT_TRUE(window_->isVisible()) << c.name;
        EXPECT_EQ(title(), "Alert") << c.name;
    }
}

TEST_F(AlertWindowTest, ShowsTheTextsAndOnlyTheButtonsOfItsForm) {
    present(restartNotice());
    EXPECT_EQ(window_->findChild<QLabel*>(Model::kAlertType)->text(), "Restart Alert");
    EXPECT_EQ(window_->findChild<QLabel*>(Model::kAlertMsg)->text().toStdString(),
              restartNotice().alertMsgValue);
    EXPECT_EQ(visibleButtons(), (std::vector<std::string>{Model::kCancelButton, Model::kOkButton}));

    present(credentialPrompt());
    EXPECT_EQ(visibleButtons(), std::vector<std::string>{Model::kMainOkButton});
    testing::saveScreenshot(*window_, "alert_credential_form");
}

TEST_F(AlertWindowTest, EachButtonClosesTheWindowAtOnceAndItsCountdownGoesWithIt) {
    for (const char* name : {Model::kOkButton, Model::kCancelButton, Model::kMainOkButton}) {
        present(std::string_view(name) == Model::kMainOkButton ? credentialPrompt()
                                                               : restartNotice());
        advance(3s);
        button(name).click();
        settle();
        EXPECT_TRUE(closed()) << name;
        EXPECT_EQ(clock_.pendingCount(), 0u) << name << ": no tick left to close anything";
    }
}

TEST_F(AlertWindowTest, RefusesItsCloseButtonAndEscape) {
    present(restartNotice());
    EXPECT_FALSE(window_->close());
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window_, &escape);
    settle();
    ASSERT_FALSE(closed());
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->windowModality(), Qt::ApplicationModal);
}

TEST_F(AlertWindowTest, HasTheContentSizeOfItsSizeAndCannotBeResized) {
    DeviceActivityAlert large = restartNotice();
    large.windowSize = AlertSize::large;
    large.alertMsgValue =
        "Your administrator has scheduled a restart of this computer in 10 minutes.\n\nOpen "
        "documents that are not saved by then may lose their changes. Save your work and close "
        "your applications before the restart begins.";
    DeviceActivityAlert small = restartNotice();
    small.windowSize = AlertSize::small;
    struct Case {
        const char* screenshot;
        DeviceActivityAlert alert;
        QSize size;
    };
    const Case cases[] = {
        {"alert_small_countdown", small, {250, 230}},
        {"alert_large_countdown", large, {500, 460}},
        {nullptr, restartNotice(), {250, 230}},
    };
    for (const auto& c : cases) {
        present(c.alert);
        EXPECT_EQ(window_->size(), c.size);
        EXPECT_EQ(window_->minimumSize(), c.size) << "not resizable";
        EXPECT_EQ(window_->maximumSize(), c.size) << "not resizable";
        if (c.screenshot) {
            testing::saveScreenshot(*window_, c.screenshot);
        }
    }
}

}  // namespace
}  // namespace corvane::ui::qt
