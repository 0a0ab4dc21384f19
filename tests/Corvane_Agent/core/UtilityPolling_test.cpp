#include <gtest/gtest.h>
#include <pthread.h>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Records each body with the name of the thread that ran it (a queue's worker carries the
// queue's label) and the virtual time.
class FakeLongPoll : public LongPollSwitch {
  public:
    explicit FakeLongPoll(Clock& clock) : clock_(clock) {}

    DispatchQueue& longpollQueue() override { return *longpoll_; }
    DispatchQueue& backgroundQueue() override { return *background_; }
    void startLongPoll() override { record("start"); }
    void stopLongPoll() override { record("stop"); }
    void startLongPollTimer() override { record("start-timer"); }
    void stopLongPollTimer() override { record("stop-timer"); }

    struct Step {
        std::string body;
        std::string thread;
        Clock::TimePoint at;
        bool operator==(const Step&) const = default;
    };
    testing::Collector<Step> steps;

  private:
    void record(std::string body) {
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        steps.completion()(Step{std::move(body), name, clock_.now()});
    }

    Clock& clock_;
    const std::shared_ptr<DispatchQueue> longpoll_ = DispatchQueue::serial("test.longpoll");
    const std::shared_ptr<DispatchQueue> background_ = DispatchQueue::serial("test.background");
};

class PollingTest : public testing::SettingsTest {
  protected:
    PollingTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.longPoll = longPoll_;
        utility_.setNeighbours(services);
    }

    std::vector<FakeLongPoll::Step> applyChoice() {
        const std::size_t before = longPoll_->steps.values().size();
        const auto due = clock_.now() + 2s;
        utility_.startPollingAfterDelay();
        clock_.advance(1999ms);
        EXPECT_EQ(longPoll_->steps.values().size(), before) << "nothing before two seconds";
        clock_.advance(1ms);
        EXPECT_TRUE(longPoll_->steps.waitFor(before + 2));
        auto steps = longPoll_->steps.values();
        steps.erase(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(before));
        for (const auto& step : steps) {
            EXPECT_EQ(step.at, due);
        }
        return steps;
    }
    static std::vector<std::pair<std::string, std::string>> bodies(
        const std::vector<FakeLongPoll::Step>& steps) {
        std::vector<std::pair<std::string, std::string>> result;
        for (const auto& step : steps) {
            result.emplace_back(step.body, step.thread);
        }
        return result;
    }

    ManualClock clock_;
    std::shared_ptr<FakeLongPoll> longPoll_ = std::make_shared<FakeLongPoll>(clock_);
    Utility utility_;
};

TEST_F(PollingTest, WithoutSettingLongPollAndItsTimerStart) {
    EXPECT_EQ(Utility::getPollingMechanism(), "LongPoll");
    EXPECT_EQ(bodies(applyChoice()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"start", "test.longpoll"}, {"start-timer", "test.background"}}));
}

TEST_F(PollingTest, PushOnlyStopsBothAndOtherSpellingsPoll) {
    preferences().set("RemoteSupportPollingMechanism", PlistValue("APNs"));
    EXPECT_EQ(Utility::getPollingMechanism(), "APNs");
    EXPECT_EQ(bodies(applyChoice()),
              (std::vector<std::pair<std::string, std::string>>{
                  {"stop", "test.longpoll"}, {"stop-timer", "test.background"}}));

    preferences().set("RemoteSupportPollingMechanism", PlistValue("apns"));
    EXPECT_EQ(Utility::getPollingMechanism(), "LongPoll");
    EXPECT_EQ(bodies(applyChoice()).front().first, "start");
}

TEST_F(PollingTest, SavedMechanismIsStoredAndMirroredEnciphered) {
    installBundle();
    Utility::saveRemoteSupportPollingMechanism("APNs");
    EXPECT_EQ(preferences().string("RemoteSupportPollingMechanism"), "APNs");
    const auto mirror = readWorking();
    ASSERT_TRUE(mirror.has_value());
    ASSERT_TRUE(mirror->contains("RemoteSupportPollingMechanism"));
    EXPECT_NE(mirror->at("RemoteSupportPollingMechanism"), PlistValue("APNs"));
    EXPECT_EQ(deciphered(mirror->at("RemoteSupportPollingMechanism")), "APNs");
    EXPECT_EQ(Utility::getPollingMechanism(), "APNs");
}

}  // namespace
}  // namespace corvane
