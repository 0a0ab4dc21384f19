#include <gtest/gtest.h>

#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using testing::LAPSOutcome;

class LAPSReleaseTest : public testing::LAPSRotationTest {
  protected:
    std::vector<std::shared_ptr<LAPSUser>> managedList() {
        complete([&](auto done) {
            service().config().getLatestConfig([done](bool) { done(true, ""); });
        });
        return service().config().lapsUsers();
    }
    bool triggerRegistered() const {
        for (const auto& [name, trigger] : scheduler_->schedules()) {
            if (name == "LAPSScheduler") {
                return true;
            }
        }
        return false;
    }
};

TEST_F(LAPSReleaseTest, DeletedAccountsLeaveTheStoreAndAreReported) {
    storeManagedAccounts();
    auto users = managedList();
    users.pop_back();
    EXPECT_EQ(complete([&](auto done) { service().deleteUsers(users, done); }),
              (LAPSOutcome{true, "<Response>OK</Response>"}));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].username, "carol");
    EXPECT_EQ(service().managedUserNames(), std::vector<std::string>{"carol"});
    EXPECT_TRUE(accounts_->accountExists("alice"));
    EXPECT_TRUE(accounts_->accountExists("bob"));
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("<Status>Deleted</Status>"), std::string::npos);
    EXPECT_NE(posts()[0].find("alice-old"), std::string::npos);
    EXPECT_NE(posts()[0].find("bob-old"), std::string::npos);

    EXPECT_EQ(complete([&](auto done) { service().deleteUsers({}, done); }),
              (LAPSOutcome{true, ""}));
    EXPECT_TRUE(logged(LogLevel::ERROR, "No user deleted"));
    EXPECT_EQ(posts().size(), 1u);
}

TEST_F(LAPSReleaseTest, UnconfigureWithoutAccountsKeepsTheSchedule) {
    storePolicy();
    service().start();
    EXPECT_EQ(complete([&](auto done) { service().unconfigure(done); }), (LAPSOutcome{true, ""}));
    EXPECT_TRUE(logged(LogLevel::INFO, "Users already unconfigured"));
    EXPECT_TRUE(triggerRegistered());
}

TEST_F(LAPSReleaseTest, UnenrolledStateDropsPolicyTriggerAndAccounts) {
    storeManagedAccounts();
    storePolicy();
    const auto before = observers();
    service().start();
    managedList();
    ASSERT_TRUE(triggerRegistered());

    EXPECT_EQ(complete([&](auto done) { service().setUpForUnEnrolledState(done); }),
              (LAPSOutcome{true, "<Response>OK</Response>"}));
    EXPECT_FALSE(triggerRegistered());
    EXPECT_EQ(observers(), before);
    EXPECT_FALSE(preference("Corvane-LAPS"));
    EXPECT_FALSE(mirrored("Corvane-LAPS"));
    EXPECT_TRUE(stored().empty());
    EXPECT_NE(posts().back().find("<Status>Deleted</Status>"), std::string::npos);
}

TEST_F(LAPSReleaseTest, UnenrolledStateEndsInUnconfigureWhenTheStoreCannotBeRead) {
    storePolicy();
    service().start();
    dropTable();
    service().setUpForUnEnrolledState();
    ASSERT_TRUE(waitForLog("LAPS unconfigured successfully: true - "));
    EXPECT_TRUE(logged(LogLevel::INFO, "LAPS unconfigured successfully: true - "));
}

TEST_F(LAPSReleaseTest, AccountListCheckReportsEachAccountAndCompletesOnceWithoutAccounts) {
    EXPECT_EQ(complete([&](auto done) { service().checkAllLapsUsersExist(done); }),
              (LAPSOutcome{true, ""}));
    EXPECT_TRUE(posts().empty());

    storeManagedAccounts();
    managedList();
    EXPECT_EQ(complete([&](auto done) { service().checkAllLapsUsersExist(done); }),
              (LAPSOutcome{true, ""}));
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_NE(posts()[0].find("<Status>Unchanged</Status>"), std::string::npos);
}

TEST(LAPSAcknowledgementText, PartsJoinedInOrder) {
    const std::vector<std::string> none;
    const std::vector<std::string> two{"alice", "bob"};
    const std::vector<std::string> carol{"carol"};
    const struct {
        std::string jobMessage;
        std::vector<std::string> notSet;
        std::vector<std::string> failed;
        bool accountWording;
        std::pair<bool, std::string> expected;
    } cases[] = {
        {"", none, none, true, {true, "default"}},
        {"",
         two,
         none,
         true,
         {false,
          "Password for account alice, bob could not be reset as current password does "
          "not match."}},
        {"",
         two,
         none,
         false,
         {false,
          "The entered password for the username alice, bob is incorrect. \nPlease "
          "verify the password and try again"}},
        {"Account dave does not exist on the device",
         none,
         carol,
         false,
         {false,
          "Account dave does not exist on the device. User creation failed because the "
          "provided password for the username carol does not comply with the Passcode "
          "Policy."}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LAPSService::passcodePolicyFailureMessage(c.jobMessage, c.notSet, c.failed,
                                                            "default", c.accountWording, true),
                  c.expected);
    }
    // Nothing to add keeps the caller's flag as well as its text.
    EXPECT_EQ(LAPSService::passcodePolicyFailureMessage("", none, none, "kept", true, false),
              (std::pair<bool, std::string>{false, "kept"}));
}

}  // namespace
}  // namespace corvane::laps
