#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/DebugMenu.h"
#include "Corvane_Agent/shell/MainMenu.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using shell::qt::QtMainWindow;

// The entry of `menu` (or of its submenus) titled `title`.
QAction* debugBarAction(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions()) {
        if (action->text() == title) {
            return action;
        }
        if (action->menu() != nullptr) {
            if (QAction* inner = debugBarAction(*action->menu(), title)) {
                return inner;
            }
        }
    }
    return nullptr;
}

class DebugMenuBarTest : public testing::SettingsTest {
  protected:
    DebugMenuBarTest() {
        for (const char* name : {DebugMenu::kToggleAutoReload, DebugMenu::kSetReloadCount}) {
            notifications_.addObserver(name, nullptr, [this](const Notification& notification) {
                posted_.push_back(notification.name + " " + notification.userInfo.dump());
            });
        }
        debugMenu_.setupDebugMenu();
        window_ = std::make_unique<QtMainWindow>(QtMainWindow::Collaborators{
            placeholderPages(), preferences(), DispatchQueue::main(), &mainMenu_});
        window_->setAttribute(Qt::WA_DeleteOnClose, false);
        window_->show();
        EXPECT_TRUE(testing::processEventsUntil([this] { return window_->isVisible(); }));
    }
    ~DebugMenuBarTest() override {
        window_.reset();
        testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; });
    }

    QMenu& debug() {
        QMenuBar* bar = window_->findChild<QMenuBar*>();
        EXPECT_NE(bar, nullptr);
        EXPECT_FALSE(bar->actions().isEmpty());
        QAction* last = bar->actions().last();
        EXPECT_EQ(last->text(), "Debug");
        return *last->menu();
    }

    NotificationCenter notifications_;
    MainMenu mainMenu_;
    DebugMenu debugMenu_{{.mainMenu = &mainMenu_,
                          .notifications = notifications_,
                          .defaults = preferences(),
                          .mainQueue = DispatchQueue::main(),
                          .enrollmentAction = nullptr,
                          .debugMode = true}};
    std::vector<std::string> posted_;
    std::unique_ptr<QtMainWindow> window_;
};

TEST_F(DebugMenuBarTest, BarShowsTheDebugMenuWithCtrlAltKeys) {
    QMenu& menu = debug();
    QStringList titles;
    for (QAction* action : menu.actions()) {
        titles << (action->isSeparator() ? QStringLiteral("---") : action->text());
    }
    EXPECT_EQ(titles, (QStringList{"Toggle Auto Reload", "Clear WebView Cache", "---",
                                   "Reload Interval", "Reload Count", "Send Custom String to HTML",
                                   "---", "Corvane Enroll", "Unenrol From Corvane"}));
    EXPECT_EQ(debugBarAction(menu, "Toggle Auto Reload")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
    EXPECT_EQ(debugBarAction(menu, "Clear WebView Cache")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_K));
    EXPECT_EQ(debugBarAction(menu, "Send Custom String to HTML")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S));
    EXPECT_EQ(debugBarAction(menu, "Unenrol From Corvane")->shortcut(),
              QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U));
    EXPECT_TRUE(debugBarAction(menu, "10 reloads")->isChecked());

    // For a person to look at: the window with the menu and its count submenu open.
    menu.popup(window_->mapToGlobal(QPoint(8, window_->findChild<QMenuBar*>()->height())));
    QMenu* counts = debugBarAction(menu, "Reload Count")->menu();
    ASSERT_TRUE(testing::processEventsUntil([&menu] { return menu.isVisible(); }));
    counts->popup(menu.mapToGlobal(menu.actionGeometry(menu.actions()[4]).topRight()));
    ASSERT_TRUE(testing::processEventsUntil([counts] { return counts->isVisible(); }));
    QPixmap shot = window_->grab();
    const QPoint menuAt = window_->mapFromGlobal(menu.mapToGlobal(QPoint(0, 0)));
    const QPoint countsAt = window_->mapFromGlobal(counts->mapToGlobal(QPoint(0, 0)));
    QPixmap composed(
        std::max(shot.width(), countsAt.x() + counts->width()),
        std::max({shot.height(), menuAt.y() + menu.height(), countsAt.y() + counts->height()}));
    composed.fill(Qt::white);
    {
        QPainter painter(&composed);
        painter.drawPixmap(0, 0, shot);
        painter.drawPixmap(menuAt, menu.grab());
        painter.drawPixmap(countsAt, counts->grab());
    }
    QLabel picture;
    picture.setPixmap(composed);
    picture.resize(composed.size());
    testing::saveScreenshot(picture, "main-window-debug-menu");
    counts->hide();
    menu.hide();
}

TEST_F(DebugMenuBarTest, ChosenEntriesReachTheMenuAndItsChecksComeBack) {
    debugBarAction(debug(), "500 reloads")->trigger();
    debugBarAction(debug(), "Toggle Auto Reload")->trigger();
    EXPECT_EQ(posted_, (std::vector<std::string>{"SetReloadCount {\"count\":500}",
                                                 "ToggleAutoReload null"}));
    ASSERT_TRUE(testing::processEventsUntil(
        [this] { return debugBarAction(debug(), "500 reloads")->isChecked(); }));
    EXPECT_FALSE(debugBarAction(debug(), "10 reloads")->isChecked());

    preferences().set(DebugMenu::kAutoReloadActive, PlistValue(true));
    notifications_.post(DebugMenu::kAutoReloadStateChanged);
    ASSERT_TRUE(testing::processEventsUntil(
        [this] { return debugBarAction(debug(), "Toggle Auto Reload")->isChecked(); }));

    // A click does not take the mark away: only the framework's state does.
    QAction* toggle = debugBarAction(debug(), "Toggle Auto Reload");
    toggle->trigger();
    EXPECT_TRUE(toggle->isChecked());
}

}  // namespace
}  // namespace corvane
