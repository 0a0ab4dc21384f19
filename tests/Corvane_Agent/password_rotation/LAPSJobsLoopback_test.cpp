#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/password_rotation/LAPSHandler.h"
#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"
#include "tests/Corvane_Agent/jobs/LoopbackJobEngine.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using corvane::testing::LoopbackJobEngine;
using corvane::testing::requestField;

// One managed account as a report carries it: (name, password, status).
using ReportedAccount = std::tuple<std::string, std::string, std::string>;

std::vector<ReportedAccount> reportedAccounts(const std::string& body) {
    std::vector<ReportedAccount> accounts;
    const auto data = requestField(body, "LapsAccountData");
    const auto list = nlohmann::json::parse(data.value_or("[]"), nullptr, false);
    for (const auto& entry : list) {
        accounts.emplace_back(entry.value("AccountName", ""), entry.value("Password", ""),
                              entry.value("Status", ""));
    }
    std::sort(accounts.begin(), accounts.end());
    return accounts;
}

// The three password-rotation jobs, one after the other, from a management server on 127.0.0.1
// through the real fetch loop, job queue, acknowledgement queue, dispatcher, device-service
// client and store to the fake accounts, and the reports and answers back to the server.
class LAPSJobsLoopbackTest : public testing::LAPSRotationTest {
  protected:
    LAPSJobsLoopbackTest() {
        setSetting(EncryptedSettingKey::deviceId, LoopbackJobEngine::kDeviceId);
        setSetting(EncryptedSettingKey::custemerID, LoopbackJobEngine::kCustomerId);
        post_ = [this](const std::string& endpoint, const std::string& body,
                       const std::string& function, LAPSEnvironment::PostCompletion completion) {
            engine_.mdm().post(endpoint, body, function, std::move(completion));
        };
        auto service = std::shared_ptr<LAPSService>(std::shared_ptr<void>(), &this->service());
        auto handlers = fakes_.handlers();
        handlers.laps = std::make_shared<LAPSHandler>(service);
        handlers.lapsService = std::make_shared<LAPSServiceJobsAdapter>(service);
        handlers.lapsHelper = std::shared_ptr<LAPSHelper>(std::shared_ptr<void>(), &store());
        engine_.start(std::move(handlers));
    }
    ~LAPSJobsLoopbackTest() override {
        drainPendingWork();
        fakes_.dropCompletions();
    }

    // Waits until the server has received `count` requests of that kind.
    bool received(const std::string& kind, std::size_t count) {
        return corvane::testing::pumpMainUntil([&] { return engine_.countOf(kind) >= count; });
    }
    // The bodies of the requests of that kind, in the order they arrived.
    std::vector<std::string> bodiesOf(const std::string& kind) const {
        std::vector<std::string> bodies;
        for (const auto& request : engine_.requests()) {
            if (LoopbackJobEngine::kindOf(request.plainBody) == kind) {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }
    static std::string dynamicJob(const std::string& djobId, const std::string& fields) {
        return "<Response><JobName>" + djobId + "</JobName><JobXmlData><Job>" + fields +
               "<DJobID>" + djobId + "</DJobID></Job></JobXmlData></Response>";
    }

    // The policy job: "alice" is an administrator whose password already is the policy's;
    // "newadmin" is missing and made. Returns once the job's answer reached the server.
    void applyPolicy() {
        accounts_->createAccount({"alice", "Alice A", "501", true}, "Policy-Pw-1", "",
                                 [](std::optional<std::string>) {});
        accounts_->setUid("alice", "501");
        accounts_->setNextUserId(510);
        ASSERT_TRUE(engine_.fetch(
            "<Response><JobID>LJ1</JobID><JobQueueID>LQ1</JobQueueID><JobXmlData><Job>"
            "<Type>CORVANE_LAPS</Type><Name>loopback</Name><LapsEnable>True</LapsEnable>"
            "<CreateAccountIfNotPresent>True</CreateAccountIfNotPresent>"
            "<PasswordLength>20</PasswordLength><RotationFrequency>1</RotationFrequency>"
            "<FrequencyPeriod>Days</FrequencyPeriod><UserJSON><array>"
            "<dict><Username>alice</Username><Password>Policy-Pw-1</Password></dict>"
            "<dict><Username>newadmin</Username><Password>Policy-Pw-2</Password></dict>"
            "</array></UserJSON></Job></JobXmlData></Response>"));
        ASSERT_TRUE(received("UpdateLapsAccount", 1));
        ASSERT_TRUE(waitForLog(
            "JobAckHandler updateJobStatusAndInsertInJobAckTable adding ack entry to db: jobId:\n"
            "LJ1, rowId: LQ1 got sucess status true"));
        // The acknowledgement queue sends on its 30-second tick.
        ASSERT_TRUE(engine_.tickUntil([&] { return engine_.countOf("JobAck") == 1; }));
    }

    corvane::testing::RecordingJobHandlers fakes_;
    LoopbackJobEngine engine_{helper(), cipher_, clock_, root_.path()};
};

TEST_F(LAPSJobsLoopbackTest, PolicyRotationAndAccountListReachTheServerInOrder) {
    ASSERT_NO_FATAL_FAILURE(applyPolicy());

    ASSERT_TRUE(
        engine_.fetch(dynamicJob("LD1", "<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><Payload>" +
                                            base64Encode(R"(["501"])") + "</Payload>")));
    ASSERT_TRUE(received("DynamicJob", 1));
    const auto rotated = accounts_->passwordOf("alice").value_or("");
    EXPECT_NE(rotated, "Policy-Pw-1");

    ASSERT_TRUE(engine_.fetch(dynamicJob("LD2", "<Type>GET_LAPS_ACCOUNTS</Type>")));
    ASSERT_TRUE(received("DynamicJob", 2));
    drainPendingWork();

    const auto requests = engine_.requests();
    std::vector<std::string> kinds;
    for (const auto& request : requests) {
        kinds.push_back(LoopbackJobEngine::kindOf(request.plainBody));
    }
    ASSERT_EQ(kinds, (std::vector<std::string>{
                         "JobProgressAck", "UpdateLapsAccount", "JobAck", "UpdateLapsAccount",
                         "DynamicJob", "UpdateLapsAccount", "UpdateLapsAccount", "DynamicJob"}));
    const auto body = [&](std::size_t index) { return requests[index].plainBody; };
    EXPECT_EQ(requestField(body(0), "JobID"), "LJ1");

    EXPECT_EQ(requestField(body(1), "Status"), "New");
    EXPECT_EQ(reportedAccounts(body(1)),
              (std::vector<ReportedAccount>{{"alice", "Policy-Pw-1", "New"},
                                            {"newadmin", "Policy-Pw-2", "New"}}));
    EXPECT_EQ(requestField(body(2), "JobID"), "LJ1");
    EXPECT_EQ(requestField(body(2), "Success"), "true") << body(2);

    EXPECT_EQ(corvane::testing::RecordingTransport::summary(body(4)),
              "LD1|" + std::string(LoopbackJobEngine::kDeviceId) +
                  "|true|Passwords rotated successfully|-1");

    const std::vector<ReportedAccount> listed = {{"alice", rotated, ""},
                                                 {"newadmin", "Policy-Pw-2", ""}};
    // Every report lists every stored account under the report's status.
    for (const auto& [index, status] :
         {std::pair{3, "Changed"}, std::pair{5, "New"}, std::pair{6, "Unchanged"}}) {
        SCOPED_TRACE(status);
        EXPECT_EQ(requestField(body(index), "Status"), status);
        auto expected = listed;
        for (auto& account : expected) {
            std::get<2>(account) = status;
        }
        EXPECT_EQ(reportedAccounts(body(index)), expected);
    }
    EXPECT_TRUE(
        corvane::testing::RecordingTransport::summary(body(7)).starts_with("LD2|DEV-LOOP|true|"))
        << body(7);
    EXPECT_EQ(accounts_->passwordOf("newadmin"), "Policy-Pw-2");
}

// The list job comes while a rotation's password change is under way (the change made, its answer
// held back) and a second rotation waits behind it: the list waits for both and sets up the
// account with the password the last rotation stored, so the account keeps it and the list
// reports it. Read when the list came, the stored password would undo the second rotation.
TEST_F(LAPSJobsLoopbackTest, AListJobHandedDuringARotationKeepsTheRotatedPassword) {
    ASSERT_NO_FATAL_FAILURE(applyPolicy());
    accounts_->set({.holdChanges = true});
    const auto rotate = [](const std::string& djobId) {
        return dynamicJob(djobId, "<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><Payload>" +
                                      base64Encode(R"(["501"])") + "</Payload>");
    };
    ASSERT_TRUE(engine_.fetch(rotate("LD1")));
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] { return accounts_->heldChanges() == 1; }));
    ASSERT_TRUE(engine_.fetch(rotate("LD2")));
    ASSERT_TRUE(engine_.fetch(dynamicJob("LD3", "<Type>GET_LAPS_ACCOUNTS</Type>")));
    ASSERT_TRUE(waitForLog("Get LAPS Accounts triggered"));
    drainPendingWork();
    accounts_->set({});
    accounts_->releaseChanges();
    ASSERT_TRUE(received("DynamicJob", 3));
    drainPendingWork();

    const auto rotated = accounts_->passwordOf("alice").value_or("");
    EXPECT_NE(rotated, "Policy-Pw-1");
    const auto answers = bodiesOf("DynamicJob");
    ASSERT_EQ(answers.size(), 3U);
    for (const auto& answer : answers) {
        EXPECT_NE(corvane::testing::RecordingTransport::summary(answer).find(
                      std::string(LoopbackJobEngine::kDeviceId) + "|true|"),
                  std::string::npos)
            << answer;
    }
    // The last rotation's report and the list's last report name the password alice has.
    std::vector<std::string> changed;
    for (const auto& report : bodiesOf("UpdateLapsAccount")) {
        if (requestField(report, "Status") == "Changed") {
            changed.push_back(report);
        }
    }
    ASSERT_EQ(changed.size(), 2U);
    EXPECT_EQ(std::get<1>(reportedAccounts(changed.back()).front()), rotated);
    EXPECT_EQ(reportedAccounts(bodiesOf("UpdateLapsAccount").back()),
              (std::vector<ReportedAccount>{{"alice", rotated, "Unchanged"},
                                            {"newadmin", "Policy-Pw-2", "Unchanged"}}));
}

}  // namespace
}  // namespace corvane::laps
