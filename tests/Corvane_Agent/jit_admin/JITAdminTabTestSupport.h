#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jit_admin/CorvaneJITAdminController.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/jit_admin/JITRequestTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane::jit::testing {

// The sheets the tab opened.
class RecordingJITAdminPresenter : public JITAdminPresenter {
  public:
    struct Opened {
        CreateJITRequestController::Mode mode;
        std::optional<std::string> jitId;
    };
    void presentRequestSheet(CreateJITRequestController::Mode mode,
                             const std::optional<JJITRequestModel>& job) override {
        opened.push_back({mode, job ? job->jitId : std::nullopt});
    }
    std::vector<Opened> opened;
};

// A tab over a real store, its own preferences and managed file, the manual clock for the timer
// and a settable network-corrected "now"; dates in UTC.
class JITAdminTabTest : public corvane::testing::CoreDataTest {
  protected:
    ~JITAdminTabTest() override {
        tab_.reset();
        corvane::testing::pumpMainUntilIdle();
    }

    // A stored row; `ago` back from now.
    JITJobTable row(const std::string& jitId, const std::string& status, Clock::Duration ago,
                    std::optional<Clock::Duration> left = std::nullopt, bool device = true) {
        JITJobTable stored;
        stored.jitId = jitId;
        stored.status = status;
        stored.requestedDateTime = now_->getCurrentDate() - ago;
        stored.durationInMinutes = 45;
        stored.isADeviceRequest = device;
        stored.userName = "alice";
        if (left) {
            stored.endTime = now_->getCurrentDate() + *left;
        }
        return stored;
    }
    void store(std::vector<JITJobTable> rows) { ASSERT_TRUE(insert(std::move(rows))); }

    std::shared_ptr<CorvaneJITAdminController> makeTab() {
        tab_ = CorvaneJITAdminController::make(
            {preferences_, center_, DispatchQueue::main(), clock_, *now_, helper(),
             [this](std::function<void(std::size_t)> completion) {
                 helper().performBackgroundTask(
                     [this](store::Context& context) {
                         count_ =
                             fetchEntities<JITJobTable>(JITJobTable::deviceRequests(), std::nullopt,
                                                        std::nullopt, std::nullopt, context)
                                 ->size();
                     },
                     [this, completion](bool) { completion(count_); });
             },
             presenter_, "UTC"});
        tab_->setChangeObserver([this](const std::string& name) { changes_.push_back(name); });
        return tab_;
    }
    // Loads the tab as the window shows it and waits for the rows and the timer's start.
    std::shared_ptr<CorvaneJITAdminController> showTab() {
        if (!tab_) {
            makeTab();
            tab_->viewDidLoad();
        }
        loads_ = countRowsChanges();
        tab_->viewWillAppear();
        awaitLoad();
        return tab_;
    }
    void awaitLoad() {
        EXPECT_TRUE(corvane::testing::pumpMainUntil([&] { return countRowsChanges() > loads_; }));
        loads_ = countRowsChanges();
        clock_.advance(std::chrono::milliseconds(100));
        corvane::testing::pumpMainUntilIdle();
    }
    std::size_t countRowsChanges() const {
        return static_cast<std::size_t>(
            std::count(changes_.begin(), changes_.end(), CorvaneJITAdminController::kRows));
    }
    void clearChanges() {
        changes_.clear();
        loads_ = 0;
    }
    // One second on both clocks.
    void tick() {
        now_->set(now_->getCurrentDate() + std::chrono::seconds(1));
        clock_.advance(std::chrono::seconds(1));
        corvane::testing::pumpMainUntilIdle();
    }
    void writeManaged(const PlistDictionary& vornConfig) {
        EXPECT_TRUE(writePlistFile(
            managed_, PlistValue(PlistDictionary{
                          {"com.apple.configuration.managed",
                           PlistValue(PlistDictionary{{"VORNConfig", PlistValue(vornConfig)}})}})));
    }
    std::vector<std::string> statuses() const {
        std::vector<std::string> shown;
        for (std::size_t row = 0; row < tab_->jobs().size(); ++row) {
            shown.push_back(tab_->cellText(row, kStatusColumn));
        }
        return shown;
    }

    NotificationCenter center_;
    std::shared_ptr<SettableNetworkClock> now_ =
        std::make_shared<SettableNetworkClock>(kRequestInstant);
    std::filesystem::path managed_ = root_.dataFolder() / "managed.plist";
    UserDefaults preferences_{"com.brimlow.jit.tab", root_.dataFolder() / "prefs.plist", managed_};
    RecordingJITAdminPresenter presenter_;
    std::size_t count_ = 0;
    std::vector<std::string> changes_;
    std::size_t loads_ = 0;
    std::shared_ptr<CorvaneJITAdminController> tab_;
};

}  // namespace corvane::jit::testing
