#include "platform/ui/qt/QtWindowLayer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "platform/ui/DeviceActivityJobAlertViewController.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;

constexpr const char* kTitle = "Corvane Agent";

// A main window that takes the answers of alerts.
class DelegateWindow : public QWidget {
    Q_OBJECT
  public:
    int countdownsEnded = 0;
    Q_INVOKABLE void deviceActivityAlertCountdownEnded() { ++countdownsEnded; }
};

class WindowLayerTest : public ::testing::Test {
  protected:
    ~WindowLayerTest() override { delete otherWindow_.data(); }

    QWidget* makeMainWindow() {
        ++windowsMade_;
        QWidget* window = delegateWindow_ ? new DelegateWindow : new QWidget;
        window->setWindowTitle(kTitle);
        window->resize(400, 300);
        made_ = window;
        return window;
    }

    QWidget* alert() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == DeviceActivityJobAlertViewController::kIdentifier &&
                widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }

    // Runs what is due now: main-queue blocks (a countdown starts from there) and Qt's events.
    void settle() {
        MainRunLoop::runPending();
        QApplication::processEvents();
    }

    void advance(Clock::Duration by) {
        clock_.advance(by);
        settle();
    }

    ManualClock clock_;
    int windowsMade_ = 0;
    bool delegateWindow_ = false;
    bool canMakeMainWindow_ = true;
    QPointer<QWidget> made_;
    QPointer<QWidget> otherWindow_;
    QtWindowLayer layer_{clock_, DispatchQueue::main(), kTitle, [this]() -> QWidget* {
                             return canMakeMainWindow_ ? makeMainWindow() : nullptr;
                         }};
};

TEST_F(WindowLayerTest, MainWindowIsMadeOnceAndShownCentredInFront) {
    EXPECT_FALSE(layer_.hasWindowTitled(kTitle));
    ASSERT_TRUE(layer_.showMainWindow());
    ASSERT_TRUE(layer_.showMainWindow());
    EXPECT_EQ(windowsMade_, 1);
    ASSERT_TRUE(layer_.hasWindowTitled(kTitle));
    QWidget* window = made_;
    EXPECT_TRUE(window->isVisible());
    EXPECT_LE(
        (window->geometry().center() - QApplication::primaryScreen()->availableGeometry().center())
            .manhattanLength(),
        1);
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return QApplication::activeWindow() == window; }));

    window->close();
    EXPECT_FALSE(layer_.hasWindowTitled(kTitle)) << "a closed window is no open window";
    ASSERT_TRUE(layer_.showMainWindow());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(windowsMade_, 1) << "the closed main window comes back";
}

TEST_F(WindowLayerTest, MainWindowThatCannotBeMadeShowsNothing) {
    canMakeMainWindow_ = false;
    EXPECT_FALSE(layer_.showMainWindow());
    EXPECT_FALSE(layer_.hasWindowTitled(kTitle));
    layer_.presentDeviceActivityAlert(DeviceActivityAlert{});
    ASSERT_NE(alert(), nullptr) << "the alert still comes, on its own";
    EXPECT_EQ(alert()->parentWidget(), nullptr);
}

TEST_F(WindowLayerTest, ProhibitedHidesEveryWindowUntilThePolicyIsRegularAgain) {
    ASSERT_TRUE(layer_.showMainWindow());
    otherWindow_ = new QWidget;
    otherWindow_->setWindowTitle("Mailbox");
    otherWindow_->show();
    layer_.presentDeviceActivityAlert(DeviceActivityAlert{});
    ASSERT_NE(alert(), nullptr);
    QPointer<QWidget> shownAlert = alert();

    layer_.setActivationPolicy(ActivationPolicy::prohibited);
    EXPECT_EQ(alert(), nullptr);
    EXPECT_FALSE(otherWindow_->isVisible());
    EXPECT_TRUE(layer_.hasWindowTitled(kTitle)) << "hidden, not closed";
    EXPECT_TRUE(layer_.hasWindowTitled("Mailbox"));

    layer_.setActivationPolicy(ActivationPolicy::regular);
    EXPECT_TRUE(otherWindow_->isVisible());
    EXPECT_EQ(alert(), shownAlert.data());
    EXPECT_TRUE(layer_.hasWindowTitled(kTitle));
}

TEST_F(WindowLayerTest, CountdownEndReachesAMainWindowThatTakesAlertResults) {
    ASSERT_TRUE(layer_.showMainWindow());
    EXPECT_FALSE(layer_.mainTabAcceptsAlertResults()) << "a plain main window takes none";
    delete made_.data();

    delegateWindow_ = true;
    ASSERT_TRUE(layer_.showMainWindow());
    EXPECT_TRUE(layer_.mainTabAcceptsAlertResults());
    auto* delegate = qobject_cast<DelegateWindow*>(made_.data());
    ASSERT_NE(delegate, nullptr);

    DeviceActivityAlert alert;
    alert.counterDown = 1;
    for (bool hasDelegate : {false, true}) {
        alert.hasDelegate = hasDelegate;
        layer_.presentDeviceActivityAlert(alert);
        settle();
        advance(1s);
        EXPECT_EQ(this->alert(), nullptr) << "the countdown closed it";
    }
    EXPECT_EQ(delegate->countdownsEnded, 1);
}

}  // namespace
}  // namespace corvane::ui::qt

#include "QtWindowLayer_test.moc"
