#include <gtest/gtest.h>

#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using testing::LAPSOutcome;

constexpr const char* kLoginRotationDone =
    "Password rotation completed with status: true - All passwords rotated successfully";

class LAPSLoginTest : public testing::LAPSRotationTest {
  protected:
    int changesOf(const std::string& name) const {
        int count = 0;
        for (const auto& call : accounts_->calls()) {
            count += call.starts_with("changePassword " + name + " ") ? 1 : 0;
        }
        return count;
    }
    LAPSOutcome rotateIds(const std::vector<std::string>& ids) {
        return complete([&](auto done) { service().rotatePasswordWithUserId(ids, done); });
    }
};

TEST_F(LAPSLoginTest, LaunchActsOnceOnANewLogin) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) {
        policy.rotateUponUse = true;
        policy.rotatePasswordWhenOnline = true;
    });

    service().onLaunch();
    EXPECT_TRUE(logged(LogLevel::ERROR, "Failed to get username"));

    setConsoleUser("bob", std::nullopt);
    service().onLaunch();
    EXPECT_TRUE(logged(LogLevel::ERROR, "Failed to get last login date of current user: bob"));

    setConsoleUser("bob", "Mon Mar  4 09:12");
    service().onLaunch();
    service().onLaunch();
    ASSERT_TRUE(waitForLog("Password rotation completed successfully"));
    EXPECT_TRUE(
        logged(LogLevel::INFO,
               "Last login date is same as current login date, skipping password rotation"));
    EXPECT_EQ(preference("lastLoginDate"), "Mon Mar  4 09:12");
    EXPECT_EQ(mirrored("lastLoginDate"), "Mon Mar  4 09:12");
    testing::pumpMainUntilIdle();
    EXPECT_EQ(changesOf("bob"), 1);
    EXPECT_EQ(changesOf("alice"), 0);
}

TEST_F(LAPSLoginTest, LoginMatchesShortNameThenFullNameAndSkipsOthers) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) {
        policy.rotateUponUse = true;
        policy.rotatePasswordWhenOnline = true;
    });
    service().loginSuccess("carol Full");
    ASSERT_TRUE(waitForLog("Password rotation completed successfully"));
    EXPECT_EQ(changesOf("carol"), 1);
    EXPECT_EQ(changesOf("alice") + changesOf("bob"), 0);

    service().loginSuccess("dave");
    ASSERT_TRUE(waitForLog("User dave is not a LAPS user, skipping password rotation"));
}

TEST_F(LAPSLoginTest, LoginWithoutOnlineWaitingRotatesEveryAccount) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotateUponUse = true; });
    service().loginSuccess("alice");
    ASSERT_TRUE(waitForLog(kLoginRotationDone));
    for (const auto& name : {"alice", "bob", "carol"}) {
        EXPECT_EQ(changesOf(name), 1) << name;
    }
}

TEST_F(LAPSLoginTest, LoginRotatesNothingWhenThePolicyDoesNotAsk) {
    const struct {
        bool enabled;
        bool managed;
        bool rotateUponUse;
        const char* line;
    } cases[] = {
        {false, true, true,
         "Enabled: false |\nLAPS User: true, \nrotateUponUse: true, \nSkip pwd rotation"},
        {true, true, false,
         "Enabled: true |\nLAPS User: true, \nrotateUponUse: false, \nSkip pwd rotation"},
        {true, false, true,
         "Enabled: true |\nLAPS User: false, \nrotateUponUse: true, \nSkip pwd rotation"},
    };
    for (const auto& c : cases) {
        if (c.managed && stored().empty()) {
            storeManagedAccounts();
        }
        if (!c.managed) {
            complete([&](auto done) { store().deleteUserRecord({"501", "502", "503"}, done); });
        }
        storePolicy([&](JLAPSModel& policy) {
            policy.enabled = c.enabled;
            policy.rotateUponUse = c.rotateUponUse;
        });
        service().loginSuccess("alice");
        EXPECT_TRUE(waitForLog(c.line)) << c.line;
    }
    EXPECT_EQ(changesOf("alice"), 0);
}

TEST_F(LAPSLoginTest, RequestDropsAccountsMissingFromTheMacAndRotatesTheOthersEvenOffline) {
    storeManagedAccounts();
    storePolicy([](JLAPSModel& policy) { policy.rotatePasswordWhenOnline = true; });
    online_ = false;
    accounts_->deleteAccount("bob");

    EXPECT_EQ(rotateIds({"501", "502", "503"}),
              (LAPSOutcome{true, "Passwords rotated successfully"}));
    EXPECT_EQ(service().message(), "Account bob does not exist on the device");
    EXPECT_TRUE(service().deletedUserNames().empty());
    const auto passwords = storedPasswords();
    EXPECT_EQ(passwords.count("bob"), 0u);
    EXPECT_EQ(passwords.at("alice"), accounts_->passwordOf("alice"));
    EXPECT_EQ(passwords.at("carol"), accounts_->passwordOf("carol"));
    EXPECT_NE(passwords.at("carol"), "carol-old");
}

TEST_F(LAPSLoginTest, RequestForUnmanagedOrUnreadableAccounts) {
    storeManagedAccounts({"alice"});
    storePolicy();
    // dave has a local account but is not managed: neither removed nor rotated.
    accounts_->createAccount({"dave", "dave", "504", true}, "dave-pw", "",
                             [](std::optional<std::string>) {});
    accounts_->setUid("dave", "504");
    EXPECT_EQ(rotateIds({"504", "999"}),
              (LAPSOutcome{false, "No laps users found to rotate password"}));
    EXPECT_TRUE(logged(LogLevel::ERROR, "No laps users found to rotate password"));
    EXPECT_EQ(accounts_->passwordOf("dave"), "dave-pw");

    // A directory that cannot be read removes nothing; the rotation goes on.
    accounts_->set({.directoryDown = true});
    EXPECT_EQ(rotateIds({"501"}), (LAPSOutcome{true, "Passwords rotated successfully"}));
    EXPECT_TRUE(logged(LogLevel::ERROR, "Local accounts could not be read: directory down"));
    EXPECT_EQ(storedPasswords().at("alice"), accounts_->passwordOf("alice"));
}

TEST_F(LAPSLoginTest, ExistenceCheckOfNoIdsCompletesOnce) {
    int completions = 0;
    service().checkUserExistsInLocalUsers({}, [&](const std::string& text) {
        ++completions;
        EXPECT_EQ(text, "");
    });
    testing::pumpMainUntilIdle();
    EXPECT_EQ(completions, 1);
    EXPECT_TRUE(logged(LogLevel::INFO, "No user IDs provided to check in local users"));
}

}  // namespace
}  // namespace corvane::laps
