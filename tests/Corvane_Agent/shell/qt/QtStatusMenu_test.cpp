#include "Corvane_Agent/shell/qt/QtStatusMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "Corvane_Agent/shell/qt/ShellIcons.h"
#include "platform/dispatch/Clock.h"
#include "platform/paths/Paths.h"
#include "platform/ui/qt/QtWarningAlert.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/Corvane_Agent/shell/ServiceAccountTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using shell::qt::QtStatusMenu;

using testing::FakeServiceAccount;

class RecordingLauncher : public ApplicationLauncher {
  public:
    std::optional<Error> launchApplication(const fs::path& bundle) override {
        launched.push_back(bundle);
        return std::nullopt;
    }
    std::vector<fs::path> launched;
};

QImage imageOf(const QIcon& icon) {
    return icon.pixmap(32, 32).toImage();
}

// The tray's icon at the sizes a panel shows it, for a person to look at.
void saveIconScreenshot(const QIcon& icon, const std::string& name) {
    QWidget strip;
    auto* row = new QHBoxLayout(&strip);
    for (const int size : {16, 22, 32, 64}) {
        auto* label = new QLabel;
        label->setPixmap(icon.pixmap(size, size));
        row->addWidget(label, 0, Qt::AlignBottom);
    }
    testing::saveScreenshot(strip, name);
}

class StatusMenuWidgetTest : public testing::SettingsTest {
  protected:
    StatusMenuWidgetTest() {
        controller_ = StatusMenuController::make({[this] { return enrolled.load(); }, account,
                                                  nullptr, nullptr, windows, launcher,
                                                  preferences(), center, DispatchQueue::main()});
        statusMenu = std::make_unique<QtStatusMenu>(controller_);
    }
    ~StatusMenuWidgetTest() override {
        statusMenu.reset();
        controller_.reset();
        testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; });
    }

    // Opens the menu as a click on the icon does; returns it once it is shown.
    QMenu& openMenu() {
        QMenu& menu = statusMenu->menu();
        menu.popup(QPoint(40, 40));
        EXPECT_TRUE(testing::processEventsUntil([&menu] { return menu.isVisible(); }));
        return menu;
    }
    QAction& item(const char* controlName) { return *statusMenu->action(controlName); }

    std::atomic<int> enrolled{2};
    std::shared_ptr<FakeServiceAccount> account = std::make_shared<FakeServiceAccount>();
    RecordingLauncher launcher;
    ManualClock clock;
    ui::qt::QtWindowLayer windows{clock, DispatchQueue::main(), "Corvane Agent",
                                  shell::qt::makeMainWindowFactory(
                                      {placeholderPages(), preferences(), DispatchQueue::main()})};
    NotificationCenter center;
    std::unique_ptr<QtStatusMenu> statusMenu;

  private:
    std::shared_ptr<StatusMenuController> controller_;
};

TEST_F(StatusMenuWidgetTest, ItemsShowTheModelEachTimeTheMenuOpens) {
    const struct {
        int enrolled;
        const char* display;
        const char* title;
        MenuItemState state;
        const char* line;  // nullptr: hidden
        const char* screenshot;
    } cases[] = {
        {1, "Disabled", "ONLINE", MenuItemState::on, "Service Account is disabled",
         "status_menu_online_with_service_account"},
        {1, "Service Account with Secure Token", "ONLINE", MenuItemState::on, nullptr,
         "status_menu_online"},
        {1, "anything else", "ONLINE", MenuItemState::on, "Service Account Not Created", nullptr},
        {0, "Disabled", "NOT ENROLLED", MenuItemState::mixed, nullptr, "status_menu_not_enrolled"},
        {2, "Tap to create Service Account", "OFFLINE", MenuItemState::off, nullptr,
         "status_menu_offline"},
    };
    for (const auto& each : cases) {
        const std::string name = std::to_string(each.enrolled) + " / " + each.display;
        enrolled = each.enrolled;
        account->setStatus(each.display);
        QMenu& menu = openMenu();

        QAction& first = item(StatusMenuController::kEnrollmentItem);
        EXPECT_EQ(menu.actions().front(), &first) << name;
        EXPECT_EQ(first.text().toStdString(), each.title) << name;
        EXPECT_EQ(imageOf(first.icon()), imageOf(shell::qt::menuStateIcon(each.state))) << name;
        QAction& line = item(StatusMenuController::kServiceAccountStatus);
        EXPECT_EQ(line.isVisible(), each.line != nullptr) << name;
        if (each.line) {
            EXPECT_EQ(line.text().toStdString(), each.line) << name;
        }
        EXPECT_EQ(item(StatusMenuController::kShowORhideCorvaneVorn).text().toStdString(),
                  "Hide Corvane Agent in task bar");
        if (each.screenshot) {
            testing::saveScreenshot(menu, each.screenshot);
        }
        menu.hide();
    }
}

TEST_F(StatusMenuWidgetTest, TrayIconFollowsTheShowHideItemAndTheLock) {
    QAction& showOrHide = item(StatusMenuController::kShowORhideCorvaneVorn);
    EXPECT_EQ(log_->contains("No system tray"), !QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_TRUE(statusMenu->trayIcon().isVisible());
    EXPECT_EQ(imageOf(statusMenu->trayIcon().icon()),
              imageOf(shell::qt::statusItemIcon(status_menu::kNormalImage)));
    saveIconScreenshot(statusMenu->trayIcon().icon(), "status_item");

    showOrHide.trigger();
    EXPECT_FALSE(statusMenu->trayIcon().isVisible());
    EXPECT_EQ(showOrHide.text().toStdString(), "Show Corvane Agent in task bar");

    preferences().set(status_menu::kEnableHideIcon, PlistValue(true));
    center.post(status_menu::kUpdateStatusIcon);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !showOrHide.isEnabled(); }));
    EXPECT_FALSE(statusMenu->trayIcon().isVisible());
}

TEST_F(StatusMenuWidgetTest, OpenItemClickedTwiceLeavesOneMainWindow) {
    const auto mainWindows = [] {
        std::vector<QWidget*> found;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() == "Corvane Agent" && widget->isVisible()) {
                found.push_back(widget);
            }
        }
        return found;
    };
    QAction& open = item(StatusMenuController::kOpenCorvaneVorn);
    open.trigger();
    ASSERT_EQ(mainWindows().size(), 1u);
    QWidget* window = mainWindows().front();
    ASSERT_TRUE(
        testing::processEventsUntil([window] { return QApplication::activeWindow() == window; }));

    open.trigger();
    EXPECT_EQ(mainWindows(), std::vector<QWidget*>{window});
    EXPECT_NE(dynamic_cast<shell::qt::QtMainWindow*>(window), nullptr);
}

TEST_F(StatusMenuWidgetTest, UninstallerItemStartsTheUninstallerOrSaysItIsMissing) {
    const fs::path bundle = paths::resolve(status_menu::kUninstallerPath);
    item(StatusMenuController::kUninstallCorvaneVorn).trigger();
    EXPECT_TRUE(launcher.launched.empty());
    QMessageBox* alert = testing::shownWindow<QMessageBox>();
    ASSERT_NE(alert, nullptr) << "the item does not end silently";
    EXPECT_EQ(alert->objectName(), ui::qt::kWarningAlertName);
    EXPECT_EQ(alert->text(), "Cannot Uninstall Corvane Agent");
    EXPECT_TRUE(alert->informativeText().contains("The uninstaller is not installed at"));
    testing::saveScreenshot(*alert, "status_menu_uninstaller_missing");
    alert->buttons().front()->click();
    testing::settleWindows();
    EXPECT_EQ(testing::shownWindow<QMessageBox>(), nullptr);

    fs::create_directories(bundle);
    item(StatusMenuController::kUninstallCorvaneVorn).trigger();
    EXPECT_EQ(launcher.launched, std::vector<fs::path>{bundle});
}

TEST(ApplicationIconTest, IsDrawnForThePixelDensityItIsShownAt) {
    for (const qreal ratio : {1.0, 2.0, 3.0}) {
        const QPixmap pixmap = shell::qt::applicationIcon().pixmap(QSize(64, 64), ratio);
        EXPECT_EQ(pixmap.size(), QSize(64, 64) * ratio) << ratio;
        EXPECT_EQ(pixmap.devicePixelRatio(), ratio);
        const QImage image = pixmap.toImage();
        const int side = image.width();
        EXPECT_EQ(image.pixelColor(side / 2, side / 2), QColor(Qt::white)) << "the mark's dot";
        EXPECT_EQ(image.pixelColor(side / 2, side / 16), QColor(0x25, 0x63, 0xeb)) << "the disc";
        EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "round";
    }
    EXPECT_EQ(shell::qt::applicationIconImage(256).size(), QSize(256, 256));
}

TEST_F(StatusMenuWidgetTest, RemoteSupportImagePostedFromAWorkerReachesTheTrayOnTheMainLoop) {
    const QImage normal = imageOf(shell::qt::statusItemIcon(status_menu::kNormalImage));
    const QImage remote = imageOf(shell::qt::statusItemIcon(status_menu::kRemoteSupportImage));
    ASSERT_NE(normal, remote);

    std::thread([this] { center.post(status_menu::kIconForRemoteSupport); }).join();
    EXPECT_EQ(imageOf(statusMenu->trayIcon().icon()), normal);
    EXPECT_TRUE(testing::processEventsUntil(
        [&] { return imageOf(statusMenu->trayIcon().icon()) == remote; }));
    saveIconScreenshot(statusMenu->trayIcon().icon(), "status_item_remote_support");
}

}  // namespace
}  // namespace corvane
