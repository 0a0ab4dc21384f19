#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/DeviceEventsHandler.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct DeviceEventAck {
    std::string rowId;
    std::string jobId;
    bool success = false;
    std::optional<std::string> message;
};

// The acknowledgement queue as the handler sees it: records, and accepts unless told otherwise.
class DeviceEventAcks {
  public:
    DeviceEventsServices::AckScheduler scheduler() {
        return
            [this](const std::string& rowId, const std::string& jobId, bool success,
                   const std::optional<std::string>& message, std::function<void(bool)> accepted) {
                {
                    std::lock_guard lock(mutex_);
                    acks_.push_back({rowId, jobId, success, message});
                }
                if (accepted) {
                    accepted(accept.load());
                }
            };
    }
    std::vector<DeviceEventAck> all() const {
        std::lock_guard lock(mutex_);
        return acks_;
    }
    std::atomic<bool> accept{true};

  private:
    mutable std::mutex mutex_;
    std::vector<DeviceEventAck> acks_;
};

class DeviceEventsTest : public testing::RootStepsTest {
  protected:
    DeviceEventsTest() {
        UtilityNeighbours services = utility_.neighbours();
        services.windows = windows_;
        utility_.setNeighbours(services);
        windows_->openWindow(std::string(kAgentWindowTitle));
        installStub("DeviceEvents.sh");
        handler_ = DeviceEventsHandler::create(
            {&bed_.clock, [this] { return enrolled_.load(); }, acks_.scheduler(), &utility_});
    }
    // Every action's helper call has replied before the helper and its clock go.
    ~DeviceEventsTest() override {
        testing::pumpMainUntil([this] { return actionReplies() >= actions(); },
                               std::chrono::seconds(30));
        testing::pumpMainUntilIdle();
    }
    std::size_t actionReplies() const {
        std::size_t count = 0;
        for (const auto& entry : log_->entries()) {
            count += entry.message.starts_with("Output performDeviceActivity : ") ? 1 : 0;
        }
        return count;
    }

    // Moves the clock to `seconds` after the job arrived and lets the main queue catch up.
    void at(int seconds) {
        testing::pumpMainUntilIdle();
        bed_.clock.setNow(start_ + std::chrono::seconds(seconds));
        testing::pumpMainUntilIdle();
    }
    std::vector<std::string> noticeTexts() const {
        std::vector<std::string> texts;
        for (const auto& alert : windows_->alerts()) {
            texts.push_back(alert.alertTypeValue + "|" + alert.alertMsgValue);
        }
        return texts;
    }
    std::size_t actions() const { return stubCalls("DeviceEvents.sh").size(); }

    std::atomic<int> enrolled_{1};
    DeviceEventAcks acks_;
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(bed_.clock, std::string(kAgentWindowTitle));
    std::shared_ptr<DeviceEventsHandler> handler_;
    const Clock::TimePoint start_ = bed_.clock.now();
};

const char* const kSleepFirst =
    "Sleep Alert|Your IT Admin has initiated sleep mode on your device. This device will enter "
    "sleep mode after 5 mins.";
const char* const kSleepTwoMinutes =
    "Sleep Alert|Your IT Admin has initiated sleep mode on your device. This device will enter "
    "sleep mode after 2 mins.";

TEST_F(DeviceEventsTest, SleepWarnsTwiceThenAcknowledgesAndRuns) {
    handler_->handleEvent("5", "J", "R", "sleep", false);
    at(1);
    EXPECT_EQ(noticeTexts(), (std::vector<std::string>{kSleepFirst}));
    EXPECT_EQ(windows_->alerts().front().counterDown, 10);
    EXPECT_TRUE(windows_->alerts().front().autoDismiss);

    at(179);
    EXPECT_EQ(noticeTexts().size(), 1u);
    at(181);
    EXPECT_EQ(noticeTexts(), (std::vector<std::string>{kSleepFirst, kSleepTwoMinutes}));

    at(299);
    EXPECT_TRUE(acks_.all().empty());
    at(300);
    ASSERT_TRUE(testing::eventually([&] { return actions() == 1; }));
    ASSERT_EQ(acks_.all().size(), 1u);
    EXPECT_TRUE(acks_.all()[0].success);
    EXPECT_EQ(acks_.all()[0].message, std::nullopt);
    EXPECT_EQ(acks_.all()[0].jobId, "J");
    EXPECT_EQ(acks_.all()[0].rowId, "R");
    EXPECT_EQ(stubCalls("DeviceEvents.sh"),
              (std::vector<std::vector<std::string>>{{"-a", "sleep", "-t", "0"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "DeviceEventsHandler deviceEvent recieved success as true for jobId: J"));
}

TEST_F(DeviceEventsTest, DelaysDecideNoticesAndWhenTheActionRuns) {
    struct Case {
        const char* time;
        const char* type;
        std::size_t notices;  // by the action
        int actionAt;         // seconds
    };
    const Case cases[] = {
        {"2", "reboot", 1, 120}, {"0", "shutdown", 0, 0}, {"-3", "shutdown", 0, 0},
        {"+7", "sleep", 2, 420}, {"10", "sleep", 2, 600},
    };
    int jobNumber = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        const std::string job = "J" + std::to_string(++jobNumber);
        const auto acksBefore = acks_.all().size();
        const auto noticesBefore = noticeTexts().size();
        const auto actionsBefore = actions();
        bed_.clock.setNow(start_);
        handler_->handleEvent(c.time, job, "R", c.type, false);
        if (c.actionAt > 0) {
            at(c.actionAt - 1);
            EXPECT_EQ(acks_.all().size(), acksBefore);
        }
        at(c.actionAt);
        ASSERT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
        EXPECT_EQ(noticeTexts().size() - noticesBefore, c.notices);
        EXPECT_EQ(stubCalls("DeviceEvents.sh").back()[1], c.type);
        EXPECT_EQ(acks_.all().back().jobId, job);
        EXPECT_TRUE(acks_.all().back().success);
    }
    EXPECT_EQ(windows_->alerts()[0].alertMsgValue,
              "Your IT Admin has initiated reboot on your device. This device will reboot after 2 "
              "mins.");
    EXPECT_EQ(windows_->alerts()[0].alertTypeValue, "Reboot Alert");
}

TEST_F(DeviceEventsTest, InvalidDelaysFailWithoutNoticeOrAction) {
    for (const char* time : {"", " 5", "5a", "+", "99999999999999999999999", "9223372036854775807",
                             "-9223372036854775808"}) {
        SCOPED_TRACE(time);
        handler_->handleEvent(time, "J", "R", "sleep", false);
        ASSERT_FALSE(acks_.all().empty());
        EXPECT_FALSE(acks_.all().back().success);
        EXPECT_EQ(acks_.all().back().message, "Invalid time format: 0, App Data Incorrect");
    }
    at(100000);
    EXPECT_EQ(acks_.all().size(), 7u);
    EXPECT_TRUE(windows_->alerts().empty());
    EXPECT_EQ(actions(), 0u);
    EXPECT_EQ(DeviceEventsHandler::parseDelayMinutes("153722867280912930"), 153722867280912930);
    EXPECT_EQ(DeviceEventsHandler::parseDelayMinutes("153722867280912931"), std::nullopt);
}

TEST_F(DeviceEventsTest, NotEnrolledOrWithoutIdsDoesNothing) {
    enrolled_ = 0;
    handler_->handleEvent("5", "J", "R", "reboot", false);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "DeviceEventsHandler handleEvent not enrolled so ,\nnot executing reboot "
                          "whose jobId -> J and rowid -> R"));
    enrolled_ = 1;
    handler_->handleEvent("0", "", "R", "reboot", false);
    handler_->handleEvent("0", "J", "", "reboot", false);
    at(600);
    EXPECT_TRUE(acks_.all().empty());
    EXPECT_TRUE(windows_->alerts().empty());
    EXPECT_EQ(actions(), 0u);
}

TEST_F(DeviceEventsTest, UnenrolledBeforeTheSecondNoticeSkipsIt) {
    handler_->handleEvent("5", "J", "R", "shutdown", false);
    at(1);
    enrolled_ = 0;
    at(181);
    EXPECT_EQ(windows_->alerts().size(), 1u);
}

TEST_F(DeviceEventsTest, RefusedAcknowledgementOrMissingScriptStopsTheAction) {
    acks_.accept = false;
    handler_->handleEvent("0", "J1", "R", "sleep", false);
    at(0);
    ASSERT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO,
                         "DeviceEventsHandler deviceEvent recieved success as false for jobId: J1");
    }));
    EXPECT_EQ(actions(), 0u);

    acks_.accept = true;
    std::filesystem::remove(launchhd() / "DeviceEvents.sh");
    handler_->handleEvent("0", "J2", "R", "sleep", false);
    at(0);
    EXPECT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO,
                         "deviceEvent -> sleep task execution failed due to: Something went wrong");
    }));
}

TEST_F(DeviceEventsTest, DynamicSleepRunsAtOnceWithoutNoticeOrAcknowledgement) {
    handler_->handleEvent("0", "", "", "sleep", true);
    at(0);
    ASSERT_TRUE(testing::eventually([&] { return actions() == 1; }));
    EXPECT_TRUE(acks_.all().empty());
    EXPECT_TRUE(windows_->alerts().empty());
}

}  // namespace
}  // namespace corvane
