#pragma once

#include <QTableWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jit_admin/qt/QtJITAdminTab.h"
#include "Corvane_Agent/jit_admin/qt/QtJITRequestSheet.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/support/qt/QtTestSupport.h"

// The just-in-time tab's widgets over a page whose model reads the test's database, and whose
// request sheets record what they would send.
namespace corvane::testing {

// 14:05:09 UTC on 5 March 2024.
inline const Clock::TimePoint kShownInstant{std::chrono::seconds(1709647509)};

// A "now" the test moves.
class MovableNow : public jit::NetworkClock {
  public:
    Clock::TimePoint getCurrentDate() const override { return now; }
    Clock::TimePoint now = kShownInstant;
};

class JITAdminTabWidgetTest : public CoreDataTest {
  protected:
    JITAdminTabWidgetTest() {
        page_ =
            std::make_shared<jit::JITAdminPage>([this](jit::CreateJITRequestController::Mode mode,
                                                       const std::optional<JJITRequestModel>& job) {
                auto sheet = jit::CreateJITRequestController::make(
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
    ui::qt::QtJITAdminTab& show(int rows) {
        host_ = std::make_unique<QWidget>();
        host_->setWindowTitle(QStringLiteral("Corvane Agent"));
        auto* layout = new QVBoxLayout(host_.get());
        tab_ = new ui::qt::QtJITAdminTab(page_);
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
    ui::qt::QtJITRequestSheet* openSheet() const {
        const auto sheets = host_->findChildren<ui::qt::QtJITRequestSheet*>();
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
    std::shared_ptr<jit::JITAdminPage> page_;
    std::unique_ptr<QWidget> host_;
    ui::qt::QtJITAdminTab* tab_ = nullptr;
};

}  // namespace corvane::testing
