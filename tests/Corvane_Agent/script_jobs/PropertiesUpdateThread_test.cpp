#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Corvane_Agent/server/Reachability.h"
#include "platform/reachability/NetworkReachability.h"
#include "tests/Corvane_Agent/script_jobs/CustomPropertyTestSupport.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::CustomPropertyBed;

// 10:00:00 of some day, on the manual clock.
const Clock::TimePoint kRunnerTen = Clock::TimePoint(std::chrono::hours(24 * 20000 + 10));

class PropertiesUpdateThreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        log_ = testing::RecordingLogWriter::install();
        bed_.helper.clock.setNow(kRunnerTen + 5s);
        runner_ = PropertiesUpdateThread::create(bed_.services());
    }
    void TearDown() override {
        runner_->stopScriptRunner();
        // Script runs still in flight hold the runner: it must go before the bed does.
        const std::weak_ptr<PropertiesUpdateThread> runner = runner_;
        runner_.reset();
        EXPECT_TRUE(testing::pumpMainUntil([&] { return bed_.runnerGone(runner); }, 60s));
        log_->uninstall();
    }

    std::size_t logged(const std::string& fragment) const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.message.find(fragment) != std::string::npos;
            }));
    }
    // Pumps the main queue until `count` passes have rescheduled (or found nothing to schedule).
    bool passesEnded(std::size_t count) {
        return testing::pumpMainUntil(
            [&] {
                return logged("=====> Rescheduling scptRunner after") +
                           logged("asyncTimer is nil") >=
                       count;
            },
            60s);
    }
    // A shell line that waits (boundedly) for `file` to appear.
    std::string waitFor(const std::string& name) const {
        const auto file = bed_.helper.root.path() / name;
        return "i=0; while [ ! -f '" + file.string() + "' ] && [ $i -lt 400 ]; do sleep 0.05; " +
               "i=$((i+1)); done; ";
    }
    std::string touch(const std::string& name) const {
        return "touch '" + (bed_.helper.root.path() / name).string() + "'; ";
    }

    CustomPropertyBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> log_;
    std::shared_ptr<PropertiesUpdateThread> runner_;
};

TEST_F(PropertiesUpdateThreadTest, DuePropertiesRunTogetherAndTheNextPassIsSetForTheEarliest) {
    // Each of the first two waits for a file the other one writes: run one after the other,
    // both would print "alone".
    bed_.insert(
        CustomPropertyBed::scripted(
            "a", touch("fa") + waitFor("fb") + "[ $i -lt 400 ] && echo A || echo alone", 60),
        kRunnerTen);
    bed_.insert(
        CustomPropertyBed::scripted(
            "b", touch("fb") + waitFor("fa") + "[ $i -lt 400 ] && echo B || echo alone", 30),
        kRunnerTen);
    bed_.insert(CustomPropertyBed::scripted("c", "echo C", 60), kRunnerTen + 1h);

    runner_->startScriptRunner();
    ASSERT_TRUE(passesEnded(1));
    ASSERT_TRUE(bed_.server.waitForRequests(testing::FakeManagementServer::kDeviceServicesPath, 1));
    auto uploads = bed_.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    std::sort(uploads[0].begin(), uploads[0].end());
    EXPECT_EQ(uploads[0],
              (std::vector<std::pair<std::string, std::string>>{{"a", "A"}, {"b", "B"}}));
    EXPECT_EQ(bed_.row("a")->nextTimeToExecute, kRunnerTen + 5s + 60min);
    EXPECT_EQ(bed_.row("b")->nextTimeToExecute, kRunnerTen + 5s + 30min);
    EXPECT_EQ(bed_.row("c")->value, "old");
    // The earliest of all three: b, 30 minutes on; not an immediate second pass.
    EXPECT_EQ(logged("Rescheduling scptRunner after 1800.000000 s"), 1u);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(logged("scptRunner got called"), 1u);

    bed_.helper.clock.advance(30min);
    ASSERT_TRUE(passesEnded(2));
    EXPECT_EQ(logged("scptRunner got called"), 2u);
    EXPECT_EQ(bed_.row("b")->nextTimeToExecute, kRunnerTen + 5s + 60min);
}

TEST_F(PropertiesUpdateThreadTest, OverdueUnchangedAndFailingPropertiesEachRunOnceAndMoveOn) {
    bed_.insert(CustomPropertyBed::scripted("same", "echo same", 10, "same"), kRunnerTen - 30min);
    bed_.insert(CustomPropertyBed::scripted("flaky",
                                            "if [ -f '" + (bed_.helper.root.path() / "m").string() +
                                                "' ]; then echo old; else " + touch("m") +
                                                "echo 'x: command not found'; fi",
                                            10, "old"),
                kRunnerTen);

    runner_->startScriptRunner();
    ASSERT_TRUE(passesEnded(1));
    EXPECT_EQ(logged("scptRunner got called"), 1u);
    EXPECT_EQ(bed_.row("same")->nextTimeToExecute, kRunnerTen + 5s + 10min);
    EXPECT_EQ(logged("Value unchanged for key: same"), 1u);
    EXPECT_EQ(bed_.row("flaky")->value, "N/A");
    EXPECT_EQ(bed_.row("flaky")->nextTimeToExecute, kRunnerTen + 5s + 10min);
    EXPECT_TRUE(bed_.uploads().empty());

    // The old value printed again now differs from "N/A" and is sent.
    bed_.helper.clock.advance(10min);
    ASSERT_TRUE(passesEnded(2));
    ASSERT_TRUE(bed_.server.waitForRequests(testing::FakeManagementServer::kDeviceServicesPath, 1));
    EXPECT_EQ(bed_.uploads(),
              (std::vector<std::vector<std::pair<std::string, std::string>>>{{{"flaky", "old"}}}));
    EXPECT_EQ(bed_.row("flaky")->value, "old");
}

TEST_F(PropertiesUpdateThreadTest, WithoutRunnablePropertiesAStartRunsOneEmptyPass) {
    auto noScript = CustomPropertyBed::scripted("off", "echo 1", 10);
    noScript.retrieveValueFromScript = false;
    bed_.insert(noScript, kRunnerTen);
    auto noType = CustomPropertyBed::scripted("notype", "echo 1", 10);
    noType.dataType.reset();
    bed_.insert(noType, kRunnerTen);
    auto noValue = CustomPropertyBed::scripted("novalue", "echo 1", 10);
    noValue.value.reset();
    bed_.insert(noValue, kRunnerTen);
    bed_.insert(CustomPropertyBed::scripted("nodue", "echo 1", 0), std::nullopt);

    runner_->startScriptRunner();
    ASSERT_TRUE(passesEnded(1));
    EXPECT_EQ(logged("asyncTimer is nil"), 1u);
    runner_->startScriptRunner();
    testing::pumpMainUntilIdle();
    EXPECT_EQ(logged("scptRunner got called"), 1u);

    runner_->stopScriptRunner();
    runner_->startScriptRunner();
    ASSERT_TRUE(passesEnded(2));
    EXPECT_EQ(logged("scptRunner got called"), 2u);
    bed_.helper.clock.advance(24h);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(logged("scptRunner got called"), 2u);
    EXPECT_TRUE(bed_.uploads().empty());
    EXPECT_EQ(bed_.row("off")->value, "old");
}

TEST_F(PropertiesUpdateThreadTest, ReachabilityStopsAndStartsTheRunnerUnlessTheGuardIsSet) {
    bed_.notifications.post(Reachability::kChangedNotification);
    EXPECT_FALSE(runner_->isRunning()) << "a notification without its monitor is ignored";

    auto target = std::make_shared<reachability::ManualTarget>(0);
    auto monitor = Reachability::make(
        nullptr,
        [target]() -> Result<std::shared_ptr<reachability::Target>> {
            return std::shared_ptr<reachability::Target>(target);
        },
        bed_.notifications);
    ASSERT_TRUE(monitor.ok());
    ASSERT_FALSE((*monitor)->startMonitoring());
    EXPECT_FALSE(runner_->isRunning());

    // The network returns: a pass at once. Its script holds the pass, so the guard stays set.
    bed_.insert(CustomPropertyBed::scripted("held", waitFor("go") + "echo held", 10), kRunnerTen);
    target->report(reachability::kReachable);
    ASSERT_TRUE(testing::waitUntil([&] { return logged("scptRunner got called") == 1; }));
    EXPECT_TRUE(runner_->isRunning());
    const auto noticesBefore = logged("Reachability changed");
    target->report(0);
    // The notice comes from the monitor's queue; it must meet the guard still set.
    ASSERT_TRUE(testing::waitUntil([&] { return logged("Reachability changed") > noticesBefore; }));
    EXPECT_TRUE(runner_->isRunning()) << "ignored while the guard is set";

    std::ofstream(bed_.helper.root.path() / "go").close();
    ASSERT_TRUE(passesEnded(1));
    // The pass has ended and cleared the guard: a lost network now stops the runner, and its
    // return starts a pass at once.
    target->report(reachability::kConnectionRequired);
    ASSERT_TRUE(testing::waitUntil([&] { return !runner_->isRunning(); }));
    target->report(reachability::kReachable);
    ASSERT_TRUE(testing::waitUntil([&] { return runner_->isRunning(); }));
    EXPECT_TRUE(testing::waitUntil([&] { return logged("scptRunner got called") == 2; }));
    (*monitor)->stopMonitoring();
}

}  // namespace
}  // namespace corvane
