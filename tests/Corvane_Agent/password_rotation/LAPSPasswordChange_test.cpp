#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "tests/Corvane_Agent/password_rotation/LAPSTestSupport.h"

namespace corvane::laps {
namespace {

using namespace std::chrono_literals;
using testing::FakeLAPSAccounts;
using testing::LAPSOutcome;
using ServiceAccount = FakeLAPSAccounts::ServiceAccount;

constexpr auto kMedium = JLAPSModel::PasswordComplexityModel::medium;
const std::string kDisabledText =
    "Password reset failed as the Service Account is Disable on the target device.";

class LAPSPasswordChangeTest : public testing::LAPSTest {
  protected:
    LAPSPasswordChangeTest() {
        accounts_ = std::make_shared<FakeLAPSAccounts>(
            std::map<std::string, std::string>{{"alice", "old-Pass-1"}});
    }
    std::shared_ptr<LAPSUser> alice(const std::string& password = "old-Pass-1") {
        insertAccount("501", "alice", password);
        return std::make_shared<LAPSUser>(LAPSUser{.uid = "501",
                                                   .username = "alice",
                                                   .status = LAPSStatusModel::unchanged,
                                                   .password = password});
    }
    LAPSOutcome rotate(const std::shared_ptr<LAPSUser>& user, std::int64_t length = 16) {
        return complete([&](auto done) { service().rotatePassword(user, length, kMedium, done); });
    }
};

TEST_F(LAPSPasswordChangeTest, ChangesFollowTheirPaths) {
    struct Case {
        const char* name;
        std::string storedPassword;
        FakeLAPSAccounts::Switches switches;
        bool fromRotate;
        LAPSOutcome outcome;
        std::vector<std::string> calls;
        bool changed;
        std::vector<std::string> userNames;
        const char* logged;
    };
    const std::vector<Case> cases{
        {"script succeeds",
         "old-Pass-1",
         {},
         true,
         {true, ""},
         {"changePassword alice hint"},
         true,
         {},
         "Password changed successfully for user alice"},
        {"empty stored password",
         "",
         {},
         true,
         {true, ""},
         {"resetPasswordAsServiceAccount alice"},
         true,
         {},
         "Current password is empty for user alice"},
        {"wrong stored password",
         "old-Pass-1",
         {.passwordRefused = true},
         true,
         {true, ""},
         {"changePassword alice hint", "resetPasswordAsServiceAccount alice"},
         true,
         {},
         "Failed to change password for user alice: Current password is wrong. Trying with "
         "service account"},
        {"service account disabled in a rotation",
         "old-Pass-1",
         {.scriptFails = true, .serviceAccount = ServiceAccount::disabled},
         true,
         {false, kDisabledText},
         {"changePassword alice hint", "resetPasswordAsServiceAccount alice"},
         false,
         {"alice"},
         "Failed to change pwd for user alice by service ac: Password reset failed as the "
         "Service Account is Disable on the target device."},
        {"service account disabled in the set-up",
         "",
         {.serviceAccount = ServiceAccount::disabled},
         false,
         {false, kDisabledText},
         {"resetPasswordAsServiceAccount alice"},
         false,
         {},
         "Current password is empty for user alice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        accounts_ = std::make_shared<FakeLAPSAccounts>(
            std::map<std::string, std::string>{{"alice", "old-Pass-1"}});
        accounts_->set(c.switches);
        // A fresh row each time: a pending password left by the case before would be settled.
        run([](store::Context& context) {
            sqlite3_exec(context.connection(), "DELETE FROM LAPSUsersTable", nullptr, nullptr,
                         nullptr);
        });
        insertAccount("501", "alice", c.storedPassword);
        auto user = std::make_shared<LAPSUser>(
            LAPSUser{.uid = "501", .username = "alice", .password = c.storedPassword});
        laps::LAPSEnvironment environment = service().environment();
        environment.accounts = accounts_;
        LAPSService fresh(environment);
        clock_.advance(1s);
        EXPECT_EQ(complete([&](auto done) {
                      fresh.changePassword(user, "new-Pass-2", "hint", c.fromRotate, done);
                  }),
                  c.outcome);
        EXPECT_EQ(accounts_->calls(), c.calls);
        EXPECT_EQ(fresh.userNames(), c.userNames);
        EXPECT_TRUE(log_->contains(c.logged));
        const auto after = fresh.snapshot(*user);
        if (c.changed) {
            EXPECT_EQ(after.password, "new-Pass-2");
            EXPECT_EQ(after.status, LAPSStatusModel::changed);
            EXPECT_EQ(after.updatedAt, clock_.now());
            EXPECT_EQ(accounts_->passwordOf("alice"), "new-Pass-2");
        } else {
            EXPECT_EQ(after.password, c.storedPassword);
            EXPECT_EQ(after.status, LAPSStatusModel::unchanged);
            EXPECT_FALSE(after.updatedAt);
        }
    }
}

TEST_F(LAPSPasswordChangeTest, RotationKeepsTheNewPasswordPendingBeforeTheChange) {
    auto user = alice();
    accounts_->set({.scriptFails = true, .serviceAccount = ServiceAccount::missing});
    const auto failed = rotate(user);
    EXPECT_FALSE(failed.success);
    ASSERT_EQ(generated().size(), 1u);
    // The account was not changed, but nothing proves it: the generated password stays pending.
    EXPECT_EQ(rows().at(0).pendingPassword, generated()[0]);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "New password generated for user alice"));

    accounts_->set({});
    EXPECT_EQ(rotate(user), (LAPSOutcome{true, ""}));
    ASSERT_EQ(generated().size(), 2u);
    EXPECT_EQ(accounts_->passwordOf("alice"), generated()[1]);
    EXPECT_EQ(service().snapshot(*user).password, generated()[1]);
    // The stale pending password was asked about and dropped before the second change.
    EXPECT_EQ(accounts_->calls().at(2), "checkPassword alice");
    EXPECT_EQ(rows().at(0).pendingPassword, generated()[1]);
    EXPECT_TRUE(log_->contains("Pending password of user alice was never applied"));

    // The rotation's final write promotes it.
    complete([&](auto done) { store().updateUserRecord({service().snapshot(*user)}, done); });
    EXPECT_EQ(rows().at(0).password, generated()[1]);
    EXPECT_EQ(rows().at(0).pendingPassword, std::nullopt);
    expectLogFreeOf(generated());
    expectLogFreeOf({"old-Pass-1"});
}

TEST_F(LAPSPasswordChangeTest, RotationStopsWhenNoPasswordOrNoPendingValueCanBeKept) {
    auto user = alice();
    EXPECT_EQ(rotate(user, 7), (LAPSOutcome{false, "Failed to generate new password"}));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to generate new password for user alice"));

    run([](store::Context& context) {
        sqlite3_exec(context.connection(),
                     "CREATE TRIGGER fail_pending BEFORE UPDATE ON LAPSUsersTable BEGIN SELECT "
                     "RAISE(ABORT, 'disk full'); END",
                     nullptr, nullptr, nullptr);
    });
    EXPECT_EQ(rotate(user), (LAPSOutcome{false, "Update failed"}));
    EXPECT_TRUE(accounts_->calls().empty());
    EXPECT_EQ(accounts_->passwordOf("alice"), "old-Pass-1");
    EXPECT_EQ(service().snapshot(*user).password, "old-Pass-1");
}

TEST_F(LAPSPasswordChangeTest, SetUpChangeKeepsThePolicyPasswordPendingToo) {
    auto user = alice();
    const auto change = [&] {
        return complete([&](auto done) {
            service().changePassword(user, "policy-Pass-3", "hint", false, done);
        });
    };
    accounts_->set({.scriptFails = true, .serviceAccount = ServiceAccount::missing});
    EXPECT_FALSE(change().success);
    EXPECT_EQ(rows().at(0).pendingPassword, "policy-Pass-3");
    EXPECT_EQ(rows().at(0).password, "old-Pass-1");

    // The next change settles it (the account never got it), keeps it again and changes.
    accounts_->set({});
    EXPECT_EQ(change(), (LAPSOutcome{true, ""}));
    EXPECT_EQ(accounts_->passwordOf("alice"), "policy-Pass-3");
    EXPECT_EQ(rows().at(0).pendingPassword, "policy-Pass-3");
    // The set-up's write of the record promotes it.
    complete([&](auto done) { store().updateUserRecord({service().snapshot(*user)}, done); });
    EXPECT_EQ(rows().at(0).password, "policy-Pass-3");
    EXPECT_EQ(rows().at(0).pendingPassword, std::nullopt);

    run([](store::Context& context) {
        sqlite3_exec(context.connection(),
                     "CREATE TRIGGER fail_setup_pending BEFORE UPDATE ON LAPSUsersTable BEGIN "
                     "SELECT RAISE(ABORT, 'disk full'); END",
                     nullptr, nullptr, nullptr);
    });
    const auto callsBefore = accounts_->calls().size();
    EXPECT_EQ(change(), (LAPSOutcome{false, "Update failed"}));
    EXPECT_EQ(accounts_->calls().size(), callsBefore);
    expectLogFreeOf({"policy-Pass-3", "old-Pass-1"});
}

constexpr const char* kCrashFolderVariable = "CORVANE_TEST_LAPS_CRASH_FOLDER";

// Runs in the death test's own process over the parent's files: the rotation is killed once the
// account holds the new password, before anything stores it as the current one.
[[noreturn]] void rotateUntilKilled(const std::filesystem::path& folder,
                                    const EncryptionManager& cipher) {
    auto database = std::make_unique<CoreDataHelper>(folder / "data", makeStoredDataCipher(cipher));
    auto accounts = std::make_shared<FakeLAPSAccounts>(std::map<std::string, std::string>{},
                                                       folder / "accounts");
    accounts->set({.killAfterChange = true});
    LAPSEnvironment environment;
    environment.store = std::make_shared<LAPSHelper>(*database, Clock::system());
    environment.accounts = accounts;
    environment.clock = &Clock::system();
    environment.queue = &DispatchQueue::main();
    const LAPSPasswordUtil passwords(SecureRandom::system());
    environment.generatePassword = [&passwords](std::int64_t length,
                                                JLAPSModel::PasswordComplexityModel complexity) {
        return passwords.generatePassword(length, complexity);
    };
    LAPSService service(environment);
    auto user = std::make_shared<LAPSUser>(
        LAPSUser{.uid = "501", .username = "alice", .password = "old-Pass-1"});
    service.rotatePassword(user, 16, kMedium, [](bool, const std::string&) {});
    testing::pumpMainUntil([] { return false; }, 20s);
    std::_Exit(0);
}

class LAPSRotationCrashTest : public testing::LAPSTest {
  protected:
    LAPSRotationCrashTest() { std::filesystem::create_directories(root_.path() / "crash/data"); }
    std::filesystem::path folder() const { return root_.path() / "crash"; }
};

// Killed between the account's change and the row's write: the row holds what the account has
// before the first report reads it, so the server gets the password the account has; the next
// change starts from it through the script, without the service account.
TEST_F(LAPSRotationCrashTest, KilledRotationIsSettledBeforeTheFirstReport) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* childFolder = std::getenv(kCrashFolderVariable);
    if (childFolder == nullptr) {
        CoreDataHelper parent(folder() / "data", makeStoredDataCipher(cipher_));
        auto row =
            LAPSUsersTable::makeNew("501", "alice", "Alice", "old-Pass-1", false, "New", clock_);
        std::promise<bool> done;
        parent.performBackgroundTask([&](store::Context& context) { context.insert(row); },
                                     [&](bool ok) { done.set_value(ok); });
        ASSERT_TRUE(done.get_future().get());
        std::ofstream(folder() / "accounts") << "alice\nold-Pass-1\n";
        setenv(kCrashFolderVariable, folder().c_str(), 1);
    }
    EXPECT_EXIT(rotateUntilKilled(childFolder ? childFolder : folder(), cipher_),
                ::testing::KilledBySignal(SIGKILL), "");
    unsetenv(kCrashFolderVariable);

    // Reopened: the old password is still the stored one, the new one pending, and the account
    // holds the pending one.
    CoreDataHelper reopened(folder() / "data", makeStoredDataCipher(cipher_));
    accounts_ = std::make_shared<FakeLAPSAccounts>(std::map<std::string, std::string>{},
                                                   folder() / "accounts");
    const auto readRows = [&] {
        std::vector<LAPSUsersTable> rows;
        std::promise<void> read;
        reopened.performBackgroundTask(
            [&](store::Context& context) {
                rows = fetchEntities<LAPSUsersTable>(std::nullopt, std::nullopt, std::nullopt,
                                                     std::nullopt, context)
                           .value();
            },
            [&](bool) { read.set_value(); });
        read.get_future().get();
        return rows;
    };
    auto rows = readRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].password, "old-Pass-1");
    ASSERT_TRUE(rows[0].pendingPassword);
    const auto pending = *rows[0].pendingPassword;
    EXPECT_EQ(accounts_->passwordOf("alice"), pending);

    LAPSEnvironment environment = service().environment();
    environment.store = std::make_shared<LAPSHelper>(reopened, clock_);
    environment.accounts = accounts_;
    std::vector<std::string> reports;
    environment.post = [&reports](const std::string&, const std::string& body, const std::string&,
                                  LAPSEnvironment::PostCompletion completion) {
        reports.push_back(body);
        completion(std::string("<Response>OK</Response>"));
    };
    const auto next = std::make_shared<LAPSService>(environment);
    EXPECT_EQ(complete([&](auto done) {
                  next->config().updatePendingStatusToServer(std::nullopt, done);
              }),
              (LAPSOutcome{true, ""}));
    rows = readRows();
    EXPECT_EQ(rows.at(0).password, pending);
    EXPECT_FALSE(rows.at(0).pendingPassword);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(pending), std::string::npos);
    EXPECT_EQ(reports[0].find("old-Pass-1"), std::string::npos);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Pending password of user alice was applied before"));
    expectLogFreeOf({pending});

    auto user = std::make_shared<LAPSUser>(
        LAPSUser{.uid = "501", .username = "alice", .password = pending});
    const auto callsBefore = accounts_->calls().size();
    EXPECT_EQ(complete([&](auto done) { next->rotatePassword(user, 16, kMedium, done); }),
              (LAPSOutcome{true, ""}));
    const auto calls = accounts_->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin() + callsBefore, calls.end()),
              (std::vector<std::string>{"changePassword alice Password changed by Corvane"}));
    EXPECT_EQ(accounts_->passwordOf("alice"), next->snapshot(*user).password);
}

}  // namespace
}  // namespace corvane::laps
