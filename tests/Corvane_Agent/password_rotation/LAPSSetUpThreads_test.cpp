#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

class LAPSSetUpThreadsTest : public testing::LAPSRotationTest {};

// A policy changing alice's password and a rotation of alice started from another thread while
// the set-up's change is still unanswered: the rotation waits for the set-up, so the account is
// never changed twice at once, and both end with alice's row holding her last password.
TEST_F(LAPSSetUpThreadsTest, SetUpAndRotationNeverChangeOneAccountAtOnce) {
    storePolicy();
    storeManagedAccounts({"alice"});
    complete(
        [&](auto done) { service().config().getLatestConfig([done](bool) { done(true, ""); }); });
    accounts_->set({.holdChanges = true});
    JLAPSModel policy = policy_->load();
    policy.users = {{"alice", "Set-Up-Pw-1"}};

    std::atomic<int> finished{0};
    service().configure(policy, [&](bool, const std::string&) { ++finished; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return accounts_->heldChanges() == 1; }));
    std::thread rotation([&] {
        service().rotatePasswords(service().config().lapsUsers(),
                                  [&](bool, const std::string&) { ++finished; });
    });
    rotation.join();
    ASSERT_TRUE(testing::pumpMainUntil([&] {
        accounts_->releaseChanges();
        return finished.load() == 2;
    }));
    EXPECT_EQ(accounts_->overlappingChanges(), 0);
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return storedPasswords()["alice"] == accounts_->passwordOf("alice"); }));
    EXPECT_NE(accounts_->passwordOf("alice"), "Set-Up-Pw-1");
}

}  // namespace
}  // namespace corvane::laps
