#include "remote_support_runner/qt/MainFlutterWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <memory>
#include <string>

#include "remote_support_runner/qt/RunnerApplication.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane::runner::qt {
namespace {

class WindowlessScreen : public screen::ScreenAccess {
  public:
    std::optional<screen::WindowNames> windowNames() override { return screen::WindowNames{}; }
    bool isTrustedForAccessibility() override { return false; }
};

// Counts the requests to quit that reach the application.
class QuitRequests : public QObject {
  public:
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Quit) {
            ++count;
        }
        return QObject::eventFilter(watched, event);
    }
};

// The runner keeps serving its engine after its window is closed: only the agent ends it. The
// application's own loop runs here, since a closed last window asks only a running loop to quit.
TEST(MainFlutterWindow, ClosingTheWindowLeavesTheRunnerRunning) {
    auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    configureRunnerApplication(*application);
    WindowlessScreen screen;
    MainFlutterWindow window({
        .engine = std::nullopt,
        .screen = screen,
        .print = [](const std::string&) {},
        .sleepInhibitor = [] { return std::shared_ptr<power::DisplaySleepInhibitor>(); },
    });
    window.show();
    corvane::testing::saveScreenshot(window, "runner-window");

    QuitRequests quits;
    application->installEventFilter(&quits);
    bool lastWindowClosed = false;
    QObject::connect(application, &QGuiApplication::lastWindowClosed, &quits,
                     [&lastWindowClosed] { lastWindowClosed = true; });
    QTimer::singleShot(0, &quits, [&window] {
        window.close();
        // A quit that closing asked for arrives now, before the test ends the loop.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::exit(7);
    });
    EXPECT_EQ(application->exec(), 7);
    application->removeEventFilter(&quits);
    EXPECT_TRUE(lastWindowClosed);
    EXPECT_EQ(quits.count, 0);
    EXPECT_FALSE(window.isVisible());
}

}  // namespace
}  // namespace corvane::runner::qt
