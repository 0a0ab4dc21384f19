#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QWheelEvent>
#include <memory>
#include <string>

#include "Corvane_Agent/shell/qt/QtSettingsTab.h"
#include "Corvane_Agent/shell/qt/QtStatusTab.h"
#include "Corvane_Agent/shell/qt/SettingsAlertDialog.h"
#include "Corvane_Agent/ui/qt/AppearanceViews.h"
#include "Corvane_Agent/wiring/qt/QtTabPages.h"
#include "tests/Corvane_Agent/shell/SettingsTabTestSupport.h"
#include "tests/Corvane_Agent/shell/StatusTabTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

// The Status and Settings pages on screen: what a user sees in each state, saved as screenshots.
namespace corvane {
namespace {

using shell::qt::QtSettingsTab;
using shell::qt::QtStatusTab;

constexpr int kPageWidth = 640;
constexpr int kPageHeight = 520;

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(40, 40, 40));
    palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
    palette.setColor(QPalette::Base, QColor(30, 30, 30));
    palette.setColor(QPalette::Text, QColor(230, 230, 230));
    palette.setColor(QPalette::Button, QColor(55, 55, 55));
    palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    return palette;
}

// Restores the application's palette however the test ends.
class PaletteScope {
  public:
    PaletteScope() : saved_(QApplication::palette()) {}
    ~PaletteScope() { QApplication::setPalette(saved_); }
    const QPalette& saved() const { return saved_; }

  private:
    QPalette saved_;
};

template <typename Widget>
Widget* childNamed(QWidget& parent, const char* name) {
    return parent.findChild<Widget*>(QString::fromUtf8(name));
}

class QtStatusPage : public testing::StatusTabTest {
  protected:
    QtStatusPage() { storeIdentity(server_.serverPath()); }
    ~QtStatusPage() override { page_.reset(); }

    QtStatusTab& open() {
        page_ = std::make_unique<QtStatusTab>(makeTab());
        page_->resize(kPageWidth, 420);
        page_->show();
        // Loading and appearing each ask for the conditional-access registration.
        EXPECT_TRUE(testing::processEventsUntil(
            [&] { return fakes_->asked.load() == 2 && tab_->unreadMessageCount() >= 0; }));
        return *page_;
    }
    // Shows what the model holds now, as its reload does.
    void reload() {
        page_->reloadData();
        QApplication::processEvents();
    }
    QLabel* firstRowText() {
        return childNamed<QLabel>(*childNamed<QWidget>(*page_, "row0"), "subTitle");
    }

    std::unique_ptr<QtStatusTab> page_;
};

TEST_F(QtStatusPage, EachStateAndEachRowFormOnScreen) {
    service_->setDeviceNameString("MacBook-Pro-14");
    service_->setGroupNameString("Finance");
    preferences().set("isRecoveryKeyVisible", PlistValue("true"));
    preferences().set("RecoveryKeyValue", PlistValue("K7QH-2M9D-XW4P-8RTN"));
    fakes_->unread = 2;
    open();

    const char* names[] = {"status-0-not-enrolled", "status-1-online", "status-2-offline",
                           "status-3-checking"};
    for (int state = 0; state < 4; ++state) {
        service_->setIsEnrolled(state);
        reload();
        testing::saveScreenshot(*page_, names[state]);
    }
    service_->setIsEnrolled(0);
    reload();
    // The enroll link opens the registration page.
    ASSERT_NE(firstRowText(), nullptr);
    EXPECT_TRUE(firstRowText()->text().contains("/console/?registration=true"));
    Q_EMIT firstRowText()->linkActivated(QString());
    EXPECT_EQ(fakes_->calls().back(),
              "open " + server_.serverPath() + "/console/?registration=true");

    service_->setIsEnrolled(1);
    reload();
    testing::saveScreenshot(*page_, "status-key-masked");
    auto* eye = page_->findChild<QPushButton*>("eye");
    ASSERT_NE(eye, nullptr);
    eye->click();
    testing::saveScreenshot(*page_, "status-key-revealed-by-eye");
    reload();
    EXPECT_NE(page_->findChild<QLabel*>("subTitle", Qt::FindChildrenRecursively), nullptr);
    testing::saveScreenshot(*page_, "status-key-revealed");
    bool shown = false;
    for (auto* label : page_->findChildren<QLabel*>("subTitle")) {
        shown = shown || label->text() == "K7QH-2M9D-XW4P-8RTN";
    }
    EXPECT_TRUE(shown);
    page_->findChild<QPushButton*>("eye")->click();
    reload();

    const std::pair<ServiceAccountStatus, const char*> forms[] = {
        {ServiceAccountStatus::successwithsecuretoken, "status-service-account-secure-token"},
        {ServiceAccountStatus::pending, "status-service-account-not-created"},
        {ServiceAccountStatus::disabled, "status-service-account-disabled"},
    };
    for (const auto& [status, name] : forms) {
        saveServiceAccountStatus(status);
        reload();
        testing::saveScreenshot(*page_, name);
    }
    // The mailbox's details button opens the mailbox window.
    page_->findChild<QPushButton*>("detail")->click();
    ASSERT_TRUE(fakes_->window);
    EXPECT_EQ(fakes_->window->shown, 1);
}

TEST_F(QtStatusPage, RefreshButtonChecksOnceAndIsDisabledWhileTheCheckRuns) {
    service_->setIsEnrolled(EnrollmentService::kUnknown);
    open();
    auto* refresh = childNamed<QPushButton>(*page_, QtStatusTab::kRefreshButton);
    ASSERT_NE(refresh, nullptr);
    EXPECT_TRUE(refresh->isEnabled());
    // The rows come with the model's first reload, after the page has shown, and show once Qt
    // has run the layout's queued calls.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        const QWidget* row = childNamed<QWidget>(*page_, "row0");
        return row != nullptr && row->isVisible();
    }));
    EXPECT_FALSE(childNamed<QScrollArea>(*page_, "statusRows")->verticalScrollBar()->isVisible())
        << "no scroll bar where the rows fit";
    testing::saveScreenshot(*page_, "status-refresh-offline");

    const auto atStart = server_.requestCount("/isenrolled");
    server_.enqueueReply("/isenrolled", testing::FakeManagementServer::Reply::held(
                                            200, R"({"Result": true, "DeviceId": "DEV-7"})"));
    refresh->click();
    ASSERT_TRUE(server_.waitForHeld(1));
    ASSERT_TRUE(testing::processEventsUntil([&] { return !refresh->isEnabled(); }));
    // The new rows show once their layout has run.
    QApplication::processEvents();
    EXPECT_EQ(firstRowText()->text(), "Trying to reach Corvane Server.");
    testing::saveScreenshot(*page_, "status-refresh-checking");
    // A check runs: neither the model's action nor a "refresh" starts a second one.
    tab_->refreshButtonPressed();
    notifications_.post("refresh");
    QApplication::processEvents();
    EXPECT_EQ(server_.requestCount("/isenrolled") - atStart, 1u);

    server_.releaseReplies();
    ASSERT_TRUE(testing::processEventsUntil([&] { return refresh->isEnabled(); }));
    QApplication::processEvents();
    EXPECT_EQ(service_->isEnrolled(), EnrollmentService::kEnrolled);
    EXPECT_EQ(firstRowText()->text(), "Device enrolled to Corvane server.");
    testing::saveScreenshot(*page_, "status-refresh-online");
}

TEST_F(QtStatusPage, AgentPagesBindBothTabsOnceTheDelegateExists) {
    AgentDeps withoutDelegate;
    const auto early = wiring::qt::makeAgentPages(withoutDelegate)(main_tab::kStatusPage);
    ASSERT_TRUE(early);
    EXPECT_FALSE(std::dynamic_pointer_cast<StatusTabViewController>(early));

    delegate();
    const auto pages = wiring::qt::makeAgentPages(deps_);
    EXPECT_TRUE(std::dynamic_pointer_cast<StatusTabViewController>(pages(main_tab::kStatusPage)));
    EXPECT_TRUE(
        std::dynamic_pointer_cast<SettingsTabViewController>(pages(main_tab::kSettingsPage)));
    EXPECT_EQ(pages(main_tab::kAppStorePage)->identifier(), main_tab::kAppStorePage);
}

class QtSettingsPage : public testing::SettingsTabTest {
  protected:
    ~QtSettingsPage() override { page_.reset(); }

    QtSettingsTab& open() {
        page_ = std::make_unique<QtSettingsTab>(makeTab());
        page_->resize(kPageWidth, kPageHeight);
        page_->show();
        settle();
        return *page_;
    }
    void settle() {
        testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; },
                                    std::chrono::milliseconds(300));
    }
    QColor backgroundPixel() {
        const QImage image = page_->grab().toImage();
        return image.pixelColor(image.width() - 30, image.height() - 10);
    }

    std::unique_ptr<QtSettingsTab> page_;
};

TEST_F(QtSettingsPage, EnrolledAndNotInLightAndDark) {
    PaletteScope scope;
    preferences().set("IsUnenrollButtonVisible", PlistValue("true"));
    preferences().set("OrganisationName", PlistValue("Acme Corp"));
    service_->setDeviceNameString("MacBook-Pro-14");
    fakes_->windows = screen::WindowNames{"Terminal"};
    service_->setIsEnrolled(1);
    open();
    EXPECT_TRUE(childNamed<QLineEdit>(*page_, "serverPath")->isReadOnly());
    EXPECT_TRUE(childNamed<QWidget>(*page_, "unenrollView")->isVisible());
    EXPECT_EQ(childNamed<QLabel>(*page_, "remoteSupportPermission")->text(), "Enabled");
    testing::saveScreenshot(*page_, "settings-enrolled-light");
    EXPECT_EQ(backgroundPixel(), QColor(229, 229, 228));

    const auto changes = [&] {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message == "Appearance change detected in clip view" ? 1 : 0;
        }
        return count;
    };
    QApplication::setPalette(darkPalette());
    // Log lines reach the log on the writer's own thread.
    EXPECT_TRUE(testing::processEventsUntil([&] { return changes() >= 1; }));
    settle();
    EXPECT_EQ(backgroundPixel(), QColor(49, 48, 46));
    testing::saveScreenshot(*page_, "settings-enrolled-dark");

    page_->hide();
    service_->setIsEnrolled(0);
    page_->show();
    settle();
    EXPECT_FALSE(childNamed<QLineEdit>(*page_, "serverPath")->isReadOnly());
    EXPECT_FALSE(childNamed<QWidget>(*page_, "unenrollView")->isVisible());
    EXPECT_FALSE(childNamed<QWidget>(*page_, "changeDeviceNameCellView")->isVisible());
    testing::saveScreenshot(*page_, "settings-not-enrolled-dark");

    EXPECT_EQ(changes(), 1u);
    QApplication::setPalette(scope.saved());
    EXPECT_TRUE(testing::processEventsUntil([&] { return changes() >= 2; }));
    settle();
    EXPECT_EQ(changes(), 2u);
    EXPECT_EQ(backgroundPixel(), QColor(229, 229, 228));
    testing::saveScreenshot(*page_, "settings-not-enrolled-light");
}

// Scrolling the page with the pointer over the consent pop-up leaves the consent alone; only a
// deliberate choice (here from the keyboard, as the list's pick does) changes and stores it.
TEST_F(QtSettingsPage, WheelOverTheConsentChangesAndStoresNothing) {
    service_->setIsEnrolled(1);
    open();
    page_->resize(kPageWidth, 260);
    settle();
    auto* consent = childNamed<QComboBox>(*page_, "remoteSupportAlertPopup");
    auto* scroll = childNamed<QScrollArea>(*page_, "scrollView");
    ASSERT_TRUE(consent && scroll);
    ASSERT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the page has something to scroll";
    const auto stored = [&] { return preferences().object("RemoteSupportSilently"); };
    const auto before = stored();
    const int index = consent->currentIndex();

    const QPointF middle(consent->width() / 2.0, consent->height() / 2.0);
    for (const int steps : {1, -3, -1}) {
        QWheelEvent wheel(middle, consent->mapToGlobal(middle), QPoint(), QPoint(0, 120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(consent, &wheel);
        settle();
        EXPECT_EQ(consent->currentIndex(), index) << steps;
        // Ignored, a wheel turned by the user goes on to the page (a sent one stops here).
        EXPECT_FALSE(wheel.isAccepted()) << steps;
    }
    EXPECT_FALSE(consent->hasFocus());
    EXPECT_EQ(stored(), before);
    EXPECT_TRUE(fakes_->calls().empty()) << fakes_->calls().front();

    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(consent, &down);
    settle();
    EXPECT_EQ(consent->currentIndex(), index + 1);
    EXPECT_EQ(fakes_->calls(),
              std::vector<std::string>{"setRemoteSupportOption " + std::to_string(index + 1)});
}

// Wheel steps sent to the box while the pointer is over it: none may change the choice.
void turnWheelOver(QComboBox& box) {
    const QPointF middle(box.width() / 2.0, box.height() / 2.0);
    for (const int steps : {1, -1, 2}) {
        QWheelEvent wheel(middle, box.mapToGlobal(middle), QPoint(), QPoint(0, 120 * steps),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&box, &wheel);
        EXPECT_FALSE(wheel.isAccepted()) << "left to the page, which scrolls";
        QApplication::processEvents();
    }
}

// A pick from the opened list changes and stores the consent and leaves the box focused, with its
// frame; the wheel then changes nothing, neither at once nor after a round trip through another
// tab, where the box has the focus again. The keys still choose while the frame shows.
TEST_F(QtSettingsPage, FocusedConsentChangesOnlyByAPickOrKeysNeverByTheWheel) {
    service_->setIsEnrolled(1);
    QTabWidget tabs;
    page_ = std::make_unique<QtSettingsTab>(makeTab());
    tabs.addTab(page_.get(), "Settings");
    tabs.addTab(new QWidget, "Status");
    // The fixture deletes the page, before the tab widget would, however the test ends.
    struct TakenBack {
        QWidget* page;
        ~TakenBack() { page->setParent(nullptr); }
    } takenBack{page_.get()};
    tabs.resize(kPageWidth, kPageHeight);
    tabs.show();
    tabs.activateWindow();
    ASSERT_TRUE(testing::processEventsUntil([&] { return QApplication::activeWindow() == &tabs; }));
    settle();
    auto* consent = childNamed<QComboBox>(*page_, "remoteSupportAlertPopup");
    ASSERT_NE(consent, nullptr);
    ASSERT_EQ(consent->currentText(), "Allow");
    const auto stored = [&] { return preferences().object("RemoteSupportSilently"); };

    QTest::mouseClick(consent, Qt::LeftButton);
    ASSERT_TRUE(testing::processEventsUntil([&] { return consent->view()->isVisible(); }));
    // A click right after the list opened would be the opening click's own release.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    QAbstractItemView& list = *consent->view();
    const QPoint deny = list.visualRect(consent->model()->index(1, 0)).center();
    QTest::mouseMove(list.viewport(), deny);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, Qt::NoModifier, deny);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !list.isVisible(); }));
    settle();
    ASSERT_EQ(consent->currentText(), "Deny");
    ASSERT_EQ(fakes_->calls(), std::vector<std::string>{"setRemoteSupportOption 1"});
    const auto picked = stored();
    EXPECT_TRUE(consent->hasFocus()) << "the pick leaves the focus on the box";
    testing::saveScreenshot(tabs, "settings-consent-focused-after-pick");

    turnWheelOver(*consent);
    settle();
    EXPECT_EQ(consent->currentText(), "Deny");
    EXPECT_EQ(stored(), picked);

    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, Qt::NoModifier,
                      tabs.tabBar()->tabRect(1).center());
    QTest::mouseClick(tabs.tabBar(), Qt::LeftButton, Qt::NoModifier,
                      tabs.tabBar()->tabRect(0).center());
    settle();
    consent->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(testing::processEventsUntil([&] { return consent->hasFocus(); }));
    testing::saveScreenshot(tabs, "settings-consent-focused-after-tab-round-trip");
    // The page shows the stored option again when it reappears (the fake service keeps none).
    const int shown = consent->currentIndex();
    turnWheelOver(*consent);
    settle();
    EXPECT_EQ(consent->currentIndex(), shown);
    EXPECT_EQ(stored(), picked);
    EXPECT_EQ(fakes_->calls().size(), 1u);

    QTest::keyClick(consent, Qt::Key_Down);
    settle();
    EXPECT_EQ(consent->currentIndex(), shown + 1);
    EXPECT_EQ(fakes_->calls().back(), "setRemoteSupportOption " + std::to_string(shown + 1));
}

TEST_F(QtSettingsPage, AlertsAsTheUserSeesThem) {
    preferences().set("OrganisationName", PlistValue("Acme Corp"));
    service_->setIsEnrolled(1);
    open();
    fakes_->alertResponse = 0;
    page_->model().unenrollBtnPressed();
    fakes_->reachable = false;
    page_->model().unenrollBtnPressed();
    page_->model().editDeviceNameBtnPressed();
    settle();
    ASSERT_EQ(fakes_->alerts.size(), 3u);

    const char* names[] = {"alert-unenroll-confirmation", "alert-unenroll-not-connected",
                           "alert-no-internet"};
    for (std::size_t i = 0; i < 3; ++i) {
        int answer = -1;
        QMessageBox* box = shell::qt::openSettingsAlert(fakes_->alerts[i], page_.get(),
                                                        [&](int response) { answer = response; });
        settle();
        if (auto* accessory = box->findChild<QLabel*>(shell::qt::kSettingsAccessoryName)) {
            EXPECT_EQ(accessory->width(), 250);
            EXPECT_EQ(accessory->height(), i == 0 ? 65 : 45);
        } else {
            EXPECT_EQ(i, 2u);
        }
        testing::saveScreenshot(*box, names[i]);
        box->buttons().front()->click();
        settle();
        EXPECT_EQ(answer == kSettingsFirstButton || answer == kSettingsFirstButton + 1, true);
    }
}

TEST(AppearanceViewsTest, DashedLineRunsThroughTheMiddleAndTheTextBoxHasItsBorder) {
    ui::qt::CustomLineAppearance line;
    line.resize(12, 1);
    const QImage image = line.grab().toImage();
    for (int x = 0; x < 8; ++x) {
        const bool drawn = image.pixelColor(x, 0) == QColor(Qt::darkGray);
        EXPECT_EQ(drawn, x % 4 < 2) << x;
    }

    ui::qt::CustomTextBoxAppearance box;
    EXPECT_TRUE(box.styleSheet().contains("border: 1px solid lightgray"));
    EXPECT_TRUE(box.styleSheet().contains("border-radius: 5px"));
    EXPECT_FALSE(box.testAttribute(Qt::WA_MacShowFocusRect));
}

}  // namespace
}  // namespace corvane
