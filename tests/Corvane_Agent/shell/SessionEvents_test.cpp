#include <gtest/gtest.h>
#include <sys/stat.h>
#include <atomic>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/server/Reachability.h"
#include "Corvane_Agent/shell/SessionEventHandlers.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "platform/process/ProcessRunner.h"
#include "platform/reachability/NetworkReachability.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"
#include "tests/Corvane_Agent/shell/RecordingJustInTimeAccess.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

namespace corvane {
namespace {

class QuietPollSwitch : public LongPollSwitch {
  public:
    DispatchQueue& longpollQueue() override { return *queue_; }
    DispatchQueue& backgroundQueue() override { return *queue_; }
    void startLongPoll() override {}
    void stopLongPoll() override {}
    void startLongPollTimer() override { ++switches; }
    void stopLongPollTimer() override { ++switches; }

    std::atomic<int> switches{0};

  private:
    std::shared_ptr<DispatchQueue> queue_ = DispatchQueue::serial("test.poll");
};

class FakeMailbox : public shell::MailboxMessages {
  public:
    void fetchMailboxMessage(
        const std::string& messageId,
        std::function<void(std::vector<shell::MailboxMessage>)> completion) override {
        add("fetch " + messageId);
        std::vector<shell::MailboxMessage> found;
        if (stored && stored->messageId == messageId) {
            found.push_back(*stored);
        }
        completion(found);
    }
    void markMessageAsRead(const std::string& messageId) override { add("read " + messageId); }
    void sendMessageReadReceipt(const std::string& messageId) override {
        add("receipt " + messageId);
    }
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::optional<shell::MailboxMessage> stored;

  private:
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;  // guarded by mutex_
};

class FakeFlow : public shell::AuthorizationFlow {
  public:
    bool resumeExternalUserAgentFlow(const std::string& url) override {
        resumed.push_back(url);
        return true;
    }
    std::vector<std::string> resumed;
};

class SessionEventsTest : public testing::ShellTest {
  protected:
    SessionEventsTest() {
        UtilityNeighbours services;
        services.clock = &clock_;
        services.longPoll = pollSwitch_;
        services.notifications = center_;
        services.windows = windows_;
        Utility::shared().setNeighbours(std::move(services));
        deps_.setMailbox(mailbox_);
        deps_.setInventory(std::make_shared<shell::StandInDeviceInventory>(standInCalls_));
        // The trace reads the shell's calls of the just-in-time service.
        deps_.setJit(std::make_shared<testing::RecordingJustInTimeAccess>(standInCalls_));
    }
    ~SessionEventsTest() override {
        Utility::shared().setSystemIsInSleepState(false);
        // The recording centre and windows run on this fixture's clock, which goes now.
        Utility::shared().setNeighbours(UtilityNeighbours{});
    }

    void launch() {
        delegate().applicationDidFinishLaunching();
        settleNetwork();
        testing::pumpMainUntilIdle();
    }
    // The stand-in calls recorded from `from` on that start with one of `prefixes`.
    std::vector<std::string> callsSince(std::size_t from,
                                        const std::vector<std::string>& prefixes) {
        std::vector<std::string> out;
        const auto calls = standIns().calls();
        for (auto i = from; i < calls.size(); ++i) {
            for (const auto& prefix : prefixes) {
                if (calls[i].starts_with(prefix)) {
                    out.push_back(calls[i]);
                    break;
                }
            }
        }
        return out;
    }

    std::shared_ptr<ui::RecordingNotificationCenter> center_ =
        std::make_shared<ui::RecordingNotificationCenter>(clock_);
    std::shared_ptr<ui::RecordingWindowLayer> windows_ =
        std::make_shared<ui::RecordingWindowLayer>(clock_, "Corvane Agent");
    std::shared_ptr<FakeMailbox> mailbox_ = std::make_shared<FakeMailbox>();
    std::shared_ptr<QuietPollSwitch> pollSwitch_ = std::make_shared<QuietPollSwitch>();
};

TEST_F(SessionEventsTest, SleepAndWakeSetTheFlagAndCallTheServicesInOrder) {
    launch();
    const auto logFrom = log_->entries().size();
    const auto callsFrom = standIns().calls().size();
    deps_.workspace().fire(ui::WorkspaceEvent::screensDidSleep);
    EXPECT_TRUE(Utility::shared().systemIsInSleepState());
    deps_.workspace().fire(ui::WorkspaceEvent::screensDidWake);
    EXPECT_FALSE(Utility::shared().systemIsInSleepState());

    const auto lines = messages(logFrom);
    std::vector<std::string> trace;
    for (const auto& line : lines) {
        if (line.starts_with("Notification-System") || line.starts_with("[StandIn] JITService") ||
            line.starts_with("System wake-up detected")) {
            trace.push_back(line);
        }
    }
    EXPECT_EQ(trace, (std::vector<std::string>{
                         "Notification-System went to sleep",
                         "[StandIn] JITService::cancelTimersOnSleep",
                         "Notification-System woke up from sleep",
                         "System wake-up detected. Checking for missed triggers.",
                         "[StandIn] JITService::cancelDisconnectionCountdown",
                         "[StandIn] JITService::resumeJitRequestsInBackground WakeUp",
                     }));
    EXPECT_EQ(callsSince(callsFrom, {"JITService"}).size(), 3u);
}

TEST_F(SessionEventsTest, ReachabilityCountsOnlyALiveMonitorsNotification) {
    struct Case {
        const char* name;
        std::optional<reachability::Flags> monitorFlags;  // none: not the monitor
        std::string verdict;                              // "": only "Reachability changed"
        bool sendsDeviceInfo;
    };
    const std::vector<Case> cases = {
        {"another object", std::nullopt, "", false},
        {"network up", reachability::kReachable,
         "AppDelegate reachabilityChanged: Network available", true},
        {"network down", reachability::Flags{0},
         "AppDelegate reachabilityChanged: Network is unavailable.", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Notification notification{"reachabilityChanged", {{"object", 999999}}};
        std::shared_ptr<Reachability> monitor;
        if (c.monitorFlags) {
            NotificationCenter center;
            std::mutex mutex;
            std::optional<Notification> posted;
            center.addObserver("reachabilityChanged", nullptr, [&](const Notification& n) {
                std::lock_guard lock(mutex);
                posted = n;
            });
            auto target = std::make_shared<reachability::ManualTarget>(*c.monitorFlags);
            monitor =
                Reachability::make(
                    nullptr,
                    [target] { return Result<std::shared_ptr<reachability::Target>>(target); },
                    center)
                    .value();
            ASSERT_FALSE(monitor->startMonitoring());
            ASSERT_TRUE(testing::waitFor(
                [&] {
                    std::lock_guard lock(mutex);
                    return posted.has_value();
                },
                std::chrono::seconds(30)));
            std::lock_guard lock(mutex);
            notification = *posted;
        }
        const auto logFrom = log_->entries().size();
        const auto callsFrom = standIns().calls().size();
        deps_.sessionEvents().reachabilityChanged(notification);
        std::vector<std::string> expected = {"Reachability changed"};
        if (!c.verdict.empty()) {
            expected.push_back(c.verdict);
        }
        std::vector<std::string> handled;
        for (const auto& line : messages(logFrom)) {
            if (!line.starts_with("[StandIn] ")) {
                handled.push_back(line);
            }
        }
        EXPECT_EQ(handled, expected);
        EXPECT_EQ(callsSince(callsFrom, {"DeviceManager::sendDeviceInfo"}).size(),
                  c.sendsDeviceInfo ? 1u : 0u);
        if (monitor) {
            monitor->stopMonitoring();
        }
    }
}

TEST_F(SessionEventsTest, MountedVolumeEjectsEveryUSBVolumeOnlyWithBlockingSwitchedOn) {
    launch();
    struct Case {
        const char* name;
        std::optional<std::string> blocking;
        std::optional<std::string> volume;
        bool logged;
        bool ejects;
        bool printsNotEnabled;
    };
    const std::vector<Case> cases = {
        {"blocking on", "true", "/media/STICK", true, true, false},
        {"blocking in capitals", "TRUE", "/media/STICK", true, false, true},
        {"blocking unset", std::nullopt, "/media/DATA", true, false, true},
        {"no volume URL", "true", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences().remove("BlockUSBEnabled");
        if (c.blocking) {
            preferences().set("BlockUSBEnabled", PlistValue(*c.blocking));
        }
        const auto logFrom = log_->entries().size();
        const auto callsFrom = standIns().calls().size();
        ::testing::internal::CaptureStdout();
        deps_.workspace().fire(ui::WorkspaceEvent::didMount,
                               ui::WorkspaceEventInfo{"", c.volume, "", ""});
        const std::string printed = ::testing::internal::GetCapturedStdout();
        const auto lines = messages(logFrom);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "Just mounted: " + c.volume.value_or("")),
                  c.logged ? 1 : 0);
        EXPECT_EQ(callsSince(callsFrom, {"USBBlockHandler::ejectAllUSBsAtLaunch"}).size(),
                  c.ejects ? 1u : 0u);
        EXPECT_EQ(printed.find("blockUSBEnabled is not set enabled") != std::string::npos,
                  c.printsNotEnabled);
    }
}

TEST_F(SessionEventsTest, MessageNotificationShowsTheAlertAndSendsTheReceiptOfAnUnreadMessage) {
    launch();
    struct Case {
        const char* name;
        std::string identifier;
        nlohmann::json userInfo;
        std::optional<shell::MailboxMessage> stored;
        bool alert;
        std::vector<std::string> mailbox;
    };
    const std::vector<Case> cases = {
        {"unread, notify on read",
         "text_message_notification",
         {{"msgId", "m1"}},
         shell::MailboxMessage{"m1", false, true},
         true,
         {"fetch m1", "read m1", "receipt m1"}},
        {"unread, no receipt asked",
         "text_message_notification",
         {{"msgId", "m1"}},
         shell::MailboxMessage{"m1", false, false},
         true,
         {"fetch m1", "read m1"}},
        {"already read",
         "text_message_notification",
         {{"msgId", "m1"}},
         shell::MailboxMessage{"m1", true, true},
         true,
         {"fetch m1"}},
        {"message ID not text",
         "text_message_notification",
         {{"msgId", 7}},
         std::nullopt,
         true,
         {}},
        {"another identifier",
         "remote_notification",
         {{"msgId", "m1"}},
         shell::MailboxMessage{"m1", false, true},
         false,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        mailbox_ = std::make_shared<FakeMailbox>();
        mailbox_->stored = c.stored;
        deps_.setMailbox(mailbox_);
        const auto alertsBefore = windows_->alerts().size();
        center_->add(
            {c.identifier, ui::NotificationContent("Office closed", "Back on Monday", c.userInfo)},
            nullptr);
        clock_.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(center_->respond(c.identifier, ui::NotificationAction::clicked));
        EXPECT_EQ(mailbox_->calls(), c.mailbox);
        testing::pumpMainUntilIdle();
        windows_->openWindow("Corvane Agent");
        clock_.advance(std::chrono::seconds(1));
        testing::pumpMainUntilIdle();
        const auto alerts = windows_->alerts();
        ASSERT_EQ(alerts.size() - alertsBefore, c.alert ? 1u : 0u);
        if (c.alert) {
            const auto& alert = alerts.back();
            EXPECT_EQ(alert.alertTypeValue, "Office closed");
            EXPECT_EQ(alert.alertMsgValue, "Back on Monday");
            EXPECT_EQ(alert.alertTitle, "Adminstrator");
            EXPECT_FALSE(alert.autoDismiss);
        }
    }
    // The cases moved the clock past the start-up's polling switch, which runs on a worker thread
    // and reads the preferences this fixture removes when it ends.
    EXPECT_TRUE(testing::pumpMainUntil([&] { return pollSwitch_->switches > 0; }));
}

TEST_F(SessionEventsTest, ResponseCompletionRunsOnceForEveryIdentifier) {
    for (const std::string identifier : {"text_message_notification", "other"}) {
        int completions = 0;
        deps_.sessionEvents().didReceiveNotificationResponse(
            {identifier, ui::NotificationContent("t", "b", {{"msgId", "m1"}})},
            [&] { ++completions; });
        EXPECT_EQ(completions, 1) << identifier;
    }
    testing::pumpMainUntilIdle();
}

TEST_F(SessionEventsTest, SignInRedirectResumesThePendingFlowWithTheQueryMended) {
    launch();
    struct Case {
        const char* name;
        std::optional<std::string> url;
        bool pending;
        std::vector<std::string> resumed;
    };
    const std::vector<Case> cases = {
        {"redirect with oauth2callback/?",
         "com.vorn.ad.appauth:/oauth2callback/?code=1",
         true,
         {"com.vorn.ad.appauth:/oauth2callback?code=1"}},
        {"redirect already plain",
         "com.vorn.ad.appauth:/other?code=2",
         true,
         {"com.vorn.ad.appauth:/other?code=2"}},
        {"nothing pending", "com.vorn.ad.appauth:/oauth2callback/?code=1", false, {}},
        {"not a URL", "not a url", true, {}},
        {"no direct object", std::nullopt, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto flow = std::make_shared<FakeFlow>();
        delegate().setCurrentAuthorizationFlow(c.pending ? flow : nullptr);
        application_->deliverURLEvent(c.url);
        testing::pumpMainUntilIdle();
        EXPECT_EQ(flow->resumed, c.resumed);
        EXPECT_EQ(delegate().currentAuthorizationFlow() != nullptr, c.pending);
    }
}

TEST_F(SessionEventsTest, ReopenShowsOneMainWindowAndWillBecomeActiveChecksOnlyWithoutPolling) {
    auto stepCount = [&](const std::string& step) {
        const auto steps = windows_->stepNames();
        return std::count(steps.begin(), steps.end(), step);
    };
    EXPECT_TRUE(delegate().applicationShouldHandleReopen(false));
    EXPECT_EQ(stepCount("showMainWindow"), 1);
    EXPECT_TRUE(delegate().applicationShouldHandleReopen(false));  // hidden but there
    EXPECT_EQ(stepCount("showMainWindow"), 1);
    EXPECT_EQ(stepCount("bringWindowsToFront(Corvane Agent)"), 2);
    EXPECT_TRUE(delegate().applicationShouldHandleReopen(true));
    EXPECT_EQ(stepCount("bringWindowsToFront(Corvane Agent)"), 2);
    const auto calls = application_->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "setActivationPolicy(regular)"), 3);

    std::atomic<int> checks{0};
    deps_.setProfileCheck([&] {
        ++checks;
        return false;
    });
    delegate().startAutoRefreshTimer();
    delegate().applicationWillBecomeActive();
    testing::pumpMainUntilIdle();
    EXPECT_EQ(checks.load(), 0);
    delegate().handleEnrollStatus(EnrollmentService::kUnknown);  // ends the window's polling
    delegate().applicationWillBecomeActive();
    EXPECT_TRUE(testing::pumpMainUntil([&] { return checks.load() == 1; }));
}

TEST_F(SessionEventsTest, UnlockReportsTheLoginBeforeTheQueuedJobFetch) {
    struct Case {
        const char* name;
        bool profile;
        std::string user;
        std::string fetchLine;
    };
    const std::vector<Case> cases = {
        {"profile present", true, "alice", "calling Get getNextJobQueue from screenDidUnlock "},
        {"no profile", false, "alice",
         "AppDelegate: applicationDidFinishLaunching getNextJob not calling as "
         "ProfileNotPresent."},
        {"no console user", true, "", "calling Get getNextJobQueue from screenDidUnlock "},
    };
    launch();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(bed_.root.path() / "var/log/profiledata.plist");
        if (c.profile) {
            writeProfileRecord(server_.serverPath() + "/service?id=ACCOUNT-1");
        }
        deps_.setConsoleUser([user = c.user] { return user; });
        const auto fetchesBefore = jobs_->calls().size();
        const auto logFrom = log_->entries().size();
        // Handled on the monitor's queue while nothing runs the main queue, as when a stopped
        // display holds it.
        notifications_.post(UserLoginMonitor::kScreenIsUnlocked);
        deps_.userLoginQueue().sync([] {});
        deps_.userLoginQueue().sync([] {});
        const auto lines = messages(logFrom);
        const auto at = [&](const std::string& line) {
            return std::find(lines.begin(), lines.end(), line) - lines.begin();
        };
        const long unlock = at("Screen did unlock");
        const long login = at("LAPSService login success " + c.user);
        const long fetch = at(c.fetchLine);
        ASSERT_LT(fetch, static_cast<long>(lines.size()));
        EXPECT_LT(unlock, login);
        EXPECT_LT(login, fetch);
        EXPECT_EQ(jobs_->calls().size() - fetchesBefore, c.profile ? 1u : 0u);
    }
}

// The login-record reader's stub prints `output` for any arguments and keeps them. A clock of
// its own gives the year; the reader's time-out runs on the real one.
class LastLoginTest : public ::testing::Test {
  protected:
    ~LastLoginTest() override { log_->uninstall(); }

    std::string stub(const std::string& output) {
        const auto path = root_.path() / "stub-last";
        root_.writeFile("stub-last-output", output);
        root_.writeFile("stub-last", "#!/bin/sh\necho \"$@\" > \"$0.args\"\ncat \"" +
                                         (root_.path() / "stub-last-output").string() + "\"\n");
        chmod(path.c_str(), 0755);
        return path.string();
    }
    std::optional<std::string> lastLogin(const std::string& program, const std::string& user) {
        UserLoginMonitor monitor({notifications_, DispatchQueue::main(), [] { return false; },
                                  [](std::function<void()>) {}, [](const std::string&) {},
                                  [user] { return user; }, runner_, clock_, program});
        return monitor.getLastLoginDateOfCurrentUser();
    }

    testing::TempRoot root_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    NotificationCenter notifications_;
    ManualClock clock_;
    process::SystemProcessRunner runner_{Clock::system()};
};

TEST_F(LastLoginTest, FirstLineOfTheUsersOwnLoginGivesMonthDayYearAndTime) {
    using namespace std::chrono;
    const auto december = sys_days{year{2026} / 12 / 20} + hours{12};
    const auto january = sys_days{year{2027} / 1 / 15} + hours{12};
    const std::string alice =
        "alice    pts/0    10.0.0.1    Mon Dec 11 09:15   still logged in\n\nwtmp begins Fri Dec  "
        "1 "
        "08:00:00 2026\n";
    struct Case {
        const char* name;
        std::string output;
        Clock::TimePoint now;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"alice's login", alice, december, "Dec 11 2026 09:15"},
        {"read in January", alice, january, "Dec 11 2027 09:15"},
        {"another user's line", "bob      pts/1    10.0.0.2    Tue Dec 12 10:00   gone\n", december,
         std::nullopt},
        {"empty first line", "\nalice pts/0 Mon Dec 11 09:15\n", december, std::nullopt},
        {"only the trailer", "\nwtmp begins Fri Dec  1 08:00:00 2026\n", december, std::nullopt},
        {"no time in the line", "alice    pts/0    still logged in\n", december, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        clock_.setNow(c.now);
        const std::string program = stub(c.output);
        EXPECT_EQ(lastLogin(program, "alice"), c.expected);
        std::ifstream args(program + ".args");
        std::string line;
        std::getline(args, line);
        EXPECT_EQ(line, "alice -1");
    }
}

TEST_F(LastLoginTest, MissingReaderOrConsoleUserGivesNone) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(lastLogin((root_.path() / "no-such-last").string(), "alice"), std::nullopt);
    EXPECT_TRUE(::testing::internal::GetCapturedStdout().starts_with("Error running `last`: "));

    const std::string program = stub("alice pts/0 Mon Dec 11 09:15\n");
    EXPECT_EQ(lastLogin(program, ""), std::nullopt);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Current user not found"));
    EXPECT_FALSE(std::filesystem::exists(program + ".args"));
}

}  // namespace
}  // namespace corvane
