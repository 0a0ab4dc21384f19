#include <gtest/gtest.h>

#include <algorithm>

#include "tests/Corvane_Agent/accounts/ServiceAccountLifecycleBed.h"
#include "tests/support/MainLoop.h"

// The service account's lifecycle on fakes: the stored state in a keychain in memory, the manual
// clock, a scripted helper tool and recorded windows and alerts.
namespace corvane {
namespace {

using namespace std::chrono_literals;
using Status = ServiceAccountStatus;
using testing::secondOfJanuary;

constexpr const char* kWrongAgain =
    "The provided password is incorrect. You will be prompted again in a few minutes.";
constexpr const char* kNotCompletedText =
    "Corvane Service Account creation has not been completed, as you either cancelled the process "
    "or entered an incorrect password.";
constexpr const char* kCancelledText =
    "You have cancelled the Corvane Service Account creation. You will be prompted again in a few "
    "minutes.";

class ServiceAccountManagerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        testing::pumpMainUntilIdle();
        recorder_->uninstall();
    }
    void store(std::int64_t attempts, std::chrono::seconds ago, Status status) {
        bed_.storeState({attempts, secondOfJanuary() - ago, status});
    }
    bool waitForLine(const std::string& line) {
        return testing::pumpMainUntil([&] { return recorder_->has(LogLevel::INFO, line); });
    }
    // Waits for the alert's log line, then lets the second pass after which it is shown.
    bool alertArrives(const std::string& text) {
        if (!testing::pumpMainUntil([&] {
                return recorder_->contains("showAlertForCancleOrWrongPassword with msg: " + text);
            })) {
            return false;
        }
        oneSecondPasses();
        return true;
    }
    void oneSecondPasses() {
        bed_.settleQueue();
        bed_.clock.advance(1s);
        bed_.settleQueue();
    }
    // Runs the creation's completion the way the window's OK does, and waits for the state.
    void confirm(const std::shared_ptr<ServiceAccountManager>& manager, bool fromRow,
                 std::optional<Status> expected) {
        manager->serviceAccountViewControllerDidConfirm("corvaneserviceaccount", "SER123Ab#45678",
                                                        true, fromRow, "admin", " typed pw ");
        ASSERT_TRUE(testing::pumpMainUntil([&] {
            const auto state = bed_.storedState();
            return expected ? state && state->status == *expected : true;
        }));
        testing::pumpMainUntil([&] { return manager.use_count() == 1; });
    }

    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
    testing::LifecycleBed bed_;
};

TEST_F(ServiceAccountManagerTest, PromptIsDueByTheStoredStateAndTheTimeSinceTheLastAttempt) {
    struct Case {
        std::optional<ServiceAccountState> state;
        bool expected;
        std::string line;
    };
    const auto at = [](std::chrono::seconds ago) { return secondOfJanuary() - ago; };
    const std::string done = "Service account already configured or disabled. No prompt needed.";
    const std::string maximum =
        "Maximum service account prompt attempts (3) reached. No more prompts will be shown.";
    const std::vector<Case> cases{
        {std::nullopt, true, ""},
        {ServiceAccountState{1, at(10s), Status::successwithsecuretoken}, false, done},
        {ServiceAccountState{0, at(10s), Status::disabled}, false, done},
        {ServiceAccountState{3, at(99999s), Status::failed}, false, maximum},
        {ServiceAccountState{1, at(3600s), Status::canceled}, false, ""},
        {ServiceAccountState{1, at(3601s), Status::canceled}, true, "state.attempts value is 1"},
        {ServiceAccountState{2, at(86400s), Status::failed}, false, ""},
        {ServiceAccountState{2, at(86401s), Status::failed}, true, "state.attempts value is 2"},
        {ServiceAccountState{0, at(0s), Status::pending}, true, "state.attempts value is 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state ? printedState(*c.state) : "no state");
        bed_.keychain->removeString(kServiceAccountStateItem, [](Result<bool>) {});
        if (c.state) {
            bed_.storeState(*c.state);
        }
        testing::CallWaiter<bool> answer;
        bed_.manager()->shouldShowPrompt(answer.completion());
        EXPECT_EQ(answer.wait(), c.expected);
        if (!c.line.empty()) {
            EXPECT_TRUE(recorder_->has(LogLevel::INFO, c.line));
        }
    }
}

TEST_F(ServiceAccountManagerTest, ArmingResumesTheRestOfTheIntervalOnThePromptTimer) {
    store(1, 600s, Status::canceled);
    bed_.manager()->scheduleNextPrompt();
    ASSERT_TRUE(
        waitForLine("Resuming service account prompt (#2) \nscheduled with 3000 seconds "
                    "remaining \n(out of 3600 total seconds)"));
    bed_.settleQueue();
    bed_.clock.advance(2999s);
    bed_.settleQueue();
    EXPECT_TRUE(bed_.prompts().empty());
    bed_.clock.advance(1s);
    bed_.settleQueue();
    EXPECT_EQ(bed_.prompts(), std::vector<bool>{false});
}

TEST_F(ServiceAccountManagerTest, ArmingPastTheIntervalAsksAtOnceAndClosedSeriesArmNothing) {
    store(1, 4000s, Status::canceled);
    bed_.manager()->scheduleNextPrompt();
    ASSERT_TRUE(waitForLine("Scheduled interval has already passed, showing prompt now"));
    const auto first = bed_.shownWindow();
    ASSERT_NE(first, nullptr);
    first->dismissController();
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Should show service account prompt: true"));

    struct Case {
        ServiceAccountState state;
        std::string line;
    };
    const std::vector<Case> cases{
        {{0, secondOfJanuary(), Status::pending}, "state.attempts value is 0"},
        {{3, secondOfJanuary(), Status::failed},
         "Maximum service account prompt attempts (3) reached. No more prompts scheduled."},
        {{1, secondOfJanuary(), Status::disabled},
         "Service account already configured or disabled. No prompt scheduled."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        bed_.storeState(c.state);
        bed_.manager()->scheduleNextPrompt();
        ASSERT_TRUE(waitForLine(c.line));
        bed_.settleQueue();
        bed_.clock.advance(100000s);
        bed_.settleQueue();
        EXPECT_TRUE(bed_.prompts().empty());
        EXPECT_EQ(bed_.windows->setUpWindows().size(), 1u);
    }
}

TEST_F(ServiceAccountManagerTest, CreationArgumentsMarkBothPasswordsSecret) {
    struct Case {
        std::optional<std::string> admin;
        bool tokenFlag;
        std::vector<std::string> tail;
        std::vector<std::size_t> secret;
    };
    const std::vector<Case> cases{
        {"admin", true, {"true", "admin", "typed"}, {2, 5}},
        {"", true, {"true", "typed"}, {2, 4}},
        {"admin", false, {"false"}, {2}},
    };
    for (const auto& c : cases) {
        testing::CallWaiter<std::optional<std::string>> done;
        bed_.manager()->createServiceAccount("corvaneserviceaccount", "built", c.tokenFlag, true,
                                             c.admin, std::string("typed"), done.completion());
        ASSERT_TRUE(done.wait().has_value());
        const auto call = bed_.helper.calls().back();
        std::vector<std::string> expected{
            paths::resolve("/Library/Application Support/CorvaneVornMac/components/launchhd/"
                           "CreateServiceAccount.sh")
                .string(),
            "corvaneserviceaccount", "built"};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(call.arguments, expected);
        EXPECT_EQ(call.secretPositions, c.secret);
    }
    bed_.settleQueue();
    EXPECT_FALSE(recorder_->contains("typed"));
    EXPECT_FALSE(recorder_->contains("built"));
}

TEST_F(ServiceAccountManagerTest, SuccessStoresThePasswordAndTheStateWithoutAnAlert) {
    bed_.helper.answer("CreateServiceAccount.sh", {"Done", {}, 0});
    const int before = bed_.posts;
    confirm(bed_.manager(), false, Status::successwithsecuretoken);
    ASSERT_TRUE(waitForLine("Service account created successfully with secure token"));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.storedPassword().has_value(); }));
    oneSecondPasses();
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{1, secondOfJanuary(), Status::successwithsecuretoken}));
    EXPECT_EQ(bed_.storedPassword(), "SER123Ab#45678");
    EXPECT_EQ(bed_.cache->cachedPassword(), "SER123Ab#45678");
    testing::CallWaiter<std::optional<std::string>> read;
    bed_.service->getServiceAccountPassword(read.completion());
    EXPECT_EQ(read.wait(), std::optional<std::optional<std::string>>("SER123Ab#45678"));
    EXPECT_GT(bed_.posts, before);
    EXPECT_TRUE(bed_.alertTexts().empty());
    EXPECT_FALSE(recorder_->contains("SER123Ab#45678"));
}

TEST_F(ServiceAccountManagerTest, FailedCreationsAreRecordedReArmedAndAlerted) {
    struct Case {
        std::string name;
        HelperScriptReply reply;
        std::int64_t attemptsBefore;
        bool fromRow;
        std::string alert;
        std::int64_t attemptsAfter;
    };
    const Error refused{"RuvuvuzuError", 3, "The helper refused"};
    const std::vector<Case> cases{
        {"wrong password, first", {"x Invalid credentials y", {}, 1}, 0, false, kWrongAgain, 1},
        {"wrong password, second", {"Invalid credentials", {}, 1}, 1, false, kWrongAgain, 2},
        {"wrong password, third", {"Invalid credentials", {}, 1}, 2, false, kNotCompletedText, 3},
        {"wrong password, status row",
         {"Invalid credentials", {}, 1},
         2,
         true,
         "The provided password is incorrect.",
         2},
        {"error reply", {std::nullopt, refused, std::nullopt}, 0, false, "The helper refused", 1},
        {"missing script",
         {"env: CreateServiceAccount.sh: No such file or directory\n", {}, 127},
         0,
         false,
         "env: CreateServiceAccount.sh: No such file or directory\n",
         1},
        {"failed script",
         {"CreateServiceAccount.sh: could not create the service account\n", {}, 1},
         0,
         false,
         "CreateServiceAccount.sh: could not create the service account\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.attemptsBefore, 10s, Status::pending);
        bed_.helper.answer("CreateServiceAccount.sh", c.reply);
        const auto alertsBefore = bed_.alertTexts().size();
        confirm(bed_.manager(), c.fromRow, std::nullopt);
        // The manager is done once the state is stored and the alert queued.
        oneSecondPasses();
        ASSERT_EQ(bed_.alertTexts().size(), alertsBefore + 1);
        EXPECT_EQ(bed_.alertTexts().back(), c.alert);
        EXPECT_EQ(bed_.storedState()->attempts, c.attemptsAfter);
        EXPECT_FALSE(bed_.keychain->item(kServiceAccountPasswordItem).has_value());
        EXPECT_TRUE(recorder_->has(LogLevel::INFO,
                                   "showAlertForCancleOrWrongPassword with msg: " + c.alert));
    }
    const auto alert = bed_.windows->alerts().back();
    EXPECT_TRUE(alert.autoDismiss);
    EXPECT_EQ(alert.counterDown, 30);
    EXPECT_TRUE(alert.isFromUserCred);
    EXPECT_TRUE(alert.hasDelegate);
}

TEST_F(ServiceAccountManagerTest, WrongPasswordReArmsTheNextRequestAnHourLater) {
    store(0, 10s, Status::pending);
    bed_.helper.answer("CreateServiceAccount.sh", {"Invalid credentials", {}, 1});
    confirm(bed_.manager(), false, Status::failed);
    ASSERT_TRUE(
        waitForLine("Resuming service account prompt (#2) \nscheduled with 3600 seconds "
                    "remaining \n(out of 3600 total seconds)"));
}

TEST_F(ServiceAccountManagerTest, NoShellRecordsNothingAndAlertsInvalidShellCommand) {
    store(1, 10s, Status::pending);
    bed_.envExecutable = false;
    confirm(bed_.manager(), false, std::nullopt);
    ASSERT_TRUE(alertArrives("Invalid shell command"));
    EXPECT_EQ(bed_.alertTexts(), std::vector<std::string>{"Invalid shell command"});
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{1, secondOfJanuary() - 10s, Status::pending}));
    EXPECT_TRUE(bed_.helper.calls().empty());
}

TEST_F(ServiceAccountManagerTest, NoHelperRecordsAFailureAndAlertsItsDescription) {
    store(0, 10s, Status::pending);
    bed_.helper.unreachable = true;
    confirm(bed_.manager(), false, Status::failed);
    const std::string description =
        RuvuvuzuError::helperConnection("not reachable in this test").toError().description;
    ASSERT_TRUE(alertArrives(description));
    EXPECT_EQ(bed_.alertTexts(), std::vector<std::string>{description});
    EXPECT_EQ(bed_.storedState()->attempts, 1);
}

TEST_F(ServiceAccountManagerTest, CancelCloseAndTimeOutRecordACancelOnlyWhilePresented) {
    // An automatic window cancelled at the first attempt: alert, next window an hour later.
    store(0, 0s, Status::pending);
    bed_.manager()->showServiceAccountPrompt(false);
    auto window = bed_.shownWindow();
    ASSERT_NE(window, nullptr);
    window->onClickCancle();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !window->isPresented(); }));
    ASSERT_TRUE(
        waitForLine("Resuming service account prompt (#2) \nscheduled with 3600 seconds "
                    "remaining \n(out of 3600 total seconds)"));
    ASSERT_TRUE(alertArrives(kCancelledText));
    EXPECT_EQ(bed_.alertTexts(), std::vector<std::string>{kCancelledText});
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{1, secondOfJanuary(), Status::canceled}));
    bed_.clock.advance(3598s);
    bed_.settleQueue();
    EXPECT_TRUE(bed_.prompts().empty());
    bed_.clock.advance(1s);
    bed_.settleQueue();
    EXPECT_EQ(bed_.prompts(), std::vector<bool>{false});

    // The window's later time-out finds it closed.
    bed_.clock.advance(90s);
    ASSERT_TRUE(
        waitForLine("ServiceAccountViewController is not presenting, skipping state "
                    "update"));
    EXPECT_EQ(bed_.storedState()->attempts, 1);
}

TEST_F(ServiceAccountManagerTest,
       WithoutAnAdministratorThePromptIsNotShownLoggedOnceAndTheStatusRowSaysWhy) {
    const std::string line =
        "No administrator account on this computer to create the service account with: the "
        "service account prompt is not shown";
    bed_.administrators.clear();
    store(0, 0s, Status::pending);
    bed_.manager()->showServiceAccountPrompt(false);
    ASSERT_TRUE(waitForLine(line));
    oneSecondPasses();
    EXPECT_TRUE(bed_.alertTexts().empty()) << "the automatic prompt tells no one";
    // Asked for from the status row, the user is told why no window comes.
    const std::string why =
        "The Corvane Service Account cannot be created: this computer has no administrator "
        "account to create it with.";
    bed_.manager()->showServiceAccountPrompt(true);
    ASSERT_TRUE(alertArrives(why));
    EXPECT_EQ(bed_.alertTexts(), std::vector<std::string>{why});
    EXPECT_TRUE(bed_.windows->setUpWindows().empty());
    const auto entries = recorder_->entries();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [&](const LogEntry& entry) { return entry.message == line; }),
              1);
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{0, secondOfJanuary(), Status::pending}))
        << "no attempt counted";

    bed_.administrators = {"ada"};
    bed_.manager()->showServiceAccountPrompt(false);
    const auto window = bed_.shownWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->items(), (std::vector<std::string>{"Select the user account", "ada"}));
    EXPECT_TRUE(window->isPresented());
}

TEST_F(ServiceAccountManagerTest, StatusRowCancelAndTimeOutAndCloseRecordWithoutAlerts) {
    store(1, 0s, Status::failed);
    bed_.manager()->subScheduleNextPrompt(3600, {1, secondOfJanuary(), Status::failed});
    bed_.settleQueue();

    bed_.manager()->showServiceAccountPrompt(true);
    auto fromRow = bed_.shownWindow();
    fromRow->onClickCancle();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !fromRow->isPresented(); }));
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{1, secondOfJanuary(), Status::canceled}));

    // A time-out of an automatic window counts, re-arms and shows nothing.
    bed_.manager()->showServiceAccountPrompt(false);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.windows->setUpWindows().size() == 2; }));
    bed_.clock.advance(90s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.storedState()->attempts == 2; }));
    ASSERT_TRUE(
        waitForLine("Resuming service account prompt (#3) \nscheduled with 86400 seconds "
                    "remaining \n(out of 86400 total seconds)"));

    // The close button records once and does not dismiss the window a second time.
    bed_.manager()->showServiceAccountPrompt(false);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.windows->setUpWindows().size() == 3; }));
    auto closing = bed_.shownWindow();
    int dismissals = 0;
    closing->setWindowHandlers({}, [&] { dismissals += 1; });
    closing->windowShouldClose();
    ASSERT_TRUE(testing::pumpMainUntil([&] { return bed_.storedState()->attempts == 3; }));
    ASSERT_TRUE(alertArrives(kNotCompletedText));
    EXPECT_EQ(dismissals, 0);
    EXPECT_EQ(bed_.alertTexts(), std::vector<std::string>{kNotCompletedText});
}

TEST_F(ServiceAccountManagerTest, EnableAndDisableChangeOnlyTheRecordedStatus) {
    store(2, 100s, Status::failed);
    bed_.keychain->setItem(kServiceAccountPasswordItem,
                           bed_.service->encryptServiceAccountPassword("stored"));
    bed_.manager()->handleEnableServiceAccount();
    ASSERT_TRUE(waitForLine("Service account enabled successfully with secure token"));
    EXPECT_EQ(bed_.storedState(),
              (ServiceAccountState{2, secondOfJanuary(), Status::successwithsecuretoken}));

    bed_.manager()->handleDisableServiceAccount();
    ASSERT_TRUE(waitForLine("Service account disabled successfully"));
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{2, secondOfJanuary(), Status::disabled}));
    EXPECT_EQ(bed_.storedPassword(), "stored");
    EXPECT_TRUE(bed_.helper.calls().empty());

    bed_.keychain->removeString(kServiceAccountPasswordItem, [](Result<bool>) {});
    bed_.manager()->handleEnableServiceAccount();
    ASSERT_TRUE(waitForLine("Service account enabled successfully with pending status"));
    ASSERT_NE(bed_.shownWindow(), nullptr);
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{0, secondOfJanuary(), Status::pending}));
    EXPECT_FALSE(bed_.shownWindow()->isFromClickStatusRow);
}

TEST_F(ServiceAccountManagerTest, DeletionRemovesTheItemsOnlyWhenTheAccountIsGone) {
    const auto sealedPassword = bed_.service->encryptServiceAccountPassword("stored");
    const auto seed = [&] {
        store(1, 0s, Status::successwithsecuretoken);
        bed_.keychain->setItem(kServiceAccountPasswordItem, sealedPassword);
    };
    struct Case {
        std::string name;
        HelperScriptReply reply;
        bool accountGone;
        bool removed;
    };
    const std::vector<Case> cases{
        {"still listed", {"", {}, 0}, false, false},
        {"missing script",
         {"env: DeleteUser.sh: No such file or directory\n", {}, 127},
         false,
         false},
        {"gone", {"", {}, 0}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        seed();
        if (c.accountGone) {
            bed_.removeAccount();
        }
        bed_.helper.answer("DeleteUser.sh", c.reply);
        const auto calls = bed_.helper.calls().size();
        auto manager = bed_.manager();
        manager->deleteServiceAccount();
        ASSERT_TRUE(testing::pumpMainUntil([&] { return manager.use_count() == 1; }));
        bed_.settleQueue();
        ASSERT_EQ(bed_.helper.calls().size(), calls + 1);
        EXPECT_EQ(bed_.helper.calls().back().arguments,
                  (std::vector<std::string>{
                      paths::resolve("/Library/Application Support/CorvaneVornMac/components/"
                                     "launchhd/DeleteUser.sh")
                          .string(),
                      "_corvaneserviceaccount"}));
        EXPECT_EQ(bed_.keychain->item(kServiceAccountPasswordItem).has_value(), !c.removed);
        EXPECT_EQ(bed_.keychain->item(kServiceAccountStateItem).has_value(), !c.removed);
    }
    bed_.envExecutable = false;
    const auto calls = bed_.helper.calls().size();
    bed_.manager()->deleteServiceAccount();
    EXPECT_EQ(bed_.helper.calls().size(), calls);
}

TEST_F(ServiceAccountManagerTest, StatusCheckOpensTheFirstRequestOnceForARecentEnrollment) {
    bed_.keychain->removeString(kServiceAccountStateItem, [](Result<bool>) {});
    bed_.installProfileAgo(1h, "Corvane Enrollment");
    testing::CallWaiter<bool> first;
    bed_.manager()->shouldShowServiceAccountStatus(first.completion());
    EXPECT_EQ(first.wait(), true);
    // The completion answers before the stored state has been read and the line written.
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return recorder_->contains(" (within the last 48 hours)"); }));
    ASSERT_NE(bed_.shownWindow(), nullptr);
    EXPECT_FALSE(bed_.schedule->load());
    EXPECT_EQ(bed_.storedState(), (ServiceAccountState{0, secondOfJanuary(), Status::pending}));

    testing::CallWaiter<bool> second;
    bed_.manager()->shouldShowServiceAccountStatus(second.completion());
    EXPECT_EQ(second.wait(), true);
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return recorder_->contains("so not showing service account automatic popup"); }));
    EXPECT_EQ(bed_.windows->setUpWindows().size(), 1u);
}

TEST_F(ServiceAccountManagerTest, StatusCheckWithAStateArmsAndOldOrMissingEnrollmentsDoNot) {
    store(1, 600s, Status::canceled);
    bed_.installProfileAgo(1h, "Corvane Enrollment");
    testing::CallWaiter<bool> recent;
    bed_.manager()->shouldShowServiceAccountStatus(recent.completion());
    EXPECT_EQ(recent.wait(), true);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return recorder_->contains(std::string(20, ' ') +
                                   "Corvane Enrollment was installed recently: \n");
    }));
    ASSERT_TRUE(
        waitForLine("Resuming service account prompt (#2) \nscheduled with 3000 seconds "
                    "remaining \n(out of 3600 total seconds)"));

    bed_.schedule->store(true);
    bed_.installProfileAgo(49h, "Corvane Enrollment");
    testing::CallWaiter<bool> old;
    bed_.manager()->shouldShowServiceAccountStatus(old.completion());
    EXPECT_EQ(old.wait(), true);
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        return recorder_->contains("Corvane Enrollment was installed more than 48 hours ago:");
    }));
    EXPECT_TRUE(bed_.schedule->load());

    bed_.installProfileAgo(1h, "Other");
    testing::CallWaiter<bool> none;
    bed_.manager()->shouldShowServiceAccountStatus(none.completion());
    EXPECT_EQ(none.wait(), false);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Corvane Enrollment profile not found"));

    // A record that others may write is refused, and so is its listing.
    const auto record = bed_.profiles->recordPath();
    std::filesystem::permissions(record, std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::add);
    testing::CallWaiter<bool> failed;
    bed_.manager()->shouldShowServiceAccountStatus(failed.completion());
    EXPECT_EQ(failed.wait(), false);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO,
                               "Failed to fetch enrollment data: The profile "
                               "record " +
                                   record.string() + " is writable by group or others"));
    EXPECT_TRUE(bed_.windows->setUpWindows().empty());
}

}  // namespace
}  // namespace corvane
