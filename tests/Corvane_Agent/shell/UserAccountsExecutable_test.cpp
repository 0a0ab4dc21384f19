#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

std::string userCreationJob(const std::string& jobId, const std::string& fullName) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>macOS User Creation</Type><AccountType>Standard"
           "</AccountType><FullName>" +
           fullName +
           "</FullName><Password>pw</Password></Job>"
           "</JobXmlData></Response>";
}

std::string usersListJob(const std::string& dJobId) {
    return "<Response><JobName>n</JobName><JobXmlData><Job><Type>MACOS_USERS_VORN</Type><DJobID>" +
           dJobId + "</DJobID></Job></JobXmlData></Response>";
}

std::string multiUsersModifyJob(const std::string& dJobId) {
    return "<Response><JobName>n</JobName><JobXmlData><Job><Type>MACOS_MULTI_USERS_MODIFY</Type>"
           "<DJobID>" +
           dJobId +
           "</DJobID><ModifyUsers>[{\"username\":\"bob\",\"changedtype\":\"standard\"}]"
           "</ModifyUsers></Job></JobXmlData></Response>";
}

// The built agent with the real helper tool, handed an account creation, a run-script job with a
// rights line, a users-list job and a type change of several users: the scripts run as root, the
// creation is acknowledged and each of the last two sends the list to the server once.
TEST(UserAccountsExecutableTest, CreationRightsLineAndUsersListReachTheScriptsAndTheServer) {
    testing::InstalledAgent agent("DEVICE-E2E-UA1");
    // Its installation brings the maintenance scripts; the test's own take their place after it.
    ASSERT_TRUE(agent.installHelper());
    const fs::path scripts = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(scripts);
    for (const char* script :
         {"UserCreation.sh", "UserTypeChange.sh", "KillElevatedShells.sh", "UserDetails.sh"}) {
        fs::remove(scripts / script);
        fs::create_symlink(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                           scripts / script);
    }
    agent.root().writeFile("tmp/stubs/UserDetails.sh.out",
                           "alice|Standard|RealName: Alice|501|ENABLED\n---\n");
    agent.queueNextJob(userCreationJob("UC1", "John Smith"));
    agent.queueNextJob(testing::runScriptJob(
        "RS1", "Q-RS1", "echo rights&amp;lt;br/&amp;gt;!#corvane setUserRightsToAdmin(alice)"));
    agent.queueNextJob(usersListJob("DJ1"));
    agent.queueNextJob(multiUsersModifyJob("DJ2"));
    ASSERT_TRUE(agent.startAgent());

    const auto userLists = [&] {
        std::vector<std::string> bodies;
        for (const auto& request :
             agent.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "MsgType") == "UserList") {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    };
    const auto creationAcks = [&] {
        std::vector<std::string> acks;
        for (const auto& ack : agent.bodiesOf("JobAck")) {
            if (requestField(ack, "JobID") == "UC1") {
                acks.push_back(ack);
            }
        }
        return acks;
    };
    const fs::path typeChange = agent.root().path() / "tmp/stubs/UserTypeChange.sh.args";
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return !creationAcks().empty() && userLists().size() >= 2 && fs::exists(typeChange);
        },
        150s))
        << agent.agentOutput();

    const auto creation = testing::readAll(agent.root().path() / "tmp/stubs/UserCreation.sh.args");
    EXPECT_NE(creation.find("-u\njohnsmith\n"), std::string::npos) << creation;
    const auto typeChanges = testing::readAll(typeChange);
    EXPECT_NE(typeChanges.find("-a\nalice,\n--\n"), std::string::npos) << typeChanges;
    EXPECT_NE(typeChanges.find("-s\nbob,\n--\n"), std::string::npos) << typeChanges;
    ASSERT_EQ(creationAcks().size(), 1U);
    EXPECT_EQ(requestField(creationAcks().front(), "Success"), "true") << creationAcks().front();
    // The two dynamic jobs run side by side: the list of the type change, which runs a script
    // first, may still reach the server before the plain list's.
    std::multiset<std::string> listedFor;
    for (const auto& list : userLists()) {
        listedFor.insert(requestField(list, "DJobID").value_or(""));
    }
    EXPECT_EQ(listedFor, (std::multiset<std::string>{"DJ1", "DJ2"}));
    EXPECT_FALSE(agent.logged("[StandIn] UserHandler"));
}

}  // namespace
}  // namespace corvane
