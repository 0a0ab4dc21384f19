#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"

namespace corvane::testing {
namespace {

// Just-in-time access over the agent's own accounts: the directory reads and the type-change
// script run as root by the real helper tool.
class JITAdminRightsTest : public AccountScriptsTest {
  protected:
    JITAdminRightsTest() { UserManager::installDefaultEnvironment(scriptEnvironment()); }

    jit::UserManagerAdminRights rights_;
};

TEST_F(JITAdminRightsTest, RevertRunsTheTypeChangeScriptWithTheStandardNames) {
    std::filesystem::create_directories(helper_.root.dataFolder());
    ManualClock clock;
    NotificationCenter notifications;
    CoreDataHelper database(helper_.root.dataFolder());
    jit::ClockWallTime networkClock(clock);
    const auto service =
        jit::JITService::make({clock, std::make_shared<jit::UserManagerAdminRights>(),
                               std::make_shared<jit::JITDBHelper>(jit::JITDBHelper::Services{
                                   database, notifications, DispatchQueue::main(), networkClock})});

    std::promise<bool> done;
    service->revertUsersToStandard("alice,bob", "device unenrollment", "J1",
                                   [&](bool ok) { done.set_value(ok); });
    EXPECT_TRUE(done.get_future().get());
    EXPECT_EQ(runs("UserTypeChange.sh"), (std::vector<Lines>{{"-s", "alice,bob"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "Successfully reverted users to standard for device unenrollment"));
    ASSERT_TRUE(waitUntil([&] { return log_->contains("Successfully killed"); }));
    // The request's record of raised accounts was cleared: the store's notice is delivered while
    // its centre still exists.
    pumpMainUntilIdle();
}

TEST_F(JITAdminRightsTest, AdministratorsAreTheGroupOrTheDirectoryError) {
    EXPECT_TRUE(rights_.userExists("existing"));
    EXPECT_FALSE(rights_.userExists("nobody"));
    const auto none = rights_.administrators();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());  // no administrators' group

    helper_.root.writeFile("etc/group", "root:x:0:\nwheel:x:10:\n");
    directory_->records.push_back(
        fakeGroup("wheel", {std::string("root"), std::string("existing")}));
    const auto members = rights_.administrators();
    ASSERT_TRUE(members);
    EXPECT_EQ(*members, (std::vector<std::string>{"root", "existing"}));

    directory_->nodeFails = true;
    EXPECT_FALSE(rights_.userExists("existing"));
    const auto down = rights_.administrators();
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error().description, "no node");
}

}  // namespace
}  // namespace corvane::testing
