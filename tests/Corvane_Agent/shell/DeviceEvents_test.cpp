#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/shell/DeviceEventsHandler.h"
#include "Corvane_Agent/shell/DeviceJobLimits.h"
#include "platform/power/LogindSystemPower.h"
#include "platform/process/ProcessRunner.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/support/LogindStandIn.h"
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
            const std::string key = jobId + "/" + rowId;
            {
                std::lock_guard lock(mutex_);
                deliveries_.push_back(key);
                if (hold.load()) {
                    held_.emplace_back(key, std::move(done));
                    return;
                }
                delivered_.push_back(key);
            }
            done(true);
        };
    }
    // Replaces the newest answer of the job unless it has been delivered.
    DeviceEventsServices::AckScheduler reviser() {
        return
            [this](const std::string& rowId, const std::string& jobId, bool success,
                   const std::optional<std::string>& message, std::function<void(bool)> revised) {
                bool found = false;
                {
                    std::lock_guard lock(mutex_);
                    const std::string key = jobId + "/" + rowId;
                    if (std::find(delivered_.begin(), delivered_.end(), key) == delivered_.end()) {
                        for (auto ack = acks_.rbegin(); ack != acks_.rend() && !found; ++ack) {
                            if (ack->jobId == jobId && ack->rowId == rowId) {
                                ack->success = success;
                                ack->message = message;
                                found = true;
                            }
                        }
                    }
                }
                revised(found);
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
        std::vector<std::pair<std::string, std::function<void(bool)>>> held;
        {
            std::lock_guard lock(mutex_);
            held.swap(held_);
            for (const auto& entry : held) {
                if (delivered) {
                    delivered_.push_back(entry.first);
                }
            }
        }
        for (auto& entry : held) {
            entry.second(delivered);
        }
    }
    std::atomic<bool> accept{true};
    std::atomic<bool> hold{false};

  private:
    mutable std::mutex mutex_;
    std::vector<DeviceEventAck> acks_;
    std::vector<std::string> deliveries_;
    std::vector<std::string> delivered_;
    std::vector<std::pair<std::string, std::function<void(bool)>>> held_;
};

// logind's verdict as the handler asks it: every action can happen unless `refuse` names why not.
class VerdictPower : public power::SystemPower {
  public:
    std::optional<Error> suspend() override { return Error{"test", 0, "not asked here"}; }
    Result<std::unique_ptr<power::AwakeHold>> holdAwake(const std::string&) override {
        return Error{"test", 0, "not asked here"};
    }
    std::optional<Error> whyCannot(power::PowerAction) override {
        std::lock_guard lock(mutex_);
        if (refusal_.empty()) {
            return std::nullopt;
        }
        return Error{"test", 0, refusal_};
    }
    void refuse(std::string refusal) {
        std::lock_guard lock(mutex_);
        refusal_ = std::move(refusal);
    }

  private:
    std::mutex mutex_;
    std::string refusal_;  // guarded by mutex_
};

// One of the fake's hooks that keeps the fake alive while the handler holds the hook: an
// action's completion may revise an answer on the helper's reply thread as the test ends.
template <class Hook>
auto keeping(std::shared_ptr<DeviceEventAcks> acks, Hook hook) {
    return [acks = std::move(acks), hook = std::move(hook)](auto&&... arguments) {
        return hook(std::forward<decltype(arguments)>(arguments)...);
    };
}

class DeviceEventsTest : public testing::RootStepsTest {
  protected:
    DeviceEventsTest() {
        UtilityNeighbours neighbours = utility_.neighbours();
        neighbours.windows = windows_;
        utility_.setNeighbours(neighbours);
        windows_->openWindow(std::string(kAgentWindowTitle));
        installStub("DeviceEvents.sh");
        DeviceEventsServices services;
        services.clock = &bed_.clock;
        services.enrollmentState = [this] { return enrolled_.load(); };
        services.scheduleJobAck = keeping(acks_, acks_->scheduler(false));
        services.scheduleDynamicAck = keeping(acks_, acks_->scheduler(true));
        services.reviseJobAck = keeping(acks_, acks_->reviser());
        services.reviseDynamicAck = keeping(acks_, acks_->reviser());
        services.deliverAck = keeping(acks_, acks_->delivery());
        services.answerDynamic = keeping(acks_, acks_->dynamicAnswers());
        services.utility = &utility_;
        services.power = power_;
        handler_ = DeviceEventsHandler::create(std::move(services));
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
    std::shared_ptr<DeviceEventAcks> acks_ = std::make_shared<DeviceEventAcks>();
    std::shared_ptr<VerdictPower> power_ = std::make_shared<VerdictPower>();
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
    EXPECT_TRUE(acks_->all().empty());
    at(300);
    ASSERT_TRUE(testing::eventually([&] { return actions() == 1; }));
    ASSERT_EQ(acks_->all().size(), 1u);
    EXPECT_TRUE(acks_->all()[0].success);
    EXPECT_EQ(acks_->all()[0].message, std::nullopt);
    EXPECT_EQ(acks_->all()[0].jobId, "J");
    EXPECT_EQ(acks_->all()[0].rowId, "R");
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
        const auto acksBefore = acks_->all().size();
        const auto noticesBefore = noticeTexts().size();
        const auto actionsBefore = actions();
        bed_.clock.setNow(start_);
        handler_->handleEvent(c.time, job, "R", c.type, false);
        if (c.actionAt > 0) {
            at(c.actionAt - 1);
            EXPECT_EQ(acks_->all().size(), acksBefore);
        }
        at(c.actionAt);
        ASSERT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
        EXPECT_EQ(noticeTexts().size() - noticesBefore, c.notices);
        EXPECT_EQ(stubCalls("DeviceEvents.sh").back()[1], c.type);
        EXPECT_EQ(acks_->all().back().jobId, job);
        EXPECT_TRUE(acks_->all().back().success);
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
        ASSERT_FALSE(acks_->all().empty());
        EXPECT_FALSE(acks_->all().back().success);
        EXPECT_EQ(acks_->all().back().message, "Invalid time format: 0, App Data Incorrect");
    }
    at(100000);
    EXPECT_EQ(acks_->all().size(), 7u);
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
    EXPECT_TRUE(acks_->all().empty());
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
    acks_->accept = false;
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
            acks_->hold = true;
            const auto actionsBefore = actions();
            handler_->handleEvent("0", job, dynamic ? "" : "R", "shutdown", dynamic);
            at(0);
            ASSERT_TRUE(testing::eventually([&] {
                return !acks_->deliveries().empty() &&
                       acks_->deliveries().back() == job + (dynamic ? "/" : "/R");
            }));
            EXPECT_TRUE(acks_->all().back().success);
            EXPECT_EQ(acks_->all().back().dynamic, dynamic);
            testing::pumpMainUntilIdle();
            EXPECT_EQ(actions(), actionsBefore);
            acks_->release(delivered);
            EXPECT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
        }
    }
}

// The success goes out before the script runs, so it goes out only when the script is there to
// run and logind says the action can happen; otherwise the one answer is a failure that names why.
// A script that fails turns the success into a failure while it is still queued; once delivered,
// the failure is only logged: the agent may already be going down.
TEST_F(DeviceEventsTest, OneAnswerThatFollowsWhetherTheActionCanHappen) {
    enum class Script { succeeds, fails, missing, notExecutable };
    enum class Delivery { atOnce, failsFirst };
    struct Case {
        const char* name;
        Script script;
        const char* refusal;  // logind's; "" for none
        Delivery delivery;
        bool success;
        const char* message;  // a part of it; nullptr for none
        bool runs;
    };
    const Case cases[] = {
        {"succeeds", Script::succeeds, "", Delivery::atOnce, true, nullptr, true},
        {"missing", Script::missing, "", Delivery::atOnce, false,
         "components/launchhd/DeviceEvents.sh: No such file", false},
        {"not executable", Script::notExecutable, "", Delivery::atOnce, false,
         "DeviceEvents.sh: Permission denied", false},
        {"logind refuses", Script::succeeds, "logind answers CanSuspend with \"na\"",
         Delivery::atOnce, false, "logind answers CanSuspend with \"na\"", false},
        {"fails before its answer has left", Script::fails, "", Delivery::failsFirst, false,
         "power manager refused", true},
        {"fails after its answer was delivered", Script::fails, "", Delivery::atOnce, true, nullptr,
         true},
    };
    int jobNumber = 0;
    std::vector<std::string> ran;
    std::vector<std::string> skipped;
    for (const bool dynamic : {false, true}) {
        for (const auto& c : cases) {
            const std::string job = "J" + std::to_string(++jobNumber);
            const std::string type = dynamic ? "sleep" : "shutdown";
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
            power_->refuse(c.refusal);
            acks_->hold = c.delivery == Delivery::failsFirst;
            const auto before = acks_->all().size();
            const auto actionsBefore = actions();
            const auto deliveriesBefore = acks_->deliveries().size();
            handler_->handleEvent("0", job, dynamic ? "" : "R", type, dynamic);
            at(0);
            ASSERT_TRUE(testing::eventually([&] { return acks_->all().size() == before + 1; }));
            if (c.delivery == Delivery::failsFirst) {
                // This job's delivery is held once asked for: the answer is queued before that.
                ASSERT_TRUE(testing::eventually(
                    [&] { return acks_->deliveries().size() == deliveriesBefore + 1; }));
                acks_->release(false);
            }
            (c.runs ? ran : skipped).push_back(type + " for jobId: " + job);
            if (c.runs) {
                ASSERT_TRUE(testing::eventually([&] { return actions() == actionsBefore + 1; }));
            }
            if (c.script == Script::fails) {
                EXPECT_TRUE(testing::eventually([&] {
                    return log_->has(LogLevel::INFO,
                                     "deviceEvent -> " + type +
                                         " task execution failed due to: power manager refused");
                }));
            }
            EXPECT_TRUE(
                testing::eventually([&] { return acks_->all().back().success == c.success; }));
            const DeviceEventAck ack = acks_->all().back();
            EXPECT_EQ(acks_->all().size(), before + 1);
            EXPECT_EQ(ack.jobId, job);
            EXPECT_EQ(ack.dynamic, dynamic);
            EXPECT_EQ(ack.success, c.success);
            if (c.message == nullptr) {
                EXPECT_EQ(ack.message, std::nullopt);
            } else {
                ASSERT_TRUE(ack.message.has_value());
                EXPECT_NE(ack.message->find(c.message), std::string::npos) << *ack.message;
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
        const auto before = acks_->all().size();
        handler_->handleEvent(c.time, "D1", "", "sleep", true);
        ASSERT_EQ(acks_->all().size(), before + 1);
        const DeviceEventAck ack = acks_->all().back();
        EXPECT_TRUE(ack.dynamic);
        EXPECT_EQ(ack.jobId, "D1");
        EXPECT_FALSE(ack.success);
        EXPECT_EQ(ack.message, c.message);
    }
    at(600);
    EXPECT_EQ(acks_->all().size(), 2u);
    EXPECT_EQ(actions(), 0u);
}

constexpr std::string_view kLoopKeyMaterial =
    "Loop-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";

// The success goes through the real acknowledgement table and queue to a device service on
// 127.0.0.1; logind is python3-dbusmock's on a bus of the test's own.
class DeviceEventsLoopbackTest : public DeviceEventsTest {
  protected:
    DeviceEventsLoopbackTest() {
        engine_.start({});
        DeviceEventsServices services;
        services.clock = &bed_.clock;
        services.enrollmentState = [] { return 1; };
        services.answerDynamic = keeping(acks_, acks_->dynamicAnswers());
        services.utility = &utility_;
        services.power = power::makeLogindSystemPower(
            std::make_shared<process::SystemProcessRunner>(systemClock_));
        services.reviseJobAck = [this](const std::string& rowId, const std::string& jobId,
                                       bool success, const std::optional<std::string>& message,
                                       std::function<void(bool)> revised) {
            engine_.ackHandler().reviseQueuedJobAckToDeviceService(rowId, jobId, success, message,
                                                                   std::move(revised));
        };
        services.reviseDynamicAck = services.reviseJobAck;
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

    // The acknowledgements the server received: whether each said success, and its comment.
    std::vector<std::string> receivedAcks() const {
        std::vector<std::string> acks;
        for (const auto& request : engine_.requests()) {
            pugi::xml_document document;
            document.load_string(request.plainBody.c_str());
            const auto root = document.child("Request");
            if (testing::LoopbackJobEngine::kindOf(request.plainBody) == "JobAck") {
                acks.push_back(std::string(root.child("Success").text().as_string()) + " " +
                               root.child("JobComments").text().as_string());
            }
        }
        return acks;
    }

    testing::LogindStandIn logind_;
    SystemClock systemClock_;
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

// The server gets a success only for an action logind lets happen, and learns of a failure that
// came before its success had left; the action follows the delivered success.
TEST_F(DeviceEventsLoopbackTest, TheServerGetsWhatLogindMadeOfTheAction) {
    ASSERT_TRUE(logind_.ready());
    ASSERT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    const auto bound = static_cast<int>(shell::device_job_limits::kAnswerDeliveryBound.count());
    const auto tick = static_cast<int>(jobs::kAckManagerTick.count());
    int seconds = 0;

    // logind accepts: the success reaches the server, then logind is asked to reboot.
    handler_->handleEvent("0", "J1", "R1", "reboot", false);
    at(seconds);
    ASSERT_TRUE(testing::eventually([&] {
        const auto calls = logind_.timedCalls();
        return !calls.empty() && calls.back().method == "Reboot";
    }));
    ASSERT_EQ(receivedAcks(), std::vector<std::string>{"true "});
    EXPECT_LE(engine_.requests().back().receivedAt, logind_.timedCalls().back().at);

    // logind says the machine cannot power off: a failure in its words, and no request to act.
    logind_.redefine("CanPowerOff", "", "s", "ret = \"na\"");
    handler_->handleEvent("0", "J2", "R2", "shutdown", false);
    at(seconds);
    ASSERT_TRUE(engine_.tickUntil([&] { return engine_.countOf("JobAck") == 2; }));
    seconds = static_cast<int>(
        std::chrono::duration_cast<std::chrono::seconds>(bed_.clock.now() - start_).count());
    EXPECT_EQ(receivedAcks().back(),
              "false logind answers CanPowerOff with \"na\": the action cannot happen now");

    // logind takes the question but refuses the suspend while the success still trickles: the
    // queued answer becomes the failure, which the next send carries.
    logind_.redefine("Suspend", "b", "",
                     "raise dbus.exceptions.DBusException('Sleep verb not supported', "
                     "name='org.freedesktop.DBus.Error.NotSupported')");
    engine_.server().enqueueReply(testing::FakeManagementServer::kDeviceServicesPath, "JobAck",
                                  testing::FakeManagementServer::Reply::trickled());
    handler_->handleEvent("0", "J3", "R3", "sleep", false);
    at(seconds);
    ASSERT_TRUE(testing::eventually([&] { return engine_.countOf("JobAck") == 3; }));
    EXPECT_EQ(receivedAcks().back(), "true ");
    at(seconds += bound);
    ASSERT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO,
                         "DeviceEventsHandler: the queued answer for jobId J3 now tells the "
                         "action's failure");
    }));
    for (const int last = seconds + 5 * tick; seconds <= last && engine_.countOf("JobAck") < 4;
         seconds += tick) {
        at(seconds);
        testing::eventually([&] { return engine_.countOf("JobAck") == 4; },
                            std::chrono::milliseconds(500));
    }
    ASSERT_EQ(engine_.countOf("JobAck"), 4u);
    EXPECT_EQ(receivedAcks().back().rfind("false ", 0), 0u) << receivedAcks().back();
    EXPECT_NE(receivedAcks().back().find("Sleep verb not supported"), std::string::npos)
        << receivedAcks().back();

    auto calls = logind_.calls();
    std::erase(calls, "ListInhibitors");
    EXPECT_EQ(calls, (std::vector<std::string>{"CanReboot", "Reboot", "CanPowerOff", "CanSuspend",
                                               "Suspend"}));
}

}  // namespace
}  // namespace corvane
