#include <gtest/gtest.h>

#include <sqlite3.h>
#include <atomic>

#include <chrono>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "tests/Corvane_Agent/jit_admin/JITGrantTestSupport.h"

namespace corvane::jit {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FakeAdminRights;
using corvane::testing::pumpMainUntil;
using ui::FloatingWindowKind;
using Change = FakeAdminRights::TypeChange;

class JITGrantFlowTest : public testing::JITGrantTest {
  protected:
    // Waits until the jitId's row reads `status`.
    bool becomes(const std::string& jitId, const std::string& status) {
        return pumpMainUntil([&] {
            const auto stored = row(jitId);
            return stored && stored->status == status;
        });
    }
    bool changesReach(std::size_t count) {
        return pumpMainUntil([&] { return accounts_->changes().size() >= count; });
    }
};

TEST_F(JITGrantFlowTest, ParameterChecksAndTheExistingAccounts) {
    JJITRequestModel complete;
    complete.jitId = "J1";
    complete.userName = "alice";
    complete.durationInMinutes = 60;
    complete.endTime = clock_.now() + 1h;
    struct Case {
        const char* name;
        std::function<void(JJITRequestModel&)> change;
        std::optional<std::string> error;
        std::int64_t leftTime;
    };
    const std::vector<Case> cases = {
        {"no jitId", [](auto& r) { r.jitId.reset(); }, "Missing required JIT parameters", 0},
        {"no userName", [](auto& r) { r.userName.reset(); }, "Missing required JIT parameters", 0},
        {"no duration", [](auto& r) { r.durationInMinutes.reset(); },
         "Missing required JIT parameters", 0},
        {"no end", [](auto& r) { r.endTime.reset(); }, "Missing required JIT parameters", 0},
        {"nobody exists", [](auto& r) { r.userName = "carol,dave"; }, "User not present.", 0},
        {"end 2 s past", [this](auto& r) { r.endTime = clock_.now() - 2s; }, "Date Issue.", 0},
        {"end 0.4 s ahead", [this](auto& r) { r.endTime = clock_.now() + 400ms; }, std::nullopt, 0},
        {"an hour ahead", [](auto&) {}, std::nullopt, 3600},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = complete;
        c.change(record);
        const auto check = service_->checkJITParameters(record);
        EXPECT_EQ(check.errorText, c.error);
        EXPECT_EQ(check.leftTime, c.leftTime);
    }

    EXPECT_EQ(service_->userExistsUsingOpenDirectory(" alice , ,carol,bob\t"), "alice,bob");
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "User 'alice' found using OpenDirectory via UserManager"));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "User 'carol' not found using OpenDirectory via UserManager"));
    EXPECT_EQ(linesWith("User '' "), 0u);
}

TEST_F(JITGrantFlowTest, AllAdministratorsComparesExactly) {
    struct Case {
        const char* names;
        bool all;
    };
    for (const auto& c : {Case{"root", true}, Case{" root\t", true}, Case{"Root", false},
                          Case{"", false}, Case{"root,", false}, Case{"root,alice", false}}) {
        SCOPED_TRACE(c.names);
        EXPECT_EQ(service_->areAllUsersAdmins(c.names), c.all);
    }
    accounts_->directoryDown = true;
    EXPECT_FALSE(service_->areAllUsersAdmins("root"));
}

TEST_F(JITGrantFlowTest, ApprovalOfAdministratorsAlreadyChangesNothing) {
    const auto record = request("J1", "root", 60, 1h);
    EXPECT_EQ(grant(record), std::make_pair(true, std::optional<std::string>()));
    EXPECT_TRUE(accounts_->changes().empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(windows_.windows->windows().empty());
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
    EXPECT_EQ(linesWith("updateStatusInDB"), 0u);
}

TEST_F(JITGrantFlowTest, GrantRaisesTheAccountShowsTheSessionAndLowersItAtTheEnd) {
    const auto record = request("J1", "alice", 60, 1h, "ACTIVE");
    EXPECT_EQ(grant(record), std::make_pair(true, std::optional<std::string>()));
    EXPECT_EQ(row("J1")->status, "ACTIVE");
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");
    EXPECT_EQ(accounts_->changes(), (std::vector<Change>{{"", "alice"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "User Modify succeeded; now admin."));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Time left: 60 minutes"));

    ASSERT_EQ(notices().size(), 1u);
    const auto notice = notices().front();
    const std::string body =
        "Your request for Just-In-Time Admin Access is approved for 60 Minutes. Reason \u2013 m";
    EXPECT_EQ(notice.content.title, "JIT Request Approved");
    EXPECT_EQ(notice.content.body, body);
    EXPECT_EQ(notice.identifier.rfind("JIT-ACTIVE-", 0), 0u);
    EXPECT_NE(notice.identifier.find('.'), std::string::npos);
    const auto alerts = open(FloatingWindowKind::alert);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts.front()->title(), "JIT Request Approved");
    const auto countdowns = open(FloatingWindowKind::countdown);
    ASSERT_EQ(countdowns.size(), 1u);
    EXPECT_EQ(countdowns.front()->title(), "Remaining Just-In-Time Admin Access duration");
    EXPECT_EQ(service_->timerNotify()->currentIdentifier(), "jit-J1-notification");
    EXPECT_EQ(service_->timerNotify()->message(), "You are admin user now");
    EXPECT_EQ(service_->timerNotify()->timeRemaining(), 3600);
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 1u);

    clock_.advance(1h);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(changesReach(2));
    EXPECT_EQ(accounts_->changes().back(), (Change{"alice", ""}));
    ASSERT_TRUE(pumpMainUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices().back().content.title, "JIT Access Completed");
    EXPECT_EQ(notices().back().content.body,
              "Your Just-In-Time Admin Access duration of 60 Minutes is completed.");
    ASSERT_TRUE(pumpMainUntil([&] { return service_->automaticDowngradeTimerCount() == 0; }));
}

// However long the account change and the queues after it take, the session ends at the
// request's end, not that long after it.
TEST_F(JITGrantFlowTest, TheSessionEndsAtTheRequestsEndHoweverLongTheChangeTook) {
    const auto record = request("J1", "alice", 60, 1h, "ACTIVE");
    accounts_->duringChange = [this] { clock_.advance(30s); };
    EXPECT_TRUE(grant(record).first);
    accounts_->duringChange = nullptr;
    advance(1h - 31s);
    EXPECT_EQ(row("J1")->status, "ACTIVE");
    EXPECT_EQ(accounts_->changes().size(), 1u);
    clock_.advance(1s);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(changesReach(2));
    EXPECT_EQ(accounts_->changes().back(), (Change{"alice", ""}));
}

TEST_F(JITGrantFlowTest, EndOfAPausedSessionAndAFailingRevert) {
    const auto record = request("J1", "alice", 60, 119s);
    ASSERT_TRUE(grant(record).first);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Time left: 1 minutes"));
    store_->updateStatusInDB("J1", "PAUSED");
    accounts_->changeFails = "boom";
    clock_.advance(119s);
    ASSERT_TRUE(becomes("J1", "EXPIRED"));
    ASSERT_TRUE(pumpMainUntil([&] { return linesWith("Revert-to-standard error: boom") == 1; }));
    ASSERT_TRUE(pumpMainUntil([&] { return notices().size() == 2; }));
    EXPECT_EQ(notices().back().content.title, "JIT Access Completed");
    ASSERT_TRUE(pumpMainUntil([&] { return service_->automaticDowngradeTimerCount() == 0; }));
}

TEST_F(JITGrantFlowTest, OnlyTheAccountsAGrantRaisedAreLowered) {
    // "bob" was an administrator before: only "alice" goes back.
    accounts_ = std::make_shared<FakeAdminRights>(std::set<std::string>{"alice", "bob"},
                                                  std::vector<std::string>{"bob"});
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    ASSERT_TRUE(grant(request("J1", "alice,bob", 60, 1h)).first);
    EXPECT_EQ(row("J1")->raisedAccounts, "alice");

    // Two sessions raise "alice": she stays an administrator until the last one ends.
    ASSERT_TRUE(grant(request("J2", "alice", 90, 90min)).first);
    EXPECT_EQ(row("J2")->raisedAccounts, "alice");
    clock_.advance(1h);
    ASSERT_TRUE(becomes("J1", "COMPLETED"));
    ASSERT_TRUE(pumpMainUntil([&] { return linesWith("Reverted to standard for user: ") == 1; }));
    EXPECT_EQ(accounts_->changes().size(), 2u);
    clock_.advance(30min);
    ASSERT_TRUE(becomes("J2", "COMPLETED"));
    ASSERT_TRUE(changesReach(3));
    EXPECT_EQ(accounts_->changes().back(), (Change{"alice", ""}));
    ASSERT_TRUE(pumpMainUntil([&] { return linesWith("Reverted to standard for user: ") == 2; }));
}

TEST_F(JITGrantFlowTest, DirectoryDownFailsTheGrantWithItsError) {
    const auto record = request("J1", "alice", 60, 1h);
    // The existence check runs first; the group read is what fails.
    struct DownGroup : FakeAdminRights {
        using FakeAdminRights::FakeAdminRights;
        Result<std::vector<std::string>> administrators() const override {
            return Error{"Directory", 5, "group unreadable"};
        }
    };
    accounts_ = std::make_shared<DownGroup>(std::set<std::string>{"alice"});
    service_ = JITService::make({clock_, accounts_, store_, networkClock_, userNotes_,
                                 &DispatchQueue::main(), acks_, &preferences_});
    EXPECT_EQ(grant(record), std::make_pair(false, std::optional<std::string>("group unreadable")));
    EXPECT_TRUE(accounts_->changes().empty());
    EXPECT_TRUE(notices().empty());
}

// A failed grant lowers what its record names before it answers: the server never hears of the
// failure while the account may still be an administrator.
TEST_F(JITGrantFlowTest, EveryElevationErrorFailsTheGrantWithoutSession) {
    for (const char* error :
         {"Invalid shell command", "The connection to the helper was invalidated",
          "User alice does not exist", "UserTypeChange.sh: No such file"}) {
        SCOPED_TRACE(error);
        accounts_->changeFails = error;
        const auto before = accounts_->changes().size();
        const auto record = request(std::string("J-") + error, "alice", 60, 1h);
        std::atomic<std::size_t> changesAtTheAnswer{0};
        service_->startJIT(record, false, "approve", [&](bool, const std::optional<std::string>&) {
            changesAtTheAnswer = accounts_->changes().size();
        });
        ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return changesAtTheAnswer > 0; }));
        EXPECT_EQ(changesAtTheAnswer.load(), before + 2)
            << "raising, then lowering, then the answer";
        settle();
        const auto again = request(std::string("K-") + error, "alice", 60, 1h);
        EXPECT_EQ(grant(again), std::make_pair(false, std::optional<std::string>(error)));
        EXPECT_TRUE(log_->has(LogLevel::ERROR, std::string("User Modify error: ") + error));
    }
    EXPECT_TRUE(notices().empty());
    EXPECT_TRUE(windows_.windows->windows().empty());
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 0u);
}

TEST_F(JITGrantFlowTest, NoTimeLeftLowersAndEndsTheRow) {
    struct Case {
        const char* jitId;
        const char* status;
        const char* stored;
    };
    for (const auto& c : {Case{"J1", "ACTIVE", "COMPLETED"}, Case{"J2", "PAUSED", "EXPIRED"}}) {
        SCOPED_TRACE(c.status);
        const auto record = request(c.jitId, "alice", 60, 400ms, c.status);
        EXPECT_EQ(grant(record),
                  std::make_pair(false, std::optional<std::string>("Time Already expired")));
        ASSERT_TRUE(becomes(c.jitId, c.stored));
    }
    ASSERT_TRUE(pumpMainUntil([&] { return notices().size() == 1; }));
    EXPECT_EQ(notices().front().content.title, "JIT Access Expired");
    EXPECT_TRUE(accounts_->changes().empty());
}

TEST_F(JITGrantFlowTest, ExtensionReplacesWindowAndDowngradeAndTwoRequestsKeepOneWindow) {
    const auto first = request("J1", "alice", 60, 1h);
    ASSERT_TRUE(grant(first).first);
    const auto window = open(FloatingWindowKind::countdown).front();

    auto longer = first;
    longer.endTime = clock_.now() + 90min;
    ASSERT_TRUE(grant(longer, true, "extension").first);
    EXPECT_EQ(accounts_->changes().size(), 2u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "A request got extension"));
    EXPECT_FALSE(window->isOpen());
    ASSERT_EQ(open(FloatingWindowKind::countdown).size(), 1u);
    EXPECT_EQ(service_->timerNotify()->timeRemaining(), 5400);
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 1u);
    clock_.advance(1h);
    settle();
    EXPECT_EQ(row("J1")->status, "ACTIVE");

    ASSERT_TRUE(grant(request("J2", "bob", 60, 1h)).first);
    ASSERT_EQ(open(FloatingWindowKind::countdown).size(), 1u);
    EXPECT_EQ(service_->timerNotify()->currentIdentifier(), "jit-J2-notification");
    EXPECT_EQ(service_->automaticDowngradeTimerCount(), 2u);
}

TEST_F(JITGrantFlowTest, NoticeTextsByStatus) {
    const std::string r = ". Reason \u2013 m";
    struct Case {
        const char* status;
        std::string title;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"ACTIVE", "JIT Request Approved",
         "Your request for Just-In-Time Admin Access is approved for 5 Minutes" + r},
        {"SCHEDULED", "JIT Request Scheduled",
         "Your request for Just-In-Time Admin Access is scheduled for 5 Minutes" + r},
        {"RESUMED", "JIT Access Resumed",
         "You have 1 hour 5 minutes remaining for your Just-In-Time Admin Access session."},
        {"REVOKED", "JIT Access Revoked",
         "Your Just-In-Time Admin Access is revoked by your IT Admin" + r},
        {"COMPLETED", "JIT Access Completed",
         "Your Just-In-Time Admin Access duration of 5 Minutes is completed."},
        {"PAUSED", "JIT Access Paused",
         "Your Just-In-Time Admin Access session has been paused" + r},
        {"EXPIRED", "JIT Access Expired", "Your Just-In-Time Admin Access is expired."},
        {"DENIED", "JIT Request Denied",
         "Your request for Just-In-Time Admin Access is denied" + r},
        {"Active", "JIT Notification", "m"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(JITService::notificationContent(c.status, 5, "m", 3900),
                  std::make_pair(c.title, c.body));
    }

    service_->showNotificationInNotificationCentre("PAUSED", 5, "m", 0);
    settle();
    EXPECT_EQ(notices().size(), 1u);
    EXPECT_TRUE(open(FloatingWindowKind::alert).empty());
    userNotes_->failNextAdd(Error{"Center", 1, "no permission"});
    service_->showNotificationInNotificationCentre("DENIED", 0, "m", 0);
    settle();
    EXPECT_TRUE(log_->has(
        LogLevel::ERROR,
        "Error scheduling JIT notification: Failed to schedule notification: no permission"));
    EXPECT_EQ(open(FloatingWindowKind::alert).size(), 1u);
}

TEST_F(JITGrantFlowTest, DeviceRequestsAreCountedWhateverTheirStatus) {
    for (const auto& [jitId, device, status] :
         std::vector<std::tuple<std::string, bool, std::string>>{
             {"D1", true, "PENDING"}, {"D2", true, "COMPLETED"}, {"S1", false, "ACTIVE"}}) {
        JITJobTable stored;
        stored.jitId = jitId;
        stored.isADeviceRequest = device;
        stored.status = status;
        insert(std::vector<JITJobTable>{stored});
    }
    std::promise<std::size_t> counted;
    service_->countDeviceRequests([&](std::size_t count) { counted.set_value(count); });
    EXPECT_EQ(counted.get_future().get(), 2u);

    run([](store::Context& context) {
        sqlite3_exec(context.connection(), "DROP TABLE JITJobTable", nullptr, nullptr, nullptr);
    });
    std::promise<std::size_t> failed;
    service_->countDeviceRequests([&](std::size_t count) { failed.set_value(count); });
    EXPECT_EQ(failed.get_future().get(), 0u);
    EXPECT_EQ(linesWith("countDeviceRequests: Failed to count device requests: "), 1u);
}

}  // namespace
}  // namespace corvane::jit
