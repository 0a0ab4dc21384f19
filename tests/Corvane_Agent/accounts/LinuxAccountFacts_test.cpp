#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

// Who is an administrator and who an ordinary account, from the account files of a throw-away
// root read by the real directory: the administrators' group is the first of sudo, wheel and admin
// that exists unless AgentConfig names one; the ordinary accounts are login.defs' UID range.
TEST(LinuxAccountFacts, AdministratorsAndOrdinaryAccountsFollowTheMachinesFiles) {
    struct Case {
        const char* name;
        std::string group;
        std::string configuredGroup;
        std::string loginDefs;
        // The listed accounts, "*" marking an administrator, and the next free user ID.
        std::vector<std::string> listed;
        std::int64_t nextUid;
    };
    const std::string passwd =
        "root:x:0:0:root:/root:/bin/bash\n"
        "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
        "polkitd:x:997:997::/:/usr/sbin/nologin\n"
        "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n"
        "ben:x:1001:1001:Ben:/home/ben:/bin/bash\n"
        "carla:x:2500:2500:Carla:/home/carla:/bin/bash\n";
    const std::vector<Case> cases = {
        {"Debian: sudo",
         "sudo:x:27:anna\nadmin:x:80:ben\n",
         "",
         "",
         {"anna*", "ben", "carla"},
         2501},
        {"wheel before admin",
         "admin:x:80:ben\nwheel:x:10:ben,carla\n",
         "",
         "",
         {"anna", "ben*", "carla*"},
         2501},
        {"only admin", "admin:x:80:anna\n", "", "# UID_MIN 5\n", {"anna*", "ben", "carla"}, 2501},
        {"configured group wins",
         "sudo:x:27:anna\nops:x:900:ben\n",
         "ops",
         "",
         {"anna", "ben*", "carla"},
         2501},
        {"no such group: nobody is one",
         "users:x:100:anna\n",
         "",
         "",
         {"anna", "ben", "carla"},
         2501},
        {"login.defs range",
         "sudo:x:27:carla\n",
         "",
         "UID_MIN\t 1001\nUID_MAX 2000\n",
         {"ben"},
         1002},
        {"unusable bounds keep the defaults",
         "sudo:x:27:\n",
         "",
         "UID_MIN 3000\nUID_MAX 2000\n",
         {"anna", "ben", "carla"},
         2501},
    };
    process::SystemProcessRunner runner(Clock::system());
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        testing::TempRoot root;
        root.writeFile("etc/passwd", passwd);
        root.writeFile("etc/group", each.group);
        if (!each.loginDefs.empty()) {
            root.writeFile("etc/login.defs", each.loginDefs);
        }
        AgentConfig config = AgentConfig::defaults();
        config.adminGroup = each.configuredGroup;
        AgentConfig::setShared(config);
        const UserManager manager(
            {std::make_shared<directory::UserDatabaseDirectory>(
                 directory::UserDatabaseSources{}, runner, directory::kDirectoryToolTimeout),
             &Clock::system(),
             {}});
        std::vector<std::string> listed;
        for (const auto& user : manager.getAllLocalUser()) {
            listed.push_back(user.username + (user.isAdminUser ? "*" : ""));
        }
        EXPECT_EQ(listed, each.listed);
        EXPECT_EQ(manager.getNextUid(), each.nextUid);
    }
    AgentConfig::setShared(AgentConfig::defaults());
}

}  // namespace
}  // namespace corvane
