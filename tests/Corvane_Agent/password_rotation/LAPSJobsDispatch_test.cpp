#include <gtest/gtest.h>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/password_rotation/LAPSHandler.h"
#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"
#include "tests/Corvane_Agent/password_rotation/LAPSRotationTestSupport.h"

namespace corvane::laps {
namespace {

using testing::RecordedCall;

// The password-rotation jobs through the real dispatcher, the real service and store; the
// acknowledgements and the dynamic answers are recorded.
class LAPSDispatchTest : public testing::LAPSRotationTest {
  protected:
    ~LAPSDispatchTest() override {
        // A rotation's answer may still be on its way through the store's queue to the recorders.
        drainPendingWork();
        fakes_.dropCompletions();
    }

    JobService& dispatcher() {
        if (!dispatcher_) {
            auto service = std::shared_ptr<LAPSService>(std::shared_ptr<void>(), &this->service());
            auto handlers = fakes_.handlers();
            handlers.laps = std::make_shared<LAPSHandler>(service);
            handlers.lapsService = std::make_shared<LAPSServiceJobsAdapter>(service);
            handlers.lapsHelper = std::shared_ptr<LAPSHelper>(std::shared_ptr<void>(), &store());
            dispatcher_ = std::make_unique<JobService>(JobService::Collaborators{
                std::move(handlers), acks_, transport_,
                [](EncryptedSettingKey key) {
                    return key == EncryptedSettingKey::deviceId ? std::string("DEV-1")
                                                                : std::string();
                },
                [] { return std::optional<std::string>("4.2.1"); }, *defaults_, jobNotices_,
                clock_});
        }
        return *dispatcher_;
    }
    // The policy job's acknowledgement: (success, text).
    std::pair<std::string, std::string> acknowledgementOf(const std::string& job) {
        dispatcher().processStaticJob(*testing::parse(testing::jobDocument(job)));
        EXPECT_TRUE(testing::pumpMainUntil([&] { return !fakes_.log->callsTo("ack").empty(); }));
        const auto acks = fakes_.log->callsTo("ack");
        if (acks.size() != 1) {
            ADD_FAILURE() << "acknowledgements: " << acks.size();
            return {};
        }
        return {acks[0].args.at(2), acks[0].args.at(3)};
    }
    // The dynamic job's answers as "DJobID|DeviceID|Result|Reason|ErrorCode".
    std::vector<std::string> answersOf(const std::string& job) {
        const auto before = transport_.bodies().size();
        dispatcher().processDynamicJob(
            *testing::parse("<Response><JobName>n</JobName><JobXmlData><Job>" + job +
                            "</Job></JobXmlData></Response>"));
        EXPECT_TRUE(testing::pumpMainUntil([&] { return transport_.bodies().size() > before; }));
        // A second answer would come from the same completion chain; let it run out.
        testing::pumpMainUntilIdle();
        std::vector<std::string> answers;
        const auto bodies = transport_.bodies();
        for (auto i = before; i < bodies.size(); ++i) {
            answers.push_back(testing::RecordingTransport::summary(bodies[i]));
        }
        return answers;
    }
    static std::string policyJob(bool enabled, const std::string& users) {
        return std::string("<Type>CORVANE_LAPS</Type><Name>p</Name><LapsEnable>") +
               (enabled ? "True" : "False") +
               "</LapsEnable><CreateAccountIfNotPresent>True</CreateAccountIfNotPresent>"
               "<UserJSON><array>" +
               users + "</array></UserJSON>";
    }
    static std::string user(const std::string& name, const std::string& password) {
        return "<dict><Username>" + name + "</Username><Password>" + password +
               "</Password></dict>";
    }

    testing::RecordingJobHandlers fakes_;
    testing::RecordingAcknowledger acks_{fakes_.log};
    testing::RecordingTransport transport_{fakes_.log};
    std::shared_ptr<UserDefaults> defaults_ =
        std::make_shared<UserDefaults>("com.brimlow.Corvane-Vorn", root_.path() / "job-prefs.plist",
                                       root_.path() / "job-managed.plist");
    NotificationCenter jobNotices_;
    std::unique_ptr<JobService> dispatcher_;
};

TEST_F(LAPSDispatchTest, PolicyReleasingAnAccountIsAcknowledgedAsProcessed) {
    storeManagedAccounts();
    EXPECT_EQ(
        acknowledgementOf(policyJob(true, user("alice", "alice-old") + user("bob", "bob-old"))),
        (std::pair<std::string, std::string>{"true", "LAPS job processed successfully"}));
    EXPECT_EQ(storedPasswords().count("carol"), 0u);
    EXPECT_NE(posts().back().find("<Status>Deleted</Status>"), std::string::npos);
}

TEST_F(LAPSDispatchTest, SwitchedOffPolicyIsAcknowledgedAsProcessed) {
    storeManagedAccounts();
    storePolicy();
    EXPECT_EQ(acknowledgementOf(policyJob(false, user("alice", "alice-old"))),
              (std::pair<std::string, std::string>{"true", "LAPS job processed successfully"}));
    EXPECT_TRUE(stored().empty());
}

TEST_F(LAPSDispatchTest, FailedReportIsAcknowledgedAsFailed) {
    post_ = nullptr;
    EXPECT_EQ(acknowledgementOf(policyJob(true, user("zoe", "zoe-pw"))),
              (std::pair<std::string, std::string>{"false", "update to server failed"}));
}

TEST_F(LAPSDispatchTest, RefusedUnchangeableAndUncreatableAccountsAreNamed) {
    accounts_->createAccount({"sam", "sam", "520", false}, "s", "",
                             [](std::optional<std::string>) {});
    accounts_->setUid("sam", "520");
    accounts_->setListing("sam", "sam", false);
    accounts_->createAccount({"bob", "bob", "601", true}, "bob-old", "",
                             [](std::optional<std::string>) {});
    accounts_->setUid("bob", "601");
    accounts_->set({.serviceAccount = testing::FakeLAPSAccounts::ServiceAccount::disabled});
    accounts_->failCreation("newu", "Error: eDSAuthPasswordQualityCheckFailed");
    EXPECT_EQ(
        acknowledgementOf(
            policyJob(true, user("sam", "p1") + user("bob", "p2") + user("newu", "p3"))),
        (std::pair<std::string, std::string>{
            "false",
            "sam already present and not an admin user. The entered password for the username "
            "bob is incorrect. \nPlease verify the password and try again. User creation failed "
            "because the provided password for the username newu does not comply with the "
            "Passcode Policy."}));
}

TEST_F(LAPSDispatchTest, AccountListJobReportsNewThenUnchangedAndAnswersOnce) {
    storeManagedAccounts({"alice"});
    storePolicy([](JLAPSModel& policy) { policy.users = {{"alice", "first-password"}}; });
    const auto answers = answersOf("<Type>GET_LAPS_ACCOUNTS</Type><DJobID>D-1</DJobID>");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("D-1|DEV-1|true|")) << answers[0];
    EXPECT_EQ(accounts_->passwordOf("alice"), "alice-old");
    ASSERT_EQ(posts().size(), 2u);
    EXPECT_NE(posts()[0].find("<Status>New</Status>"), std::string::npos);
    EXPECT_NE(posts()[1].find("<Status>Unchanged</Status>"), std::string::npos);
}

TEST_F(LAPSDispatchTest, AccountListJobWithUnreadableStoreAnswersFalseAndChangesNothing) {
    storePolicy();
    dropTable();
    const auto answers = answersOf("<Type>GET_LAPS_ACCOUNTS</Type><DJobID>D-2</DJobID>");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].starts_with("D-2|DEV-1|false|")) << answers[0];
    EXPECT_TRUE(posts().empty());
    EXPECT_TRUE(accounts_->accountChanges().empty());
}

TEST_F(LAPSDispatchTest, RotationJobIsAnsweredWithTheRotationsResult) {
    storePolicy();
    storeManagedAccounts();
    const auto answers =
        answersOf("<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><DJobID>D-3</DJobID><Payload>" +
                  base64Encode(R"(["502"])") + "</Payload>");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], "D-3|DEV-1|true|Passwords rotated successfully|-1");
    EXPECT_NE(accounts_->passwordOf("bob"), "bob-old");
    EXPECT_EQ(accounts_->passwordOf("alice"), "alice-old");
}

}  // namespace
}  // namespace corvane::laps
