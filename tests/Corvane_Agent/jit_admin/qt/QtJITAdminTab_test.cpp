#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "tests/Corvane_Agent/jit_admin/qt/JITAdminTabTestBed.h"

namespace corvane {
namespace {

using jit::JITAdminPage;
using ui::qt::QtJITAdminTab;
using ui::qt::QtJITRequestSheet;
using Sheet = jit::CreateJITRequestController;

using testing::JITAdminTabWidgetTest;

TEST_F(JITAdminTabWidgetTest, TabShowsRowsCountsDownAndFollowsTheSettings) {
    ASSERT_TRUE(
        insert(std::vector<JITJobTable>{row("A-1", "ACTIVE", std::chrono::minutes(20),
                                            std::chrono::minutes(40) + std::chrono::seconds(5)),
                                        row("P-1", "PENDING", std::chrono::minutes(5)),
                                        row("D-1", "DENIED", std::chrono::hours(3))}));
    auto& tab = show(3);
    EXPECT_EQ(cell(0, 2), "PENDING");
    EXPECT_EQ(cell(1, 2), "ACTIVE");
    EXPECT_EQ(cell(1, 0), "05 Mar 2024 01:45:09 PM");
    EXPECT_EQ(cell(1, 1), "60 Minutes");
    EXPECT_EQ(cell(1, 4), "00:40:05");
    EXPECT_EQ(tab.tableView().item(1, 0)->toolTip(),
              "Username: alice\nReason by User: Printer driver update\nReason by Admin: Not "
              "Available");
    EXPECT_TRUE(tab.createJITReqBtn().isVisible());
    EXPECT_FALSE(tab.requestExtensionBtn().isEnabled());
    testing::saveScreenshot(*host_, "jit_tab_requests");

    clock_.advance(std::chrono::milliseconds(100));
    testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; });
    now_.now += std::chrono::seconds(1);
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(testing::processEventsUntil([&] { return cell(1, 4) == "00:40:04"; }));

    tab.tableView().selectRow(1);
    EXPECT_TRUE(tab.requestExtensionBtn().isEnabled());
    tab.tableView().selectRow(0);
    EXPECT_FALSE(tab.requestExtensionBtn().isEnabled());

    enable(PlistValue(true));
    center_.post(jit::kHandleCorvaneJITTab);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !tab.searchField().isVisible(); }));
    testing::saveScreenshot(*host_, "jit_tab_disabled");

    enable(PlistValue(std::string("TRUE")));
    center_.post(jit::kHandleCorvaneJITTab);
    ASSERT_TRUE(testing::processEventsUntil([&] { return tab.searchField().isVisible(); }));
    ASSERT_TRUE(insert(std::vector<JITJobTable>{row("C-1", "COMPLETED", std::chrono::hours(5))}));
    tab.createJITReqBtn().click();
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return !tab.model().noteDisplayArea().text.empty(); }));
    EXPECT_EQ(openSheet(), nullptr);
    testing::saveScreenshot(*host_, "jit_tab_limit");
}

TEST_F(JITAdminTabWidgetTest, SheetSendsWarnsAndClosesAfterTheFailureAlert) {
    ASSERT_TRUE(insert(std::vector<JITJobTable>{
        row("A-1", "ACTIVE", std::chrono::minutes(20), std::chrono::minutes(40))}));
    auto& tab = show(1);
    tab.createJITReqBtn().click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return openSheet() != nullptr; }));
    auto* sheet = openSheet();
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->parentWidget(), host_.get());
    EXPECT_EQ(sheet->accoutNameField().text(), "alice");
    EXPECT_FALSE(sheet->accoutNameField().isEnabled());
    EXPECT_FALSE(sheet->requestAccessButton().isEnabled());
    testing::saveScreenshot(*sheet, "jit_sheet_new_request");

    sheet->reasonField().setFocus();
    sheet->reasonField().setText(QStringLiteral("Install the printer driver"));
    Q_EMIT sheet->reasonField().textEdited(sheet->reasonField().text());
    sheet->durationOutlet().setCurrentIndex(2);
    Q_EMIT sheet->durationOutlet().activated(2);
    ASSERT_TRUE(sheet->requestAccessButton().isEnabled());
    aliceIsAdmin_ = true;
    sheet->requestAccessButton().click();
    EXPECT_EQ(sheet->warningMsgField().text(), "User alice is already Admin.");
    testing::saveScreenshot(*sheet, "jit_sheet_warning");
    aliceIsAdmin_ = false;
    sheet->requestAccessButton().click();
    EXPECT_EQ(sent_, std::vector<std::string>{"60 Install the printer driver"});

    center_.post(jit::kErrorInCreatingJITRequest);
    QMessageBox* alert = nullptr;
    ASSERT_TRUE(testing::processEventsUntil([&] {
        alert = sheet->findChild<QMessageBox*>("JITRequestFailedAlert");
        return alert != nullptr && alert->isVisible();
    }));
    EXPECT_EQ(alert->text(), "JIT Request Failed");
    EXPECT_EQ(alert->informativeText(), "Something Went Wromg. Please try again later.");
    testing::saveScreenshot(*alert, "jit_request_failed_alert");
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(alert, &enter);
    ASSERT_TRUE(testing::processEventsUntil([&] { return openSheet() == nullptr; }));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Ok pressed true"));

    tab.tableView().selectRow(0);
    tab.requestExtensionBtn().click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return openSheet() != nullptr; }));
    sheet = openSheet();
    EXPECT_EQ(sheet->model().mode, Sheet::Mode::extensionRequest);
    EXPECT_EQ(sheet->requestAccessButton().text(), "Request Extension");
    testing::saveScreenshot(*sheet, "jit_sheet_extension");
    center_.post(jit::kDismissCreateJITRequestController);
    ASSERT_TRUE(testing::processEventsUntil([&] { return openSheet() == nullptr; }));
}

}  // namespace
}  // namespace corvane
