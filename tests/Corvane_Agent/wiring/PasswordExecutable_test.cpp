#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::requestField;
using namespace std::chrono_literals;

// Neither the agent's log and output nor the helper's log holds any of the secrets.
void expectNoSecretShown(testing::InstalledAgent& agent, const std::vector<std::string>& secrets) {
    const std::string helperLog =
        testing::readAll(agent.root().path() / "tmp/CorvaneAgent.CommandLineHelperError.log");
    for (const auto& secret : secrets) {
        EXPECT_FALSE(agent.logged(secret)) << secret;
        EXPECT_EQ(agent.agentOutput().find(secret), std::string::npos) << secret;
        EXPECT_EQ(helperLog.find(secret), std::string::npos) << secret;
    }
}

// "alice" in the root's accounts, with `password`: the agent's own password script changes it.
void addAlice(testing::InstalledAgent& agent, const std::string& password) {
    testing::writeAccountFiles(agent.root().path(), {{"alice", 41010, "Alice", password, false}});
}

std::string passwordJob(const std::string& jobId) {
    return "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q-" + jobId +
           "</JobQueueID><JobXmlData><Job><Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><FullName>"
           "alice</FullName><Password>E2E-OLD-PW</Password><NewPassword>E2E-NEW-PW</NewPassword>"
           "</Job></JobXmlData></Response>";
}

// The built agent with the real helper tool, handed the user's own password change for "alice":
// the password script runs as root and its outcome is acknowledged; neither password is logged.
TEST(PasswordExecutableTest, UserChangeRunsTheScriptAndAcknowledgesItsOutcome) {
    struct Case {
        std::string current;  // alice's password before the job
        std::string success;
        std::string comments;
    };
    for (const Case& test : {Case{"E2E-OLD-PW", "true", ""},
                             Case{"E2E-OTHER-PW", "false", "Current password is wrong."}}) {
        testing::InstalledAgent agent(test.success == "true" ? "DEVICE-E2E-PW1" : "DEVICE-E2E-PW2");
        addAlice(agent, test.current);
        agent.queueNextJob(passwordJob("PW7"));
        ASSERT_TRUE(agent.installHelper());
        ASSERT_TRUE(agent.startAgent());

        // The acknowledgement queue sends on its 30-second tick.
        ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
            << agent.agentOutput();
        const auto acks = agent.bodiesOf("JobAck");
        ASSERT_EQ(acks.size(), 1u);
        EXPECT_EQ(requestField(acks.front(), "JobID"), "PW7");
        EXPECT_EQ(requestField(acks.front(), "Success"), test.success) << acks.front();
        EXPECT_EQ(requestField(acks.front(), "JobComments").value_or(""), test.comments);
        // The new password holds only where the current one was right.
        const std::string holds = test.success == "true" ? "E2E-NEW-PW" : test.current;
        EXPECT_TRUE(testing::passwordVerifies(agent.root().path(), "alice", holds));
        expectNoSecretShown(agent, {"E2E-OLD-PW", "E2E-NEW-PW", "E2E-OTHER-PW"});
    }
}

std::string secureTokenJob(const std::string& dJobId, const std::string& administrator) {
    return "<Response><JobName>token</JobName><JobXmlData><Job><Type>MACOS_MANAGE_SECURE_TOKEN"
           "</Type><DJobID>" +
           dJobId +
           "</DJobID><Action>Enable</Action><UserName>alice</UserName><Password>"
           "E2E-USER-PW</Password>" +
           administrator + "</Job></JobXmlData></Response>";
}

// The dynamic answers the server received, as "DJOBID RESULT REASON".
std::vector<std::string> dynamicAnswers(testing::InstalledAgent& agent) {
    std::vector<std::string> answers;
    for (const auto& request :
         agent.server().requests(testing::FakeManagementServer::kDeviceServicesPath)) {
        if (requestField(request.plainBody, "MsgType") != "DynamicJob") {
            continue;
        }
        const auto data = base64Decode(requestField(request.plainBody, "Data").value_or(""));
        pugi::xml_document inner;
        if (data) {
            inner.load_buffer(data->data(), data->size());
        }
        const auto response = inner.child("Response");
        answers.push_back(requestField(request.plainBody, "DJobID").value_or("") + " " +
                          response.child_value("Result") + " " + response.child_value("Reason"));
    }
    return answers;
}

// The built agent with the real helper tool, handed the dynamic secure-token change: with the
// job's administrator the helper answers the change itself, and as Linux has no secure token the
// job fails, answered once; without one the service account is asked for, which this device
// lacks. No password is logged.
TEST(PasswordExecutableTest, SecureTokenJobFailsWithoutASecureTokenAndAnswersOnce) {
    struct Case {
        std::string device;
        std::string administrator;
        std::string answer;
    };
    for (const Case& test : {
             Case{"DEVICE-E2E-ST1",
                  "<AdminUserName>root</AdminUserName><AdminPassword>E2E-ADMIN-PW</AdminPassword>",
                  "false Linux has no secure token: -secureTokenOn cannot be served on this "
                  "system."},
             Case{"DEVICE-E2E-ST2", "<AdminUserName>root</AdminUserName>",
                  "false Secure token status change failed as the Service Account is not "
                  "available on the target device."},
         }) {
        testing::InstalledAgent agent(test.device);
        agent.queueNextJob(secureTokenJob("DST1", test.administrator));
        ASSERT_TRUE(agent.installHelper());
        ASSERT_TRUE(agent.startAgent());

        ASSERT_TRUE(testing::waitFor([&] { return !dynamicAnswers(agent).empty(); }, 120s))
            << agent.agentOutput();
        EXPECT_EQ(dynamicAnswers(agent), std::vector<std::string>{"DST1 " + test.answer});
        expectNoSecretShown(agent, {"E2E-USER-PW", "E2E-ADMIN-PW"});
    }
}

// The user's own change as a dynamic job with a wrong current password: the script runs as root,
// and its refusal is the one answer the management server receives; the password stays.
TEST(PasswordExecutableTest, DynamicUserChangeRunsTheScriptAndAnswersOnce) {
    testing::InstalledAgent agent("DEVICE-E2E-PW3");
    agent.queueNextJob(
        "<Response><JobName>password</JobName><JobXmlData><Job><Type>CHANGEPASSWORD</Type>"
        "<DJobID>DPW3</DJobID><UserName>alice</UserName><Password>E2E-OLD-PW</Password>"
        "<NewPassword>E2E-NEW-PW</NewPassword><PasswordHint>a hint</PasswordHint></Job>"
        "</JobXmlData></Response>");
    addAlice(agent, "E2E-OTHER-PW");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor([&] { return !dynamicAnswers(agent).empty(); }, 120s))
        << agent.agentOutput();
    EXPECT_EQ(dynamicAnswers(agent),
              std::vector<std::string>{"DPW3 false Current password is wrong."});
    EXPECT_TRUE(testing::passwordVerifies(agent.root().path(), "alice", "E2E-OTHER-PW"));
    expectNoSecretShown(agent, {"E2E-OLD-PW", "E2E-NEW-PW", "E2E-OTHER-PW"});
}

}  // namespace
}  // namespace corvane
