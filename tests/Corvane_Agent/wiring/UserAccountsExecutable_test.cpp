#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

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

// The built agent with the real helper tool and the account scripts its installation brings,
// over the account files of its root, handed an account creation, a run-script job with a rights
// line, a users-list job and a type change of several users: the scripts change the accounts, the
// creation is acknowledged and each of the last two sends the list to the server once. The
// administrators' group is the one the agent's configuration names, for the scripts as well.
TEST(UserAccountsExecutableTest, CreationRightsLineAndUsersListChangeTheAccountsAndReachTheServer) {
    testing::InstalledAgent agent("DEVICE-E2E-UA1");
    const fs::path root = agent.root().path();
    testing::writeAccountFiles(
        root, {{"alice", 41020, "Alice", "", false}, {"bob", 41021, "Bob", "", false}});
    std::ofstream(root / "etc/group", std::ios::app) << "staff:x:50:bob\n";
    std::ofstream(root / "etc/gshadow", std::ios::app) << "staff:!::bob\n";
    agent.root().writeFile(
        agent.root().dataFolder() / "AgentConfig.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>AdminGroup</key><string>staff</string></dict></plist>\n");
    ASSERT_TRUE(agent.installHelper());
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
    const auto staffHolds = [&](const char* name) {
        return testing::groupHolds(root, "staff", name);
    };
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return !creationAcks().empty() && userLists().size() >= 2 && staffHolds("alice") &&
                   !staffHolds("bob");
        },
        150s))
        << "creation acknowledgements " << creationAcks().size() << ", user lists "
        << userLists().size() << ", alice in staff " << staffHolds("alice") << ", bob in staff "
        << staffHolds("bob") << "\n"
        << agent.agentOutput() << agent.logText();

    const auto created = testing::accountFileEntry(root, "passwd", "johnsmith");
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ((*created)[4].rfind("John Smith", 0), 0U) << (*created)[4];
    EXPECT_FALSE(testing::groupHolds(root, "sudo", "alice"));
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
