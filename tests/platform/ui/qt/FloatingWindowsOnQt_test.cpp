#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "platform/ui/qt/QtCountdownWindow.h"
#include "platform/ui/qt/QtFloatingAlertWindow.h"
#include "platform/ui/qt/QtFloatingWindowLayer.h"
#include "platform/ui/qt/QtModernAlertButton.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane::ui::qt {
namespace {

using namespace std::chrono_literals;

constexpr ScreenRect kVisibleFrame{0, 25, 1440, 850};
constexpr const char* kApprovedTitle = "JIT Access Approved";
constexpr const char* kApprovedText =
    "Your request for administrator access has been approved. You are an administrator until "
    "17:00.";

// The floating windows of the just-in-time models on Qt under the offscreen platform, the main
// loop and the manual clock driven by hand.
class FloatingWindowsOnQtTest : public ::testing::Test {
  protected:
    FloatingWindowsOnQtTest() { useLayer(layer("")); }
    // Every alert closes, so that the next test starts with none: the dismissals, then the fades.
    ~FloatingWindowsOnQtTest() override {
        advance(24h);
        advance(1s);
    }

    static std::shared_ptr<QtFloatingWindowLayer> layer(
        const std::string& iconPath,
        QtFloatingWindowLayer::Backdrop backdrop = QtFloatingWindowLayer::Backdrop::translucent) {
        return std::make_shared<QtFloatingWindowLayer>(iconPath, [backdrop] { return backdrop; });
    }
    void useLayer(std::shared_ptr<QtFloatingWindowLayer> layer,
                  ScreenRect visibleFrame = kVisibleFrame) {
        jit::installWindowEnvironment({&clock_, &DispatchQueue::main(), std::move(layer),
                                       std::make_shared<FixedMainScreen>(visibleFrame)});
    }

    // Runs what is due now: main-queue blocks, Qt's events and the deletion of closed windows.
    static void settle() {
        for (int round = 0; round < 3; ++round) {
            MainRunLoop::runPending();
            QApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    void advance(Clock::Duration by) {
        clock_.advance(by);
        settle();
    }

    static std::vector<QPointer<QWidget>> windowsNamed(const char* name) {
        std::vector<QPointer<QWidget>> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->objectName() == name && widget->isVisible()) {
                found.emplace_back(widget);
            }
        }
        return found;
    }

    // The alert window that came up since `before` was taken; null when none did.
    static QPointer<QWidget> newAlert(const std::vector<QPointer<QWidget>>& before) {
        QPointer<QWidget> alert;
        for (const auto& window : windowsNamed(QtFloatingAlertWindow::kObjectName)) {
            if (std::find(before.begin(), before.end(), window) == before.end()) {
                alert = window;
            }
        }
        return alert;
    }

    // Shows an alert and waits until its card has come up.
    QPointer<QWidget> showAlert(const char* title, const char* message) {
        const auto before = windowsNamed(QtFloatingAlertWindow::kObjectName);
        jit::NSAlertUtil::showAlert(title, message, 10);
        settle();
        const QPointer<QWidget> alert = newAlert(before);
        EXPECT_TRUE(alert) << title;
        if (alert) {
            auto* entrance = qobject_cast<AlertCardEffect*>(
                alert->findChild<QWidget*>(QtFloatingAlertWindow::kCard)
                    ->parentWidget()
                    ->graphicsEffect());
            EXPECT_TRUE(testing::processEventsUntil([&] { return entrance->opacity() == 1; }))
                << "the card comes up";
        }
        return alert;
    }

    static QtModernAlertButton& okButton(QWidget& alert) {
        return *alert.findChild<QtModernAlertButton*>(AlertCardModel::kOkButton);
    }
    static QLabel& label(QWidget& window, const char* name) {
        return *window.findChild<QLabel*>(name);
    }

    ManualClock clock_;
};

TEST_F(FloatingWindowsOnQtTest, AlertIsAFramelessCardAboveOtherWindowsInTheMiddleOfTheScreen) {
    const QPointer<QWidget> alert = showAlert(kApprovedTitle, kApprovedText);
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->windowType(), Qt::Tool) << "no taskbar entry";
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(alert->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(alert->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(alert->pos(), QPoint(520, 350));
    EXPECT_GE(alert->width(), 400);
    EXPECT_GE(alert->height(), 200);

    const QLabel& title = label(*alert, AlertCardModel::kTitle);
    EXPECT_EQ(title.text(), kApprovedTitle);
    EXPECT_EQ(title.font().pointSizeF(), 16);
    EXPECT_EQ(title.font().weight(), QFont::Medium);
    EXPECT_EQ(title.textFormat(), Qt::PlainText);
    const QLabel& message = label(*alert, AlertCardModel::kMessage);
    EXPECT_EQ(message.text(), kApprovedText);
    EXPECT_FALSE(message.isHidden());
    EXPECT_EQ(message.font().pointSizeF(), 14);
    EXPECT_EQ(message.font().weight(), QFont::Normal);
    EXPECT_EQ(message.palette().color(QPalette::WindowText),
              message.palette().color(QPalette::PlaceholderText))
        << "the secondary text colour";

    const QWidget* card = alert->findChild<QWidget*>(QtFloatingAlertWindow::kCard);
    EXPECT_EQ(card->width(), 320);
    EXPECT_EQ(card->minimumWidth(), 280);
    EXPECT_EQ(card->maximumWidth(), 360);
    EXPECT_TRUE(alert->rect().contains(card->geometry().translated(card->parentWidget()->pos())))
        << "the whole card is inside the window";

    QtModernAlertButton& ok = okButton(*alert);
    EXPECT_EQ(ok.text(), "OK");
    EXPECT_EQ(ok.height(), 38);
    const QImage button = ok.grab().toImage();
    EXPECT_EQ(button.pixelColor(button.width() / 2, 2).rgb(),
              ok.palette().color(QPalette::Highlight).rgb())
        << "accent-coloured capsule";
    EXPECT_NE(button.pixelColor(0, 0).rgb(), ok.palette().color(QPalette::Highlight).rgb())
        << "round ends";

    testing::saveScreenshot(*alert, "floating_alert_with_message");
}

TEST_F(FloatingWindowsOnQtTest, AlertWithoutMessageHasNoMessageLine) {
    const QPointer<QWidget> alert = showAlert("JIT Access Revoked", "");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(label(*alert, AlertCardModel::kMessage).isHidden());
    testing::saveScreenshot(*alert, "floating_alert_without_message");
}

TEST_F(FloatingWindowsOnQtTest, IconIsTheBundleImageElseTheApplicationIconWithRoundedCorners) {
    QTemporaryDir folder;
    const QString resource = folder.filePath("AppIcon.png");
    QPixmap green(128, 128);
    green.fill(Qt::green);
    ASSERT_TRUE(green.save(resource));
    QPixmap red(128, 128);
    red.fill(Qt::red);
    const QIcon previous = QApplication::windowIcon();
    QApplication::setWindowIcon(QIcon(red));

    struct Case {
        std::string path;
        QColor colour;
    };
    const Case cases[] = {{resource.toStdString(), Qt::green},
                          {folder.filePath("missing.png").toStdString(), Qt::red}};
    for (const auto& c : cases) {
        useLayer(layer(c.path));
        const QPointer<QWidget> alert = showAlert("Icon", "");
        ASSERT_TRUE(alert);
        const QLabel& icon = label(*alert, QtFloatingAlertWindow::kIcon);
        EXPECT_EQ(icon.size(), QSize(64, 64));
        const QImage image = icon.pixmap().toImage();
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2).rgb(), c.colour.rgb())
            << c.path;
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "rounded corners";
        okButton(*alert).click();
        settle();
        advance(300ms);
    }
    QApplication::setWindowIcon(previous);
}

TEST_F(FloatingWindowsOnQtTest, PressedButtonDimsAndShrinksAndOkFadesTheAlertOut) {
    const QPointer<QWidget> alert = showAlert(kApprovedTitle, kApprovedText);
    ASSERT_TRUE(alert);
    QtModernAlertButton& ok = okButton(*alert);
    const QPointF middle(ok.width() / 2.0, ok.height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, middle, ok.mapToGlobal(middle), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&ok, &press);
    EXPECT_TRUE(testing::processEventsUntil([&] { return ok.pressProgress() == 1; }));
    EXPECT_DOUBLE_EQ(ok.fillOpacity(), 0.8);
    EXPECT_DOUBLE_EQ(ok.scale(), 0.98);
    testing::saveScreenshot(*alert, "floating_alert_ok_pressed");

    QMouseEvent release(QEvent::MouseButtonRelease, middle, ok.mapToGlobal(middle), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&ok, &release);
    settle();
    EXPECT_TRUE(testing::processEventsUntil([&] { return alert->windowOpacity() == 0; }))
        << "fades out";
    ASSERT_TRUE(alert) << "the model closes it, not the fade";
    advance(300ms);
    EXPECT_FALSE(alert);
}

TEST_F(FloatingWindowsOnQtTest, StackedAlertsStandOneBelowTheOtherAndCloseEachOnItsOwn) {
    // A screen tall enough for both, one below the other.
    useLayer(layer(""), ScreenRect{0, 25, 1440, 1200});
    const QPointer<QWidget> lower = showAlert("First notice", kApprovedText);
    const QPointer<QWidget> upper = showAlert("Second notice", "");
    ASSERT_TRUE(lower && upper);
    ASSERT_NE(lower->height(), upper->height()) << "two alerts of different heights";
    EXPECT_EQ(lower->pos(), QPoint(520, 525));
    EXPECT_EQ(upper->x(), lower->x());
    EXPECT_EQ(upper->y(), lower->y() + lower->height() + 20) << "below by its height and the gap";
    EXPECT_FALSE(lower->geometry().intersects(upper->geometry()));

    // Both as they stand on the screen, over a desktop's colour.
    const QRect both = lower->geometry().united(upper->geometry());
    QPixmap screen(both.size());
    screen.fill(QColor(72, 86, 110));
    {
        QPainter painter(&screen);
        painter.drawPixmap(lower->pos() - both.topLeft(), lower->grab());
        painter.drawPixmap(upper->pos() - both.topLeft(), upper->grab());
    }
    QLabel shown;
    shown.setPixmap(screen);
    shown.resize(screen.size());
    testing::saveScreenshot(shown, "floating_alerts_stacked");

    okButton(*upper).click();
    settle();
    advance(300ms);
    EXPECT_FALSE(upper);
    EXPECT_TRUE(lower && lower->isVisible());
    // The place below the remaining one is free again for the next.
    const QPointer<QWidget> next = showAlert("Third notice", "");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->y(), lower->y() + lower->height() + 20);
    okButton(*next).click();
    settle();
    advance(300ms);
    advance(10s);
    advance(300ms);
    EXPECT_FALSE(lower);
}

TEST_F(FloatingWindowsOnQtTest, WithoutACompositorTheWindowIsTheCardAloneWithNoClearMargin) {
    useLayer(layer("", QtFloatingWindowLayer::Backdrop::none));
    const QPointer<QWidget> alert = showAlert(kApprovedTitle, kApprovedText);
    ASSERT_TRUE(alert);
    EXPECT_FALSE(alert->testAttribute(Qt::WA_TranslucentBackground));
    const QWidget* card = alert->findChild<QWidget*>(QtFloatingAlertWindow::kCard);
    EXPECT_EQ(card->graphicsEffect(), nullptr) << "no shadow where nothing paints it";
    EXPECT_EQ(card->size(), alert->size()) << "no margin around the card";
    EXPECT_LE(std::abs(alert->geometry().center().x() - 720), 1) << "in the middle of the screen";
    const QImage image = alert->grab().toImage();
    EXPECT_NE(image.pixelColor(image.width() / 2, image.height() - 2), QColor(Qt::black));
    testing::saveScreenshot(*alert, "floating_alert_without_compositor");
}

// A 1440 x 900 screen with a 25-point panel at the top: the area alerts may use.
constexpr ScreenRect kWorkArea{0, 25, 1440, 875};
constexpr const char* kLongText =
    "Your request for administrator access could not be granted now. The administrator of this "
    "computer has limited how often administrator access may be requested, and the limit for "
    "today has been reached. Please try again tomorrow, or ask your administrator to raise the "
    "limit for this computer if the work cannot wait. This message closes by itself.";

// Paints the alerts where they stand on the work area's screen, over a desktop's colour.
void saveDesktop(const std::vector<QPointer<QWidget>>& alerts, const std::string& name) {
    QPixmap screen(1440, 900);
    screen.fill(QColor(72, 86, 110));
    {
        QPainter painter(&screen);
        painter.fillRect(QRect(0, 0, 1440, 25), QColor(30, 30, 30));
        for (const auto& alert : alerts) {
            if (alert) {
                painter.drawPixmap(alert->pos(), alert->grab());
            }
        }
    }
    QLabel shown;
    shown.setPixmap(screen);
    shown.resize(screen.size());
    testing::saveScreenshot(shown, name);
}

::testing::AssertionResult insideAndApart(const std::vector<QPointer<QWidget>>& alerts) {
    const QRect area(0, 25, 1440, 875);
    for (std::size_t i = 0; i < alerts.size(); ++i) {
        if (!alerts[i] || !area.contains(alerts[i]->geometry())) {
            return ::testing::AssertionFailure() << "alert " << i << " leaves the work area";
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (alerts[i]->geometry().intersects(alerts[j]->geometry())) {
                return ::testing::AssertionFailure()
                       << "alerts " << j << " and " << i << " overlap";
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST_F(FloatingWindowsOnQtTest, AlertsOfDifferentHeightsStayInsideTheWorkAreaApart) {
    struct Case {
        const char* name;
        std::vector<const char*> messages;
    };
    const Case cases[] = {
        {"floating_alerts_two", {kApprovedText, ""}},
        {"floating_alerts_two_tall_first", {kLongText, kApprovedText}},
        {"floating_alerts_three", {kLongText, "", kApprovedText}},
    };
    for (const auto backdrop :
         {QtFloatingWindowLayer::Backdrop::translucent, QtFloatingWindowLayer::Backdrop::none}) {
        useLayer(layer("", backdrop), kWorkArea);
        for (const auto& one : cases) {
            std::vector<QPointer<QWidget>> alerts;
            for (const char* message : one.messages) {
                alerts.push_back(showAlert("Notice", message));
                ASSERT_TRUE(alerts.back()) << one.name;
            }
            ASSERT_NE(alerts[0]->height(), alerts[1]->height()) << one.name;
            EXPECT_TRUE(insideAndApart(alerts)) << one.name;
            if (one.messages[0] == kLongText) {
                EXPECT_GT(alerts[0]->geometry().bottom() + 20 + alerts[1]->height(), 900)
                    << one.name << ": the second does not fit below the first";
            }
            const bool translucent = backdrop == QtFloatingWindowLayer::Backdrop::translucent;
            saveDesktop(alerts, std::string(one.name) + (translucent ? "" : "_no_compositor"));
            advance(10s);
            advance(300ms);
            for (const auto& alert : alerts) {
                EXPECT_FALSE(alert) << one.name;
            }
        }
    }
}

// A reason of 200 words, as a denial may carry.
std::string twoHundredWords() {
    std::string text = "Your request was denied.";
    for (int word = 4; word < 200; ++word) {
        text += word % 12 == 0 ? " reason." : " reason";
    }
    return text + " End.";
}

// However long its message, an alert stays inside the work area with room above and below, the
// panel uncovered; the message scrolls inside the card to its last word.
TEST_F(FloatingWindowsOnQtTest, LongReasonScrollsInsideACardThatFitsTheWorkArea) {
    for (const auto backdrop :
         {QtFloatingWindowLayer::Backdrop::translucent, QtFloatingWindowLayer::Backdrop::none}) {
        const bool translucent = backdrop == QtFloatingWindowLayer::Backdrop::translucent;
        useLayer(layer("", backdrop), kWorkArea);
        const QPointer<QWidget> alert = showAlert("JIT Request Denied", twoHundredWords().c_str());
        ASSERT_TRUE(alert) << "shown at once, not waiting for a place that never comes";
        const QRect area(0, 25, 1440, 875);
        EXPECT_TRUE(area.contains(alert->geometry())) << translucent;
        EXPECT_LE(alert->height(), 875 - 2 * 20) << translucent;
        auto* scroll = alert->findChild<QScrollArea*>(QtFloatingAlertWindow::kMessageArea);
        ASSERT_NE(scroll, nullptr);
        QScrollBar& bar = *scroll->verticalScrollBar();
        EXPECT_GT(bar.maximum(), 0) << "the message scrolls";
        EXPECT_TRUE(bar.isVisible());
        const std::string name =
            translucent ? "floating_alert_long_reason" : "floating_alert_long_reason_no_compositor";
        saveDesktop({alert}, name);
        bar.setValue(bar.maximum());
        settle();
        saveDesktop({alert}, name + "_scrolled_to_end");
        advance(10s);
        advance(300ms);
        EXPECT_FALSE(alert);
    }
}

TEST_F(FloatingWindowsOnQtTest, AlertWithNoFreePlaceWaitsUntilOneCloses) {
    useLayer(layer("", QtFloatingWindowLayer::Backdrop::none), kWorkArea);
    std::vector<QPointer<QWidget>> alerts;
    bool oneWaits = false;
    for (int i = 0; i < 24 && !oneWaits; ++i) {
        const auto before = windowsNamed(QtFloatingAlertWindow::kObjectName);
        jit::NSAlertUtil::showAlert("Notice " + std::to_string(i), kLongText, 10);
        settle();
        if (const QPointer<QWidget> alert = newAlert(before)) {
            alerts.push_back(alert);
        } else {
            oneWaits = true;
        }
    }
    ASSERT_TRUE(oneWaits) << "the screen filled up";
    EXPECT_TRUE(insideAndApart(alerts));
    saveDesktop(alerts, "floating_alerts_full_screen");

    const auto before = windowsNamed(QtFloatingAlertWindow::kObjectName);
    okButton(*alerts.front()).click();
    settle();
    advance(300ms);
    EXPECT_FALSE(alerts.front());
    const QPointer<QWidget> latecomer = newAlert(before);
    ASSERT_TRUE(latecomer) << "comes up once a place is free";
    alerts.front() = latecomer;
    EXPECT_TRUE(insideAndApart(alerts));
    EXPECT_EQ(label(*latecomer, AlertCardModel::kTitle).text().toStdString(),
              "Notice " + std::to_string(alerts.size()));
    // Its own ten seconds run from when it came up.
    advance(10s - 300ms);
    advance(300ms);
    EXPECT_TRUE(latecomer);
    advance(300ms);
    advance(300ms);
    EXPECT_FALSE(latecomer);
}

TEST_F(FloatingWindowsOnQtTest, CountdownWindowFloatsAtTheBottomRightAndCannotBeClosed) {
    jit::TimerNotificationUtil timer;
    const auto onMain = [](const std::function<void()>& call) {
        DispatchQueue::main().async(call);
        settle();
    };
    onMain([&] {
        timer.showTimerNotification("You are admin user now",
                                    "Remaining Just-In-Time Admin Access duration", 5,
                                    "jit-J1-notification", nullptr);
    });
    auto windows = windowsNamed(QtCountdownWindow::kObjectName);
    ASSERT_EQ(windows.size(), 1u);
    QPointer<QWidget> window = windows.front();
    EXPECT_EQ(window->geometry(), QRect(1030, 695, 380, 150));
    EXPECT_EQ(window->windowTitle(), "Remaining Just-In-Time Admin Access duration");
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(window->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    EXPECT_FALSE(window->close()) << "the user cannot close it";
    settle();
    ASSERT_TRUE(window);

    const QLabel& message = label(*window, CountdownContentModel::kMessage);
    const QLabel& time = label(*window, CountdownContentModel::kSessionTime);
    EXPECT_EQ(message.text(), "You are admin user now");
    EXPECT_TRUE(message.alignment().testFlag(Qt::AlignHCenter));
    EXPECT_LT(message.geometry().top(), time.geometry().top());
    EXPECT_EQ(time.text(), "Session Time: 00:00:05");
    EXPECT_EQ(time.font().weight(), QFont::Medium);
    testing::saveScreenshot(*window, "session_countdown_00_00_05");

    timer.setTitle("Changed later");
    advance(1s);
    EXPECT_EQ(time.text(), "Session Time: 00:00:04");
    EXPECT_EQ(window->windowTitle(), "Remaining Just-In-Time Admin Access duration");

    onMain([&] {
        timer.showTimerNotification("You are admin user now",
                                    "Remaining Just-In-Time Admin Access duration", 3725,
                                    "jit-J2-notification", nullptr);
    });
    EXPECT_FALSE(window) << "the first window closed";
    windows = windowsNamed(QtCountdownWindow::kObjectName);
    ASSERT_EQ(windows.size(), 1u);
    window = windows.front();
    EXPECT_EQ(label(*window, CountdownContentModel::kSessionTime).text(), "Session Time: 01:02:05");
    testing::saveScreenshot(*window, "session_countdown_01_02_05");

    onMain([&] { timer.cancelAllNotifications(); });
    EXPECT_FALSE(window);
}

}  // namespace
}  // namespace corvane::ui::qt
