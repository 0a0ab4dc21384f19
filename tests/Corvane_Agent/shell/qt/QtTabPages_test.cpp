#include "Corvane_Agent/wiring/qt/QtTabPages.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <memory>
#include <string_view>

#include "Corvane_Agent/enrollment/qt/QtEnrollmentWindow.h"
#include "Corvane_Agent/jit_admin/qt/QtJITAdminTab.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "tests/Corvane_Agent/enrollment/qt/QtEnrollmentTestBed.h"
#include "tests/Corvane_Agent/jit_admin/qt/JITAdminTabTestBed.h"
#include "tests/Corvane_Agent/shell/StatusTabTestSupport.h"

// The agent's pages of the main window: the sheets the Status tab presents, and the views the
// main window takes for the pages it does not make itself.
namespace corvane {
namespace {

using ui::qt::QtEnrollmentWindow;
using Window = EnrollViewController;

class AgentEnrollmentWiring : public testing::StatusTabTest {};

TEST_F(AgentEnrollmentWiring, StatusTabPresentsTheEnrollmentWindowOverTheMainWindow) {
    delegate();
    const auto pages = wiring::qt::makeAgentPages(deps_);
    const auto status =
        std::dynamic_pointer_cast<StatusTabViewController>(pages(main_tab::kStatusPage));
    ASSERT_TRUE(status);
    QWidget mainWindow;
    mainWindow.show();
    mainWindow.activateWindow();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return QApplication::activeWindow() == &mainWindow; }));

    service_->setIsEnrolled(EnrollmentService::kNotEnrolled);
    status->tableViewDoubleClick(0);
    auto* window = mainWindow.findChild<QtEnrollmentWindow*>();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowModality(), Qt::WindowModal);
    // No sign-up page is configured: the link opens nothing.
    EXPECT_EQ(window->model().signUpPageURL(), "");

    // Cancel closes it; the model's queued work ends while the pages' presenter is there.
    QTest::mouseClick(qobject_cast<QPushButton*>(window->controlWidget(Window::kMainCancelBtn)),
                      Qt::LeftButton);
    testing::settleWidgets();
    EXPECT_EQ(mainWindow.findChild<QtEnrollmentWindow*>(), nullptr);
    testing::pumpMainUntilIdle();
}

class AgentPageViews : public testing::JITAdminTabWidgetTest {};

TEST_F(AgentPageViews, MainWindowShowsTheTabFromTheFactory) {
    shell::qt::QtMainWindow window(
        {[this](std::string_view identifier) -> std::shared_ptr<TabPage> {
             if (identifier == main_tab::kJITPage) {
                 return page_;
             }
             return placeholderPages()(identifier);
         },
         preferences_, DispatchQueue::main(), nullptr, wiring::qt::agentPageViews()});
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    window.tabBar().setCurrentIndex(3);
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return window.tabBar().tabText(window.tabBar().currentIndex()) == "Corvane JIT Admin" &&
               window.pages().currentWidget() != nullptr &&
               qobject_cast<ui::qt::QtJITAdminTab*>(window.pages().currentWidget()) != nullptr;
    }));
    EXPECT_EQ(window.pages().currentWidget()->objectName(), "CorvaneJITAdminController");
    testing::saveScreenshot(window, "main_window_jit_admin_tab");
    window.close();
}

}  // namespace
}  // namespace corvane
