#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/UserManagerAdminRights.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/support/FileReads.h"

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

// Stored requests whose lowering failed, over account files that Debian's tools keep and the real
// type-change script: whatever else writes the group file meanwhile (a new account, a deleted
// service account, a touch), the next hourly pass lowers what is owed; an account someone took
// out of the group leaves the record without a call.
TEST_F(JITAdminRightsTest, AnOwedLoweringOutlivesEveryOtherWriteOfTheGroupFile) {
    const auto& root = helper_.root;
    root.writeFile("etc/passwd",
                   "root:x:0:0:root:/root:/bin/bash\n"
                   "alice:x:1001:1001::/home/alice:/bin/sh\n"
                   "bob:x:1002:1002::/home/bob:/bin/sh\n"
                   "carol:x:1003:1003::/home/carol:/bin/sh\n"
                   "svc:x:1004:1004::/home/svc:/bin/sh\n");
    root.writeFile("etc/shadow",
                   "root:*:19700:0:99999:7:::\nalice:!:19700::::::\n"
                   "bob:!:19700::::::\ncarol:!:19700::::::\nsvc:!:19700::::::\n");
    root.writeFile("etc/group",
                   "root:x:0:\nsudo:x:27:alice,bob,carol,svc\nalice:x:1001:\nbob:x:1002:\n"
                   "carol:x:1003:\nsvc:x:1004:\n");
    root.writeFile("etc/gshadow",
                   "root:*::\nsudo:*::alice,bob,carol,svc\nalice:!::\nbob:!::\n"
                   "carol:!::\nsvc:!::\n");
    root.writeFile("etc/login.defs",
                   "UID_MIN 1000\nUID_MAX 60000\nGID_MIN 1000\nGID_MAX 60000\n"
                   "USERGROUPS_ENAB yes\n");
    // The real type-change script; the elevated shells' end stays the stub, as it acts on this
    // machine's processes.
    ASSERT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    uninstall("KillElevatedShells.sh");
    install("KillElevatedShells.sh");

    CoreDataHelper database(root.dataFolder());
    NotificationCenter notifications;
    ManualClock clock;
    jit::ClockWallTime networkClock(clock);
    const auto store = std::make_shared<jit::JITDBHelper>(
        jit::JITDBHelper::Services{database, notifications, DispatchQueue::main(), networkClock});
    const auto service =
        jit::JITService::make({clock, std::make_shared<jit::UserManagerAdminRights>(), store});
    const auto stored = [&](const std::string& jitId, const std::string& status,
                            const std::string& raised) {
        JJITRequestModel record;
        record.jitId = jitId;
        record.status = status;
        record.userName = raised;
        record.endTime = clock.now() + std::chrono::hours(status == "PAUSED" ? 2 : -1);
        std::promise<void> done;
        store->addJITRequestInDB(record, [&](bool, auto) {
            store->updateRaisedAccounts(jitId, raised, [&](bool) { done.set_value(); });
        });
        done.get_future().wait();
    };
    const auto raisedOf = [&](const std::string& jitId) {
        std::promise<std::string> found;
        store->readAllRows([&](const std::vector<JITJobTable>& rows) {
            std::string raised = "no row";
            for (const auto& row : rows) {
                if (row.jitId == jitId) {
                    raised = row.raisedAccounts.value_or("");
                }
            }
            found.set_value(raised);
        });
        return found.get_future().get();
    };
    const auto sudoMembers = [&] {
        std::istringstream lines(readFile(root.path() / "etc/group"));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("sudo:", 0) == 0) {
                return line.substr(line.rfind(':') + 1);
            }
        }
        return std::string("no group");
    };
    const auto errorsWith = [&](const std::string& fragment) {
        std::size_t seen = 0;
        for (const auto& entry : log_->entries()) {
            seen +=
                entry.level == LogLevel::ERROR && entry.message.find(fragment) != std::string::npos;
        }
        return seen;
    };
    const auto hourlyPass = [&](const std::function<bool()>& done) {
        service->hourlyTriggerCall();
        return pumpMainUntil(done);
    };
    stored("J1", "COMPLETED", "alice");
    stored("P1", "PAUSED", "bob");
    stored("J2", "EXPIRED", "carol");

    // The script cannot be run: every lowering fails and stays owed.
    uninstall("UserTypeChange.sh");
    ASSERT_TRUE(hourlyPass([&] { return errorsWith("failed again") == 3; }));
    EXPECT_EQ(errorsWith("JIT P1: lowering bob failed again: "), 1u);
    EXPECT_EQ(sudoMembers(), "alice,bob,carol,svc");

    const std::string prefix = "--prefix '" + root.path().string() + "' ";
    ASSERT_EQ(std::system(("useradd " + prefix + "dave").c_str()), 0);
    ASSERT_EQ(std::system(("userdel " + prefix + "svc").c_str()), 0);
    ASSERT_EQ(std::system(("usermod " + prefix + "-r -G sudo carol").c_str()), 0);
    ASSERT_EQ(std::system(("touch '" + (root.path() / "etc/group").string() + "'").c_str()), 0);
    ASSERT_EQ(sudoMembers(), "alice,bob");

    ASSERT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    ASSERT_TRUE(hourlyPass([&] { return raisedOf("J1").empty() && raisedOf("P1").empty(); }));
    EXPECT_EQ(sudoMembers(), "");
    EXPECT_EQ(raisedOf("J2"), "");
    EXPECT_EQ(errorsWith("failed again"), 3u);
    EXPECT_TRUE(log_->contains("JIT J2: carol has left the administrators' group"));
    // Only the first pass tried carol.
    std::size_t carolTried = 0;
    for (const auto& entry : log_->entries()) {
        carolTried += entry.message.find("lowering carol again") != std::string::npos;
    }
    EXPECT_EQ(carolTried, 1u);
    // The elevated shells' end follows each of the five lowering runs: waited for, as it uses
    // the bed's helper.
    ASSERT_TRUE(waitUntil([&] {
        std::size_t ended = 0;
        for (const auto& entry : log_->entries()) {
            ended += entry.message.find("killed elevated shells for") != std::string::npos;
        }
        return ended == 5;
    }));
    pumpMainUntilIdle();
}

}  // namespace
}  // namespace corvane::testing
