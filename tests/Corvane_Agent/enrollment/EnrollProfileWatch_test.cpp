#include "Corvane_Agent/enrollment/EnrollProfileWatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentRequest.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "tests/Corvane_Agent/enrollment/EnrollmentTestSupport.h"
#include "tests/Corvane_Agent/enrollment/RecordingDisplay.h"
#include "tests/support/HeldMainQueue.h"
#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;

class ProfileWatchTest : public ::testing::Test {
  protected:
    ProfileWatchTest() {
        for (const char* name : {"refresh", "refreshEnrollStatus"}) {
            notifications_.addObserver(name, nullptr,
                                       [this, name](const Notification&) { posted_.add(name); });
        }
        log_ = testing::RecordingLogWriter::install();
    }
    ~ProfileWatchTest() override {
        watch_->stop();
        log_->uninstall();
    }

    // Advances one interval and waits until that look has been decided on.
    void look() {
        const auto before = decisions();
        clock_.advance(5s);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return decisions() > before; }));
    }
    // Each decided look either asks for a refresh or logs the state.
    std::size_t decisions() const {
        std::size_t count = 0;
        for (const auto& call : posted_.calls()) {
            count += call == "refreshEnrollStatus" ? 1 : 0;
        }
        for (const auto& entry : log_->entries()) {
            count += entry.message.starts_with("Enroll status: ") ? 1 : 0;
        }
        return count;
    }

    ManualClock clock_;
    NotificationCenter notifications_;
    testing::CallLog posted_;
    std::shared_ptr<testing::RecordingLogWriter> log_;
    // What the profile tool answers and how often it was asked. A look still queued when a test
    // ends keeps these alive instead of reaching into the fixture.
    struct ProfileTool {
        std::atomic<bool> installed{false};
        std::atomic<int> looks{0};
    };
    const std::shared_ptr<ProfileTool> tool_ = std::make_shared<ProfileTool>();
    std::atomic<int> state_{0};
    std::shared_ptr<EnrollProfileWatch> watch_ = EnrollProfileWatch::create({
        .clock = &clock_,
        .notifications = &notifications_,
        .profileInstalled = [tool = tool_] { return ++tool->looks, tool->installed.load(); },
        .enrollmentState = [this] { return state_.load(); },
        .queue = DispatchQueue::serial("test.enrollProfileWatch"),
    });
};

TEST_F(ProfileWatchTest, AsksForARefreshOnlyWhenProfileAndStateDisagree) {
    struct Case {
        bool installed;
        int state;
        bool refresh;
    };
    const std::vector<Case> cases = {
        {true, 0, true},  {true, 2, true},   {true, 3, true},   {false, 1, true},
        {true, 1, false}, {false, 0, false}, {false, 2, false},
    };
    watch_->startProfileCheckTimer();
    for (const auto& testCase : cases) {
        tool_->installed = testCase.installed;
        state_ = testCase.state;
        posted_.clear();
        look();
        if (testCase.refresh) {
            EXPECT_EQ(posted_.calls(), (std::vector<std::string>{"refresh", "refreshEnrollStatus"}))
                << testCase.installed << " " << testCase.state;
        } else {
            EXPECT_TRUE(posted_.calls().empty()) << testCase.installed << " " << testCase.state;
            EXPECT_TRUE(log_->contains("Enroll status: " + std::to_string(testCase.state)));
        }
    }
}

// With the display's thread inside a main-queue block that does not end (a stopped X server), the
// watch still looks and asks for the status check.
TEST_F(ProfileWatchTest, LooksAndAsksForARefreshWhileTheMainQueueIsHeld) {
    tool_->installed = true;
    state_ = EnrollmentService::kNotEnrolled;
    testing::HeldMainQueue display;
    watch_->startProfileCheckTimer();
    clock_.advance(5s);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (posted_.count("refreshEnrollStatus") == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(posted_.calls(), (std::vector<std::string>{"refresh", "refreshEnrollStatus"}));
    display.release();
}

TEST_F(ProfileWatchTest, OneWatchPerStartAndNoneAfterStop) {
    clock_.advance(10s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(tool_->looks.load(), 0);

    watch_->startProfileCheckTimer();
    watch_->startProfileCheckTimer();
    clock_.advance(4s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(tool_->looks.load(), 0) << "the first look comes one interval after the start";
    look();
    EXPECT_EQ(tool_->looks.load(), 1);

    watch_->stop();
    EXPECT_FALSE(watch_->isRunning());
    clock_.advance(30s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(tool_->looks.load(), 1);
}

// The shell's "refreshEnrollStatus" state switch, until the shell is built: one status check at a
// time, its result stored, and the window closed and the watch ended on enrolled or unknown.
class StateSwitchStandIn {
  public:
    StateSwitchStandIn(EnrollmentService& service, NotificationCenter& notifications,
                       std::shared_ptr<EnrollProfileWatch> watch)
        : service_(service), notifications_(notifications), watch_(std::move(watch)) {
        token_ = notifications_.addObserver(
            "refreshEnrollStatus", &DispatchQueue::main(), [this](const Notification&) {
                if (service_.isEnrolled() == EnrollmentService::kCheckRunning) {
                    return;
                }
                service_.setIsEnrolled(EnrollmentService::kCheckRunning);
                service_.enrolledStatus(true, [this](std::optional<bool> enrolled) {
                    const int state = !enrolled   ? EnrollmentService::kUnknown
                                      : *enrolled ? EnrollmentService::kEnrolled
                                                  : EnrollmentService::kNotEnrolled;
                    service_.setIsEnrolled(state);
                    if (state != EnrollmentService::kNotEnrolled) {
                        notifications_.post("dismissEnrollVC");
                        watch_->stop();
                    }
                });
            });
    }
    ~StateSwitchStandIn() { notifications_.removeObserver(token_); }

  private:
    EnrollmentService& service_;
    NotificationCenter& notifications_;
    std::shared_ptr<EnrollProfileWatch> watch_;
    ObserverToken token_ = 0;
};

class CountingWorkspace : public Workspace {
  public:
    bool openURL(const Url&) override { return ++opened, true; }
    bool openFile(const std::filesystem::path&) override { return true; }
    std::atomic<int> opened{0};
};

class EnrollmentCompletionTest : public testing::EnrollmentTest {};

TEST_F(EnrollmentCompletionTest, InstalledProfileCompletesEnrollmentAndEndsTheWatch) {
    for (const char* name : {"refreshEnrollStatus", "dismissEnrollVC"}) {
        notifications_.addObserver(name, nullptr,
                                   [this, name](const Notification&) { calls_.add(name); });
    }
    setProfileInstalled(false);
    auto& service = makeService();
    service.setIsEnrolled(EnrollmentService::kNotEnrolled);
    auto watch = EnrollProfileWatch::create({
        .clock = &clock_,
        .notifications = &notifications_,
        .profileInstalled = nullptr,
        .enrollmentState = [&service] { return service.isEnrolled(); },
        .queue = DispatchQueue::serial("test.enrollProfileWatch"),
    });
    StateSwitchStandIn stateSwitch(service, notifications_, watch);

    auto session = http::Session::make({.clock = &clock_});
    auto display = std::make_shared<testing::RecordingDisplay>();
    auto workspace = std::make_shared<CountingWorkspace>();
    EnrollmentUiState uiState;
    EnrollmentRequest request({
        .display = display,
        .session = session,
        .jsonClient = std::make_shared<ServerHttpClient>(session),
        .runner = nullptr,
        .workspace = workspace,
        .profileWatch = watch,
        .uiState = &uiState,
        .clock = &clock_,
        .enrollmentState = [&service] { return service.isEnrolled(); },
        .deviceTokenNeedsSending = [&service] { service.setIsDeviceTokenSendToServer(false); },
    });
    server_.enqueueReply("/enroll", Reply::with(200, "{\"Response\":\"Success\"}"));
    server_.enqueueReply("/vornservice",
                         Reply::with(200, "{\"IsAdvancedAuthenticationEnabled\": true}"));
    server_.enqueueReply("/isenrolled",
                         Reply::with(200, "{\"Result\": true, \"DeviceId\": \"12345678\"}"));
    service.setIsDeviceTokenSendToServer(true);

    request.startEnroll({"CUST-1", server_.serverPath(), std::string(kSerial)}, "", "", "");
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return workspace->opened == 1 && watch->isRunning(); }));
    EXPECT_FALSE(service.isDeviceTokenSendToServer());

    // Not installed yet: the look only logs.
    clock_.advance(5s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return log_->contains("Enroll status: 0"); }));
    EXPECT_EQ(calls_.count("refreshEnrollStatus"), 0u);

    setProfileInstalled(true);
    clock_.advance(5s);
    // The state switch dismisses the window and then ends the watch, on the service's queue: the
    // test goes on (and the switch goes) only once both have happened.
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return calls_.count("dismissEnrollVC") == 1 && !watch->isRunning(); },
        std::chrono::seconds(30)));
    EXPECT_EQ(service.isEnrolled(), EnrollmentService::kEnrolled);
    EXPECT_EQ(calls_.count("refresh"), 1u);
    EXPECT_EQ(calls_.count("startJobManager"), 1u);
    EXPECT_EQ(calls_.count("startJobAckManager"), 1u);
    ASSERT_EQ(server_.requestCount("/isenrolled"), 1u);
    EXPECT_NE(server_.requests("/isenrolled")
                  .front()
                  .target.find("?id=CUST-1&v=" + std::string(kSerial) + "&a=validate"),
              std::string::npos);
    EXPECT_EQ(Utility::getValue(EncryptedSettingKey::deviceId), "12345678");
}

}  // namespace
}  // namespace corvane
