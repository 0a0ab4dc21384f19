#include <gtest/gtest.h>

#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"

namespace corvane::testing {
namespace {

using Calls = std::vector<RecordedCall>;

constexpr const char* kEndPoint = "/deviceservices.ashx";

RecordedCall answer(const std::string& dJobId, bool success, const std::string& reason) {
    return {"post", {kEndPoint, dJobId + "|device-7|" + flag(success) + "|" + reason + "|-1"}};
}

// A dynamic job: a name, no job IDs.
std::string dynamicJob(const std::string& job) {
    return "<Response><JobName>Name</JobName><JobXmlData><Job>" + job +
           "</Job></JobXmlData></Response>";
}

class DynamicJobTest : public JobServiceFixture {};

TEST_F(DynamicJobTest, AnswerIsOneDynamicJobRequestWithBase64Data) {
    service.sendVornSettingAckForDynamicJob(true, std::nullopt, "D1");
    service.sendVornSettingAckForDynamicJob(false, std::string("a<b & c"), "D2");
    const auto bodies = transport.bodies();
    ASSERT_EQ(bodies.size(), 2u);
    const std::string inner =
        "<?xml version='1.0' standalone='yes' ?><Response><DeviceID>device-7</DeviceID><Result>"
        "true</Result><Reason></Reason><ErrorCode>-1</ErrorCode></Response>";
    EXPECT_EQ(bodies[0],
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>DynamicJob</MsgType>"
              "<DJobID>D1</DJobID><DeviceID>device-7</DeviceID><Data>" +
                  base64Encode(std::string_view(inner)) + "</Data></Request>");
    // The message is escaped: it cannot add elements to the answer.
    EXPECT_EQ(calls()[1], answer("D2", false, "a<b & c"));
    pugi::xml_document outer;
    ASSERT_TRUE(outer.load_string(bodies[1].c_str()));
    const auto data = base64Decode(outer.child("Request").child_value("Data"));
    ASSERT_TRUE(data);
    EXPECT_NE(std::string(data->begin(), data->end()).find("<Reason>a&lt;b &amp; c</Reason>"),
              std::string::npos);

    deviceId.clear();
    service.sendVornSettingAckForDynamicJob(true, std::nullopt, "D3");
    EXPECT_EQ(transport.bodies().size(), 2u);
    EXPECT_TRUE(logs->contains("Failed to retrieve serverPath or deviceId"));
}

TEST_F(DynamicJobTest, IncompleteOrUnknownJobsAreNotAnswered) {
    struct Case {
        const char* name;
        std::string document;
        Calls expected;
        const char* logLine;
    };
    const std::vector<Case> cases = {
        {"no JobName",
         "<Response><JobXmlData><Job><Type>SLEEP</Type></Job></JobXmlData></Response>",
         {},
         "in else of extracting JobID and JobQueueID and not a dynamic job too "},
        {"not a JobModel",
         "<Response><JobName>a</JobName><Note>\xff</Note></Response>",
         {},
         "Model conversion failed"},
        {"no job element",
         "<Response><JobName>a</JobName></Response>",
         {},
         "Dynamic Job received incomplete"},
        {"no type, no DJobID",
         dynamicJob("<Name>x</Name>"),
         {},
         "JobType is missing in Response>JobXmlData>Job>Type."},
        {"no type",
         dynamicJob("<DJobID>D1</DJobID>"),
         {answer("D1", false, "Job xml type missing")},
         "JobType is missing in Response>JobXmlData>Job>Type."},
        {"unknown type",
         dynamicJob("<Type>sleep</Type><DJobID>D1</DJobID>"),
         {},
         "no case matched"},
        {"sleep without DJobID", dynamicJob("<Type>SLEEP</Type>"), {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.log->clear();
        dynamic(c.document);
        EXPECT_EQ(calls(), c.expected);
        EXPECT_TRUE(logs->contains(c.logLine));
    }
}

TEST_F(DynamicJobTest, EachTypeReachesItsHandler) {
    struct Case {
        const char* name;
        std::string job;
        Calls expected;
    };
    const std::vector<Case> cases = {
        {"users list",
         "<Type>MACOS_USERS_VORN</Type><DJobID>D1</DJobID>",
         {{"UserManager::getUserData", {"D1"}}}},
        {"sleep, answered by its handler",
         "<Type>SLEEP</Type><DJobID>D1</DJobID>",
         {{"DeviceEventsHandler::handleEvent", {"0", "D1", "", "sleep", "true"}}}},
        {"text message",
         "<Type>TEXT_MESSAGE</Type><DJobID>D1</DJobID><Subject>S</Subject><Interval>x</Interval>",
         {{"MailboxHandler::handleMailboxMessageJob", {"S", "", "false", "false", "false", "-1"}},
          answer("D1", true, "")}},
        {"text message without DJobID", "<Type>TEXT_MESSAGE</Type><Subject>S</Subject>", {}},
        {"secure token",
         "<Type>MACOS_MANAGE_SECURE_TOKEN</Type><DJobID>D1</DJobID><Action>on</Action><UserName>u"
         "</UserName><AdminUserName>a</AdminUserName>",
         {{"UserManager::handleChangeSecureTokenStatus", {"D1", "on", "u", "", "a", "<none>"}}}},
        {"password by administrator",
         "<Type>CHANGEPASSWORD</Type><DJobID>D1</DJobID><ChangePasswordWith>Administrator"
         "</ChangePasswordWith><UserName>u</UserName><NewPassword>n</NewPassword><AdminUserName>a"
         "</AdminUserName><AdminPassword>ap</AdminPassword>",
         {{"ChangeUserPassword::processPasswordChangeRequest",
           {"u|<none>|n||Administrator|a|ap|<none>|<none>|D1"}}}},
        {"password by administrator without AdminPassword",
         "<Type>CHANGEPASSWORD</Type><DJobID>D1</DJobID><ChangePasswordWith>Administrator"
         "</ChangePasswordWith><UserName>u</UserName><NewPassword>n</NewPassword><AdminUserName>a"
         "</AdminUserName><Password>p</Password>",
         {}},
        {"password by service account",
         "<Type>CHANGEPASSWORD</Type><DJobID>D1</DJobID><ChangePasswordWith>ServiceAccount"
         "</ChangePasswordWith><UserName>u</UserName><NewPassword>n</NewPassword><PasswordHint>h"
         "</PasswordHint>",
         {{"ChangeUserPassword::handlePasswordChangeWithServiceAccount",
           {"u|<none>|n|h|<none>|<none>|<none>|<none>|<none>|D1"}}}},
        {"password without ChangePasswordWith",
         "<Type>CHANGEPASSWORD</Type><DJobID>D1</DJobID><UserName>u</UserName><Password>p"
         "</Password><NewPassword>n</NewPassword>",
         {{"ChangeUserPassword::changePasswordUsingHelperTool",
           {"u", "p", "n", "", "", "", "D1"}}}},
        {"password without ChangePasswordWith needs Password",
         "<Type>CHANGEPASSWORD</Type><DJobID>D1</DJobID><UserName>u</UserName><NewPassword>n"
         "</NewPassword>",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes.log->clear();
        dynamic(dynamicJob(c.job));
        EXPECT_EQ(calls(), c.expected);
    }
}

TEST_F(DynamicJobTest, MultiUsersModifySplitsNamesAndThenReportsTheUsers) {
    dynamic(dynamicJob(
        R"(<Type>MACOS_MULTI_USERS_MODIFY</Type><DJobID>D1</DJobID><ModifyUsers>[{"username":"alice","changedtype":"Administrator"},{"username":"bob","changedtype":"Standard"},{"username":"carol","changedtype":"administrator"},{"username":"dave"}]</ModifyUsers>)"));
    EXPECT_EQ(calls(),
              (Calls{{"UserManager::changeUserTypeRunScriptCommand", {"bob,carol,", "alice,"}}}));
    fakes.log->clear();
    fakes.userManagerCompletions->take()(std::string("done"));
    EXPECT_EQ(calls(), (Calls{{"UserManager::getUserData", {"D1"}}}));
    EXPECT_TRUE(logs->contains("MACOS_MULTI_USERS_MODIFY job deployed with message done"));

    // Without a DJobID the change still happens; no list is sent.
    fakes.log->clear();
    dynamic(dynamicJob(
        R"(<Type>MACOS_MULTI_USERS_MODIFY</Type><ModifyUsers>[{"username":"x","changedtype":"Standard"}]</ModifyUsers>)"));
    fakes.userManagerCompletions->take()(std::nullopt);
    EXPECT_EQ(calls(), (Calls{{"UserManager::changeUserTypeRunScriptCommand", {"x,", ""}}}));

    for (const char* bad : {"not json", R"({"username":"x"})", R"([{"username":1}])", "[1]"}) {
        SCOPED_TRACE(bad);
        fakes.log->clear();
        dynamic(dynamicJob(std::string("<Type>MACOS_MULTI_USERS_MODIFY</Type><DJobID>D1</DJobID>"
                                       "<ModifyUsers>") +
                           bad + "</ModifyUsers>"));
        EXPECT_EQ(calls(), Calls{});
    }
}

TEST_F(DynamicJobTest, RotateLapsAnswersFromThePolicyMessage) {
    dynamic(dynamicJob("<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><DJobID>D1</DJobID>"));
    EXPECT_EQ(calls(), (Calls{answer("", false, "DJobID or Payload not found")}));
    EXPECT_NE(transport.bodies()[0].find("<DJobID></DJobID>"), std::string::npos);

    fakes.log->clear();
    dynamic(dynamicJob(
        "<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><DJobID>D1</DJobID><Payload>WzFd</Payload>"));
    fakes.laps->completions.take()(false, "Passwords rotated successfully");
    EXPECT_EQ(calls(), (Calls{{"LAPSService::setMessage", {""}},
                              {"LAPSHandler::handleLapRotatePassword", {"WzFd"}},
                              {"LAPSService::resetAckMessage", {}},
                              answer("D1", true, "Passwords rotated successfully")}));

    fakes.log->clear();
    dynamic(dynamicJob(
        "<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><DJobID>D2</DJobID><Payload>WzFd</Payload>"));
    fakes.lapsService->setState("", {"bob"}, {"ignored"});
    fakes.laps->completions.take()(true, "Rotated with warnings");
    EXPECT_EQ(calls().back(), answer("D2", false, "mismatch bob"));
}

TEST_F(DynamicJobTest, LapsAccountsAnswerAfterTheAccountsWereChecked) {
    dynamic(dynamicJob("<Type>GET_LAPS_ACCOUNTS</Type><DJobID>D1</DJobID>"));
    fakes.lapsHelper->completions.take()(
        std::vector<LAPSUser>{{.uid = "1", .username = "a"}, {.uid = "2", .username = "b"}});
    fakes.lapsService->completions.take()();  // configured
    fakes.lapsService->setState("2 accounts", {}, {});
    fakes.lapsService->completions.take()();  // checked
    EXPECT_EQ(calls(), (Calls{{"LAPSService::setMessage", {""}},
                              {"LAPSService::applyPendingPasswords", {}},
                              {"LAPSHelper::getAllUsers", {}},
                              {"LAPSService::configure", {"2"}},
                              {"LAPSService::checkAllLapsUsersExist", {}},
                              answer("D1", true, "2 accounts"),
                              {"LAPSService::resetAckMessage", {}}}));
}

TEST_F(DynamicJobTest, LapsAccountsUnreadableStoreIsAFailureNotAnEmptyList) {
    dynamic(dynamicJob("<Type>GET_LAPS_ACCOUNTS</Type><DJobID>D1</DJobID>"));
    fakes.lapsHelper->completions.take()(Error{"store", 1, "disk I/O error"});
    EXPECT_EQ(calls(), (Calls{{"LAPSService::setMessage", {""}},
                              {"LAPSService::applyPendingPasswords", {}},
                              {"LAPSHelper::getAllUsers", {}},
                              answer("D1", false, "disk I/O error")}));
}

}  // namespace
}  // namespace corvane::testing
