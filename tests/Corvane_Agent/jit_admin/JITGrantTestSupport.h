#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/ui/UserNotifications.h"
#include "tests/Corvane_Agent/core/CoreDataTestSupport.h"
#include "tests/Corvane_Agent/jit_admin/FakeAdminRights.h"
#include "tests/Corvane_Agent/jit_admin/JITWindowTestSupport.h"
#include "tests/support/Eventually.h"
#include "tests/support/LockedList.h"
#include "tests/support/MainLoop.h"

namespace corvane::jit::testing {

using corvane::testing::eventually;

// The acknowledgements a service sent, in order. Thread-safe.
class RecordingJobAcks : public StaticJobAcknowledger {
  public:
    struct Ack {
        std::string rowId;
        std::string jobId;
        bool success = false;
        std::optional<std::string> message;
        Parameters parameters;
        bool operator==(const Ack&) const = default;
    };
    void scheduleJobAckToDeviceService(const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& ackMsg,
                                       const Parameters& parameters) override {
        acks_.push({rowId, jobId, success, ackMsg, parameters});
    }
    void sendCompeteAckToDeviceService(const std::string&, const std::string&, bool,
                                       const std::optional<std::string>&,
                                       const Parameters&) override {
        ADD_FAILURE() << "JIT jobs are acknowledged through the queue";
    }
    void removeJobRow(const std::string&, const std::string&) override {}
    void hasJobRow(const std::string&, const std::string&,
                   std::function<void(bool)> completion) override {
        completion(true);
    }
    std::vector<Ack> acks() const { return acks_.all(); }

  private:
    corvane::testing::LockedList<Ack> acks_;
};

// A service over a real store, fake accounts ("alice" and "bob" exist, "root" is the only
// administrator), recorded notices, windows and acknowledgements, all timed by the manual clock.
class JITGrantTest : public corvane::testing::CoreDataTest {
  protected:
    using Seconds = std::chrono::seconds;

    JITGrantTest() { installWindowEnvironment(windows_.environment()); }
    ~JITGrantTest() override {
        settle();
        // The alerts shown close on their own, so none is left for the next test of the process.
        windows_.advance(std::chrono::seconds(11));
        windows_.advance(std::chrono::seconds(1));
        // A timer's work running on a worker may hold the service a moment longer; it hands the
        // service's end to the service's own queue, where the service's observers leave
        // `center_`, which goes with this fixture. The main queue is pumped meanwhile for the
        // windows.
        const std::weak_ptr<JITService> last = service_;
        service_.reset();
        EXPECT_TRUE(corvane::testing::pumpMainUntil([&] { return last.expired(); }));
        corvane::testing::pumpMainUntilIdle();
    }

    // A stored request of `users` for `minutes`, ending `left` from now.
    JJITRequestModel request(const std::string& jitId, const std::string& users,
                             std::int32_t minutes, Clock::Duration left,
                             const std::string& status = "ACTIVE") {
        JJITRequestModel record;
        record.jitId = jitId;
        record.userName = users;
        record.durationInMinutes = minutes;
        record.endTime = clock_.now() + left;
        record.status = status;
        record.reason = "m";
        std::promise<void> stored;
        store_->addJITRequestInDB(record, [&](bool, auto) { stored.set_value(); });
        stored.get_future().wait();
        return record;
    }

    // Grants and waits for the outcome and for what the main loop then shows.
    std::pair<bool, std::optional<std::string>> grant(const JJITRequestModel& record,
                                                      bool restart = false,
                                                      const std::string& reqType = "approve") {
        auto outcome =
            std::make_shared<std::promise<std::pair<bool, std::optional<std::string>>>>();
        auto future = outcome->get_future();
        service_->startJIT(record, restart, reqType,
                           [outcome](bool success, std::optional<std::string> message) {
                               outcome->set_value({success, message});
                           });
        EXPECT_TRUE(corvane::testing::pumpMainUntil(
            [&] { return future.wait_for(Seconds(0)) == std::future_status::ready; }));
        settle();
        return future.get();
    }

    // Lets the store's queue, the service's queues and the main loop finish what was started.
    void settle() {
        for (int round = 0; round < 4; ++round) {
            run([](store::Context&) {});
            service_->automaticDowngradeTimerCount();
            service_->queue().sync([] {});
            corvane::testing::pumpMainUntilIdle();
        }
    }
    // Advances the service's clock and lets what fell due finish.
    void advance(Clock::Duration by) {
        clock_.advance(by);
        settle();
    }

    std::optional<JITJobTable> row(const std::string& jitId) {
        auto rows = fetch<JITJobTable>(JITJobTable::byJitId(jitId));
        return rows.empty() ? std::nullopt : std::optional(rows.front());
    }
    std::vector<ui::NotificationRequest> notices() const { return userNotes_->added(); }
    std::vector<std::shared_ptr<ui::RecordedFloatingWindow>> open(ui::FloatingWindowKind kind) {
        std::vector<std::shared_ptr<ui::RecordedFloatingWindow>> found;
        for (const auto& window : windows_.windows->openWindows()) {
            if (window->kind() == kind) {
                found.push_back(window);
            }
        }
        return found;
    }
    std::size_t linesWith(const std::string& fragment) const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message.find(fragment) != std::string::npos ? 1 : 0;
        }
        return count;
    }

    WindowTestBed windows_;
    NotificationCenter center_;
    std::shared_ptr<ClockWallTime> networkClock_ = std::make_shared<ClockWallTime>(clock_);
    std::shared_ptr<corvane::testing::FakeAdminRights> accounts_ =
        std::make_shared<corvane::testing::FakeAdminRights>(
            std::set<std::string>{"alice", "bob", "root"}, std::vector<std::string>{"root"});
    std::shared_ptr<ui::RecordingNotificationCenter> userNotes_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<RecordingJobAcks> acks_ = std::make_shared<RecordingJobAcks>();
    UserDefaults preferences_{"com.brimlow.jit.tests", root_.dataFolder() / "prefs.plist",
                              root_.dataFolder() / "managed.plist"};
    std::shared_ptr<JITDBHelper> store_ = std::make_shared<JITDBHelper>(
        JITDBHelper::Services{helper(), center_, DispatchQueue::main(), *networkClock_});
    std::shared_ptr<JITService> service_ =
        JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                          &DispatchQueue::main(), acks_, &preferences_});
};

}  // namespace corvane::jit::testing
