#include "Corvane_Agent/shell/qt/QtJITAdminTab.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>
#include <string>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "Corvane_Agent/shell/qt/QtJITRequestSheet.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using shell::JITAdminPage;
using shell::qt::QtJITAdminTab;
using shell::qt::QtJITRequestSheet;
using Sheet = jit::CreateJITRequestController;

// 14:05:09 UTC on 5 March 2024.
const Clock::TimePoint kShownInstant{std::chrono::seconds(1709647509)};

// A "now" the test moves.
class MovableNow : public jit::NetworkClock {
  public:
    Clock::TimePoint getCurrentDate() const override { return now; }
    Clock::TimePoint now = kShownInstant;
};

class JITAdminTabWidgetTest : public testing::CoreDataTest {
  protected:
    JITAdminTabWidgetTest() {
        page_ = std::make_shared<JITAdminPage>(
            [this](Sheet::Mode mode, const std::optional<JJITRequestModel>& job) {
                auto sheet = Sheet::make(
                    {center_, DispatchQueue::main(), [] { return 1; },
                     [this](const std::string&) { return aliceIsAdmin_; },
                     [this](std::int32_t minutes, const std::string&, const std::string& reason,
                            const std::optional<JJITRequestModel>&) {
                         sent_.push_back(std::to_string(minutes) + " " + reason);
                     },
                     "alice"});
                sheet->mode = mode;
                sheet->selectedJob = job;
                return sheet;
            });
        page_->setModel(jit::CorvaneJITAdminController::make(
            {preferences_, center_, DispatchQueue::main(), clock_, now_, helper(),
             [this](std::function<void(std::size_t)> completion) {
                 helper().performBackgroundTask(
                     [this](store::Context& context) {
                         deviceRows_ =
                             fetchEntities<JITJobTable>(JITJobTable::deviceRequests(), std::nullopt,
                                                        std::nullopt, std::nullopt, context)
                                 ->size();
                     },
                     [this, completion](bool) { completion(deviceRows_); });
             },
             *page_, "UTC"}));
        enable(PlistValue(std::string("TRUE")));
    }
    ~JITAdminTabWidgetTest() override {
        host_.reset();
        testing::processEventsUntil([] { return MainRunLoop::runPending() == 0; });
    }

    void enable(PlistValue value) {
        EXPECT_TRUE(writePlistFile(
            managed_,
            PlistValue(PlistDictionary{
                {"com.apple.configuration.managed",
                 PlistValue(PlistDictionary{
                     {"VORNConfig", PlistValue(PlistDictionary{{"EnableMACJIT", value}})}})}})));
    }
    JITJobTable row(const std::string& id, const std::string& status, Clock::Duration ago,
                    std::optional<Clock::Duration> left = std::nullopt) {
        JITJobTable stored;
        stored.jitId = id;
        stored.status = status;
        stored.userName = "alice";
        stored.reasonFromDevice = "Printer driver update";
        stored.durationInMinutes = 60;
        stored.isADeviceRequest = true;
        stored.requestedDateTime = now_.now - ago;
        if (status != "PENDING") {
            stored.approvedDateTime = now_.now - ago + std::chrono::minutes(2);
        }
        if (left) {
            stored.endTime = now_.now + *left;
        }
        return stored;
    }
    // The tab in a shown window, its rows loaded.
    QtJITAdminTab& show(int rows) {
        host_ = std::make_unique<QWidget>();
        host_->setWindowTitle(QStringLiteral("Corvane Agent"));
        auto* layout = new QVBoxLayout(host_.get());
        tab_ = new QtJITAdminTab(page_);
        layout->addWidget(tab_);
        host_->resize(760, 420);
        host_->show();
        EXPECT_TRUE(testing::processEventsUntil([&] {
            return tab_->tableView().rowCount() == rows &&
                   tab_->model().jobs().size() == static_cast<std::size_t>(rows);
        }));
        return *tab_;
    }
    QString cell(int row, int column) const {
        const auto* item = tab_->tableView().item(row, column);
        return item ? item->text() : QString();
    }
    QtJITRequestSheet* openSheet() const {
        const auto sheets = host_->findChildren<QtJITRequestSheet*>();
        for (auto* sheet : sheets) {
            if (sheet->isVisible()) {
                return sheet;
            }
        }
        return nullptr;
    }

    NotificationCenter center_;
    MovableNow now_;
    std::filesystem::path managed_ = root_.dataFolder() / "managed.plist";
    UserDefaults preferences_{"com.brimlow.jit.qt", root_.dataFolder() / "prefs.plist", managed_};
    std::size_t deviceRows_ = 0;
    bool aliceIsAdmin_ = false;
    std::vector<std::string> sent_;
    std::shared_ptr<JITAdminPage> page_;
    std::unique_ptr<QWidget> host_;
    QtJITAdminTab* tab_ = nullptr;
};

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

TEST_F(JITAdminTabWidgetTest, MainWindowShowsTheTabFromTheFactory) {
    shell::qt::QtMainWindow window(
        {[this](std::string_view identifier) -> std::shared_ptr<TabPage> {
             if (identifier == main_tab::kJITPage) {
                 return page_;
             }
             return placeholderPages()(identifier);
         },
         preferences_, DispatchQueue::main()});
    window.setAttribute(Qt::WA_DeleteOnClose, false);
    window.show();
    window.tabBar().setCurrentIndex(3);
    ASSERT_TRUE(testing::processEventsUntil([&] {
        return window.tabBar().tabText(window.tabBar().currentIndex()) == "Corvane JIT Admin" &&
               window.pages().currentWidget() != nullptr &&
               qobject_cast<QtJITAdminTab*>(window.pages().currentWidget()) != nullptr;
    }));
    EXPECT_EQ(window.pages().currentWidget()->objectName(), "CorvaneJITAdminController");
    testing::saveScreenshot(window, "main_window_jit_admin_tab");
    window.close();
}

}  // namespace
}  // namespace corvane
