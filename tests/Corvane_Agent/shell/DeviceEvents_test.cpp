#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "Corvane_Agent/shell/DeviceEventsHandler.h"
#include "Corvane_Agent/shell/DeviceJobLimits.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

struct DeviceEventAck {
    std::string rowId;
    std::string jobId;
    bool success = false;
    std::optional<std::string> message;
    bool dynamic = false;
};

// The acknowledgement queue and the dynamic-job answers as the handler sees them: records both in
// one list, and accepts acknowledgements unless told otherwise. Deliveries end at once as
// delivered, or, while held, wait until released with the outcome given then.
class DeviceEventAcks {
  public:
    DeviceEventsServices::AckScheduler scheduler(bool dynamic) {
        return [this, dynamic](const std::string& rowId, const std::string& jobId, bool success,
                               const std::optional<std::string>& message,
                               std::function<void(bool)> accepted) {
            {
                std::lock_guard lock(mutex_);
                acks_.push_back({rowId, jobId, success, message, dynamic});
            }
            if (accepted) {
                accepted(accept.load());
            }
        };
    }
    auto dynamicAnswers() {
        return [this](bool success, const std::optional<std::string>& message,
                      const std::string& dJobId) {
            std::lock_guard lock(mutex_);
            acks_.push_back({"", dJobId, success, message, true});
        };
    }
    auto delivery() {
        return [this](const std::string& rowId, const std::string& jobId,
                      std::function<void(bool)> done) {
            {
                std::lock_guard lock(mutex_);
                deliveries_.push_back(jobId + "/" + rowId);
                if (hold.load()) {
                    held_.push_back(std::move(done));
                    return;
                }
            }
            done(true);
        };
    }
    std::vector<DeviceEventAck> all() const {
        std::lock_guard lock(mutex_);
        return acks_;
    }
    // "jobId/rowId" of each delivery asked for.
    std::vector<std::string> deliveries() const {
        std::lock_guard lock(mutex_);
        return deliveries_;
    }
    void release(bool delivered) {
        std::vector<std::function<void(bool)>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
        }
        for (auto& done : held) {
            done(delivered);
        }
    }
    std::atomic<bool> accept{true};
    std::atomic<bool> hold{false};

  private:
    mutable std::mutex mutex_;
    std::vector<DeviceEventAck> acks_;
    std::vector<std::string> deliveries_;
    std::vector<std::function<void(bool)>> held_;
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
            {&bed_.clock, [this] { return enrolled_.load(); }, acks_.scheduler(false),
             acks_.scheduler(true), acks_.delivery(), acks_.dynamicAnswers(), &utility_});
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

TEST_F(DeviceEventsTest, RefusedAcknowledgementStopsTheAction) {
    acks_.accept = false;
    handler_->handleEvent("0", "J1", "R", "sleep", false);
    at(0);
    ASSERT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO,
                         "DeviceEventsHandler deviceEvent recieved success as false for jobId: J1");
    }));
    EXPECT_EQ(actions(), 0u);
}

// A shut-down ends the agent and a sleep suspends it: the action waits until the queued success
// has been sent and answered, or its send has failed (it then stays queued for later).
TEST_F(DeviceEventsTest, TheActionWaitsUntilTheSuccessHasBeenDelivered) {
    int jobNumber = 0;
    for (const bool dynamic : {false, true}) {
        for (const bool delivered : {true, false}) {
            const std::string job = "J" + std::to_string(++jobNumber);
            SCOPED_TRACE(job + (dynamic ? " dynamic" : " static") +
                         (delivered ? " delivered" : " send failed"));
            acks_.hold = true;
            const auto actionsBefore = actions();
            handler_->handleEvent("0", job, dynamic ? "" : "R", "shutdown", dynamic);
            at(0);
            ASSERT_TRUE(testing::eventually([&] {
                return !acks_.deliveries().empty() &&
                       acks_.deliveries().back() == job + (dynamic ? "/" : "/R");
            }));
            EXPECT_TRUE(acks_.all().back().success);
            EXPECT_EQ(acks_.all().back().dynamic, dynamic);
            testing::pumpMainUntilIdle();
            EXPECT_EQ(actions(), actionsBefore);
            acks_.release(delivered);
            EXPECT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
        }
    }
}

// The success goes out before the script runs, so it goes out only when the script is there to
// run; otherwise the one answer is a failure that names what is missing. A script that runs and
// fails is only logged: the agent may already be going down.
TEST_F(DeviceEventsTest, OneAnswerThatFollowsWhetherTheScriptCanRun) {
    enum class Script { succeeds, fails, missing, notExecutable };
    struct Case {
        const char* name;
        Script script;
        bool success;
        const char* message;  // a part of it; nullptr for none
        bool runs;
    };
    const Case cases[] = {
        {"succeeds", Script::succeeds, true, nullptr, true},
        {"missing", Script::missing, false, "components/launchhd/DeviceEvents.sh: No such file",
         false},
        {"not executable", Script::notExecutable, false, "DeviceEvents.sh: Permission denied",
         false},
        {"fails", Script::fails, true, nullptr, true},
    };
    int jobNumber = 0;
    std::vector<std::string> ran;
    std::vector<std::string> skipped;
    for (const bool dynamic : {false, true}) {
        for (const auto& c : cases) {
            const std::string job = "J" + std::to_string(++jobNumber);
            SCOPED_TRACE(std::string(c.name) + (dynamic ? " dynamic" : " static") + " " + job);
            installStub("DeviceEvents.sh", "power manager refused\n",
                        c.script == Script::fails ? 1 : 0);
            if (c.script == Script::missing) {
                std::filesystem::remove(launchhd() / "DeviceEvents.sh");
            } else if (c.script == Script::notExecutable) {
                std::filesystem::permissions(
                    launchhd() / "DeviceEvents.sh",
                    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
            }
            const auto before = acks_.all().size();
            const auto actionsBefore = actions();
            handler_->handleEvent("0", job, dynamic ? "" : "R", dynamic ? "sleep" : "shutdown",
                                  dynamic);
            at(0);
            ASSERT_TRUE(testing::eventually([&] { return acks_.all().size() == before + 1; }));
            const DeviceEventAck ack = acks_.all().back();
            EXPECT_EQ(ack.jobId, job);
            EXPECT_EQ(ack.dynamic, dynamic);
            EXPECT_EQ(ack.success, c.success);
            if (c.message == nullptr) {
                EXPECT_EQ(ack.message, std::nullopt);
            } else {
                ASSERT_TRUE(ack.message.has_value());
                EXPECT_NE(ack.message->find(c.message), std::string::npos) << *ack.message;
            }
            (c.runs ? ran : skipped)
                .push_back(std::string(dynamic ? "sleep" : "shutdown") + " for jobId: " + job);
            if (c.runs) {
                ASSERT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
            }
            if (c.script == Script::fails) {
                EXPECT_TRUE(testing::eventually([&] {
                    return log_->has(LogLevel::INFO,
                                     std::string("deviceEvent -> ") +
                                         (dynamic ? "sleep" : "shutdown") +
                                         " task execution failed due to: power manager refused");
                }));
            }
        }
    }
    const auto executing = [&](const std::string& job) {
        return log_->has(LogLevel::INFO,
                         "DeviceEventsHandler deviceEvent executing action: " + job + " ");
    };
    for (const auto& job : ran) {
        EXPECT_TRUE(executing(job)) << job;
    }
    for (const auto& job : skipped) {
        EXPECT_FALSE(executing(job)) << job;
    }
    // A delay of 0 gives no notice.
    EXPECT_TRUE(windows_->alerts().empty());
}

TEST_F(DeviceEventsTest, DynamicSleepThatCannotHappenIsAnsweredAsFailed) {
    struct Case {
        int enrolled;
        const char* time;
        const char* message;
    };
    const Case cases[] = {
        {0, "0", "The device is not enrolled: not executing sleep."},
        {1, "x", "Invalid time format: 0, App Data Incorrect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        enrolled_ = c.enrolled;
        const auto before = acks_.all().size();
        handler_->handleEvent(c.time, "D1", "", "sleep", true);
        ASSERT_EQ(acks_.all().size(), before + 1);
        const DeviceEventAck ack = acks_.all().back();
        EXPECT_TRUE(ack.dynamic);
        EXPECT_EQ(ack.jobId, "D1");
        EXPECT_FALSE(ack.success);
        EXPECT_EQ(ack.message, c.message);
    }
    at(600);
    EXPECT_EQ(acks_.all().size(), 2u);
    EXPECT_EQ(actions(), 0u);
}

constexpr std::string_view kLoopKeyMaterial =
    "Loop-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";

// The success goes through the real acknowledgement table and queue to a device service on
// 127.0.0.1.
class DeviceEventsLoopbackTest : public DeviceEventsTest {
  protected:
    DeviceEventsLoopbackTest() {
        engine_.start({});
        DeviceEventsServices services{&bed_.clock, [] { return 1; },       nullptr,  nullptr,
                                      nullptr,     acks_.dynamicAnswers(), &utility_};
        services.scheduleJobAck = [this](const std::string& rowId, const std::string& jobId,
                                         bool success, const std::optional<std::string>& message,
                                         std::function<void(bool)> accepted) {
            engine_.ackHandler().scheduleJobAckToDeviceService(
                rowId, jobId, success, message, std::nullopt, std::nullopt, std::move(accepted));
        };
        services.scheduleDynamicAck = services.scheduleJobAck;
        services.deliverAck = [this](const std::string& rowId, const std::string& jobId,
                                     std::function<void(bool)> done) {
            engine_.ackManager().deliverNow(jobId, rowId, std::move(done));
        };
        handler_ = DeviceEventsHandler::create(std::move(services));
    }
    // A reply still trickling ends, so that its send fails and the queues can stop.
    ~DeviceEventsLoopbackTest() override { engine_.server().releaseReplies(); }

    // The acknowledgement rows' statuses.
    std::vector<std::string> ackStatuses() {
        std::promise<std::vector<std::string>> statuses;
        std::vector<std::string> found;
        database_.performBackgroundTask(
            [&found](store::Context& context) {
                for (const auto& row : jobs::detail::rowsOrEmpty(fetchEntities<StaticJobAckTable>(
                         std::nullopt, std::nullopt, std::nullopt, std::nullopt, context))) {
                    found.push_back(row.jobStatus.value_or(""));
                }
            },
            [&](bool) { statuses.set_value(found); });
        return statuses.get_future().get();
    }

    EncryptionManager cipher_{kLoopKeyMaterial, "Loop-Init-Vector"};
    CoreDataHelper database_{dataFolder(), makeStoredDataCipher(cipher_)};
    testing::LoopbackJobEngine engine_{database_, cipher_, bed_.clock, bed_.root.path()};
};

// A server (or proxy) that trickles its reply and never ends it holds no shut-down: the action
// comes when the bound has passed on the clock, and the success, still queued, is delivered later.
TEST_F(DeviceEventsLoopbackTest, TricklingReplyHoldsTheActionOnlyUntilTheBound) {
    using shell::device_job_limits::kAnswerDeliveryBound;
    const auto bound = static_cast<int>(kAnswerDeliveryBound.count());
    engine_.server().enqueueReply(testing::FakeManagementServer::kDeviceServicesPath, "JobAck",
                                  testing::FakeManagementServer::Reply::trickled());
    handler_->handleEvent("0", "J1", "R1", "shutdown", false);
    at(0);
    ASSERT_TRUE(testing::eventually([&] { return engine_.countOf("JobAck") == 1; }));
    at(bound - 1);
    EXPECT_EQ(actions(), 0u);
    EXPECT_EQ(ackStatuses(), std::vector<std::string>{"InProgress"});

    at(bound);
    ASSERT_TRUE(testing::eventually([&] { return actions() == 1; }));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "DeviceEventsHandler: the answer for jobId J1 is not at "
                          "the server yet and stays queued"));
    EXPECT_EQ(ackStatuses(), std::vector<std::string>{"InProgress"});

    // Once its send's hold has passed, the queue sends it again and the server takes it.
    for (int seconds = bound;
         seconds <= bound + 5 * static_cast<int>(jobs::kAckManagerTick.count()) &&
         engine_.countOf("JobAck") < 2;
         seconds += static_cast<int>(jobs::kAckManagerTick.count())) {
        at(seconds);
        testing::eventually([&] { return engine_.countOf("JobAck") == 2; },
                            std::chrono::milliseconds(500));
    }
    ASSERT_EQ(engine_.countOf("JobAck"), 2u);
    EXPECT_TRUE(testing::eventually([&] {
        const auto statuses = ackStatuses();
        return statuses.empty() || statuses == std::vector<std::string>{"Completed"};
    }));
    EXPECT_EQ(actions(), 1u);
}

}  // namespace
}  // namespace corvane
