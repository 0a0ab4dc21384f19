#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include "Corvane_Agent/core/Utility.h"
#include "platform/ui/DeviceActivityJobAlertViewController.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Utility::showDeviceActivityAlert on the Qt window layer, the main loop run by hand as Qt's loop
// runs it in the agent.
class UtilityAlertOnQtTest : public ::testing::Test {
  protected:
    UtilityAlertOnQtTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.windows = windows_;
        utility_.setNeighbours(services);
    }

    void showAlertFromTheMainLoop() {
        DispatchQueue::main().async([this] {
            utility_.showDeviceActivityAlert("Restart Alert", "Your Mac restarts in 10 minutes",
                                             std::nullopt, 10, false, std::nullopt);
        });
    }

    QWidget* alert() const {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == ui::DeviceActivityJobAlertViewController::kIdentifier &&
                widget->isVisible()) {
                return widget;
            }
        }
        return nullptr;
    }

    // A main-window stand-in: the alert needs only its title.
    QWidget* makeMainWindow() {
        mainWindow_ = new QWidget;
        mainWindow_->setWindowTitle(QString::fromUtf8(kAgentWindowTitle.data()));
        mainWindow_->resize(480, 360);
        return mainWindow_;
    }

    ManualClock clock_;
    QPointer<QWidget> mainWindow_;
    std::shared_ptr<ui::qt::QtWindowLayer> windows_ = std::make_shared<ui::qt::QtWindowLayer>(
        clock_, DispatchQueue::main(), std::string(kAgentWindowTitle),
        [this] { return makeMainWindow(); });
    Utility utility_;
};

void expectModalOver(QWidget* alert, QWidget* mainWindow) {
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->parentWidget(), mainWindow);
    EXPECT_EQ(alert->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(QApplication::activeModalWidget(), alert);
    EXPECT_TRUE(
        testing::processEventsUntil([&] { return alert->windowTitle() == "Auto Dismissal (10)"; }));
}

TEST_F(UtilityAlertOnQtTest, OpensTheMainWindowAndShowsTheAlertOverItOneSecondLater) {
    showAlertFromTheMainLoop();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return mainWindow_ && mainWindow_->isVisible(); }));
    EXPECT_TRUE(testing::processEventsUntil([&] {
        return QApplication::activeWindow() == mainWindow_;
    })) << "the event loop runs during the wait";
    EXPECT_EQ(alert(), nullptr);

    clock_.advance(999ms);
    MainRunLoop::runPending();
    QApplication::processEvents();
    EXPECT_EQ(alert(), nullptr);

    clock_.advance(1ms);
    ASSERT_TRUE(testing::processEventsUntil([&] { return alert() != nullptr; }));
    expectModalOver(alert(), mainWindow_);
}

TEST_F(UtilityAlertOnQtTest, WithTheMainWindowOpenTheAlertComesAtOnce) {
    ASSERT_TRUE(windows_->showMainWindow());
    const auto start = clock_.now();
    showAlertFromTheMainLoop();
    ASSERT_TRUE(testing::processEventsUntil([&] { return alert() != nullptr; }));
    EXPECT_EQ(clock_.now(), start);
    expectModalOver(alert(), mainWindow_);
}

}  // namespace
}  // namespace corvane
