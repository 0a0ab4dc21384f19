#include "Corvane_Agent/core/SleepManager.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

// The desktop's screen saver as the backend sees it, with switches for its failures.
class FakeInhibitor : public power::DisplaySleepInhibitor {
  public:
    Result<power::InhibitCookie> inhibit(const std::string& reason) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("inhibit(" + reason + ")");
        if (!available_) {
            return Error{"org.freedesktop.DBus.Error.ServiceUnknown", 2, "no screen saver"};
        }
        return nextCookie_++;
    }
    std::optional<Error> release(power::InhibitCookie cookie) override {
        std::lock_guard lock(mutex_);
        calls_.push_back("release(" + std::to_string(cookie) + ")");
        if (failReleases_ > 0) {
            --failReleases_;
            return Error{"org.freedesktop.DBus.Error.Failed", 1, "refused"};
        }
        return std::nullopt;
    }

    void setAvailable(bool available) {
        std::lock_guard lock(mutex_);
        available_ = available;
    }
    void failNextReleases(int count) {
        std::lock_guard lock(mutex_);
        failReleases_ = count;
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

  private:
    mutable std::mutex mutex_;
    bool available_ = true;                // guarded by mutex_
    int failReleases_ = 0;                 // guarded by mutex_
    power::InhibitCookie nextCookie_ = 7;  // guarded by mutex_
    std::vector<std::string> calls_;       // guarded by mutex_
};

class SleepManagerTest : public ::testing::Test {
  protected:
    ~SleepManagerTest() override { log_->uninstall(); }

    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::shared_ptr<FakeInhibitor> inhibitor_ = std::make_shared<FakeInhibitor>();
    SleepManager manager_{inhibitor_};
};

TEST_F(SleepManagerTest, HoldIsTakenWithReasonAndReleasedByItsCookie) {
    manager_.preventSleep();
    EXPECT_TRUE(manager_.isSleepPreventionActiveState());
    EXPECT_EQ(manager_.assertionID(), 7u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sleep prevented successfully"));

    manager_.allowSleep();
    EXPECT_FALSE(manager_.isSleepPreventionActiveState());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Sleep allowed successfully"));
    EXPECT_EQ(inhibitor_->calls(),
              (std::vector<std::string>{"inhibit(Preventing sleep during active session)",
                                        "release(7)"}));
}

TEST_F(SleepManagerTest, AllowWithoutHoldCallsAndLogsNothing) {
    manager_.allowSleep();
    EXPECT_TRUE(inhibitor_->calls().empty());
    EXPECT_TRUE(log_->entries().empty());
}

TEST_F(SleepManagerTest, FailedReleaseKeepsTheHoldForTheNextTry) {
    manager_.preventSleep();
    inhibitor_->failNextReleases(1);
    manager_.allowSleep();
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to allow sleep"));
    EXPECT_TRUE(manager_.isSleepPreventionActiveState());

    manager_.allowSleep();
    EXPECT_FALSE(manager_.isSleepPreventionActiveState());
    EXPECT_EQ(inhibitor_->calls(),
              (std::vector<std::string>{"inhibit(Preventing sleep during active session)",
                                        "release(7)", "release(7)"}));
}

TEST_F(SleepManagerTest, WithoutAWayToHoldTheStateStaysOff) {
    inhibitor_->setAvailable(false);
    SleepManager noBackend;
    for (SleepManager* manager : {&manager_, &noBackend}) {
        manager->preventSleep();
        EXPECT_FALSE(manager->isSleepPreventionActiveState());
        manager->allowSleep();
    }
    EXPECT_EQ(log_->entries().size(), 2u);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to prevent sleep"));
    EXPECT_EQ(inhibitor_->calls(),
              std::vector<std::string>{"inhibit(Preventing sleep during active session)"});
}

TEST_F(SleepManagerTest, ConcurrentReleasesEndTheHoldOnce) {
    manager_.preventSleep();
    std::vector<std::thread> callers;
    for (int i = 0; i < 4; ++i) {
        callers.emplace_back([this] { manager_.allowSleep(); });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    EXPECT_EQ(inhibitor_->calls().size(), 2u) << "one inhibit, one release";
    EXPECT_FALSE(manager_.isSleepPreventionActiveState());
}

}  // namespace
}  // namespace corvane
