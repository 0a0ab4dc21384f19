#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "Corvane_Agent/accounts/UserHandler.h"
#include "Corvane_Agent/jobs/JobAckTransport.h"
#include "Corvane_Agent/jobs/JobService.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/accounts/AccountScriptsTestBed.h"
#include "tests/Corvane_Agent/accounts/ServiceAccountTestBed.h"
#include "tests/Corvane_Agent/jobs/JobServiceTestSupport.h"
#include "tests/Corvane_Agent/jobs/RecordingJobHandlers.h"
#include "tests/Corvane_Agent/server/PushTestSupport.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/StubTools.h"

// The account jobs from the dispatchers to the account scripts, run by the real helper tool, and
// the user list to a management server on 127.0.0.1.
namespace corvane {
namespace {

using testing::FakeManagementServer;
using ScriptRuns = std::vector<std::vector<std::string>>;

constexpr const char* kUserDetailsTwoRecords =
    "alice|Administrator|RealName: R&D <x>|501|ENABLED\n---\n"
    "bob|Standard|RealName: Bob|502|DISABLED\n---\n";

// The job engine's user manager over the real UserManager, as the agent wires it: the user list
// goes out through the real UserHandler.
class LoopbackUserManager : public UserManagerJobs {
  public:
    using DynamicAnswer = std::function<void(bool, const std::string&, const std::string&)>;
    LoopbackUserManager(UserManagerEnvironment environment, DynamicAnswer answer)
        : environment_(std::move(environment)), answer_(std::move(answer)) {}
    void changeUserTypeRunScriptCommand(const std::string& standard, const std::string& admin,
                                        ChangeCompletion completion) override {
        UserManager(environment_)
            .changeUserTypeRunScriptCommand(
                standard, admin,
                [completion](const std::optional<std::string>& message) { completion(message); });
    }
    void getUserData(const std::string& dJobId) override {
        UserHandler(UserHandlerEnvironment{environment_, {}})
            .updateUserDetailsToServer(dJobId,
                                       [answer = answer_, dJobId](const std::string& failure) {
                                           answer(false, failure, dJobId);
                                       });
    }
    void handleChangeSecureTokenStatus(const DjSecureTokenStatusModel& model) override {
        UserManager(environment_)
            .handleChangeSecureTokenStatus(model, [answer = answer_, dJobId = model.dJobID](
                                                      bool success, const std::string& message) {
                answer(success, message, dJobId);
            });
    }

  private:
    const UserManagerEnvironment environment_;
    const DynamicAnswer answer_;
};

// The push dispatch's local accounts over the real account creation.
class LoopbackLocalAccounts : public LocalAccounts {
  public:
    explicit LoopbackLocalAccounts(UserManagerEnvironment environment)
        : environment_(std::move(environment)) {}
    void createUserTask(const std::string& fullName, const std::string& userName,
                        const std::string& password, const std::string& accountType,
                        const std::string& passwordHint,
                        std::function<void(std::optional<std::string>)> completion) override {
        UserManager(environment_)
            .createUserTask(fullName, userName, password, accountType, passwordHint,
                            std::move(completion));
    }
    void changeUserTypeRunScriptCommandSeperateUser(const std::vector<std::string>&) override {
        ADD_FAILURE() << "no run-script rights here";
    }

  private:
    const UserManagerEnvironment environment_;
};

class AccountJobsLoopbackTest : public testing::AccountScriptsTest {
  protected:
    AccountJobsLoopbackTest() {
        testing::putStubToolsOnPath();
        settings_.set(EncryptedSettingKey::serverPath, server_.serverPath());
        settings_.set(EncryptedSettingKey::deviceId, "DEV-7");
        settings_.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    ~AccountJobsLoopbackTest() override { fakes_.dropCompletions(); }

    // The bed's scripts, the loopback device service and device ID "D1"; no secure token.
    UserManagerEnvironment loopbackEnvironment() {
        auto environment = scriptEnvironment();
        environment.deviceId = [this] { return deviceId_; };
        environment.post = [this](const std::string& endpoint, const std::string& body,
                                  const std::string& source,
                                  std::function<void(Result<std::string>)> completion) {
            mdm_.post(endpoint, body, source, std::move(completion));
        };
        environment.secureTokenGrantPassword =
            [](std::function<void(std::optional<std::string>)> done) { done(std::nullopt); };
        environment.serviceAccount = serviceAccount_;
        return environment;
    }
    JobHandlers handlers() {
        auto handlers = fakes_.handlers();
        handlers.makeUserManager = [this] {
            return std::make_shared<LoopbackUserManager>(
                loopbackEnvironment(),
                [this](bool success, const std::string& message, const std::string& dJobId) {
                    service_.sendVornSettingAckForDynamicJob(success, message, dJobId);
                });
        };
        return handlers;
    }
    bool logged(LogLevel level, const std::string& prefix) const {
        for (const auto& entry : log_->entries()) {
            if (entry.level == level && entry.message.rfind(prefix, 0) == 0) {
                return true;
            }
        }
        return false;
    }
    std::vector<FakeManagementServer::ReceivedRequest> deviceServiceRequests() const {
        return server_.requests(FakeManagementServer::kDeviceServicesPath);
    }

    FakeManagementServer server_;
    testing::FakeSettings settings_;
    HMACService hmac_{
        std::make_shared<testing::FakeKeychain>(),
        [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}};
    MDMService mdm_{hmac_, http::Session::shared(), settings_.reader(), UuidSource::seeded(3),
                    clock_};
    MDMServiceAckTransport transport_{mdm_};
    testing::RecordingJobHandlers fakes_;
    testing::RecordingAcknowledger acks_{fakes_.log};
    std::shared_ptr<UserDefaults> defaults_ = std::make_shared<UserDefaults>(
        "com.brimlow.Corvane-Vorn", helper_.root.path() / "prefs.plist",
        helper_.root.path() / "managed.plist");
    NotificationCenter notifications_;
    JobService service_{JobService::Collaborators{handlers(), acks_, transport_, settings_.reader(),
                                                  [] { return std::optional<std::string>("1.0"); },
                                                  *defaults_, notifications_, clock_}};
    std::string deviceId_ = "D1";
    // The service account's state and password in its keychain fake.
    testing::ServiceAccountBed accountBed_;
    std::shared_ptr<ServiceAccountService> serviceAccount_ = accountBed_.make();
};

TEST_F(AccountJobsLoopbackTest, MultiUsersModifyRunsTheScriptThenSendsTheUserList) {
    stubPrints("UserTypeChange.sh", "changed");
    stubPrints("UserDetails.sh", kUserDetailsTwoRecords);
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(200, "<Response>listed</Response>"));
    pugi::xml_document job;
    ASSERT_TRUE(job.load_string(
        R"(<Response><JobName>users</JobName><JobXmlData><Job><Type>MACOS_MULTI_USERS_MODIFY</Type><DJobID>DJ1</DJobID><ModifyUsers>[{"username":"alice","changedtype":"Administrator"},{"username":"bob","changedtype":"standard"}]</ModifyUsers></Job></JobXmlData></Response>)"));
    service_.processDynamicJob(job);

    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            return log_->has(LogLevel::INFO, "Ack: <Response>listed</Response>") &&
                   logged(LogLevel::INFO, "Resume JIT: Successfully killed elevated shells");
        },
        testing::kRealTimeLimit));
    EXPECT_EQ(runs("UserTypeChange.sh"), (ScriptRuns{{"-s", "bob,", "-a", "alice,"}}));
    EXPECT_EQ(runs("KillElevatedShells.sh"), (ScriptRuns{{"-u", "bob,"}}));
    // Any output but the script's own failure texts is success: no message to log.
    EXPECT_FALSE(logged(LogLevel::INFO, "MACOS_MULTI_USERS_MODIFY job deployed with message "));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "called with for job  UserList "));

    const auto requests = deviceServiceRequests();
    ASSERT_EQ(requests.size(), 1U);
    const std::string& body = requests[0].plainBody;
    const std::string head =
        "<?xml version='1.0' standalone='yes' ?><Request><MsgType>UserList</MsgType>"
        "<DeviceID>D1</DeviceID><DJobID>DJ1</DJobID><UserList>";
    const std::string tail = "</UserList></Request>";
    ASSERT_EQ(body.rfind(head, 0), 0U) << body;
    ASSERT_GE(body.size(), head.size() + tail.size());
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail) << body;
    EXPECT_NE(body.find("R&amp;D &lt;x&gt;"), std::string::npos) << body;

    // The list reads back as the parser made it.
    testing::CallWaiter<Result<std::string>> read;
    UserManager(loopbackEnvironment()).getUserData(read.completion());
    const auto list = read.wait();
    ASSERT_TRUE(list.has_value() && list->ok());
    pugi::xml_document received;
    ASSERT_TRUE(received.load_string(body.c_str()));
    EXPECT_EQ(std::string(received.child("Request").child_value("UserList")), list->value());
    EXPECT_NE(list->value().find("R&D <x>"), std::string::npos);
}

TEST_F(AccountJobsLoopbackTest, MultiUsersModifyFailureIsLoggedAndTheListStillGoesOut) {
    stubPrints("UserTypeChange.sh", "User carol does not exist");
    stubPrints("UserDetails.sh", kUserDetailsTwoRecords);
    pugi::xml_document job;
    ASSERT_TRUE(job.load_string(
        R"(<Response><JobName>users</JobName><JobXmlData><Job><Type>MACOS_MULTI_USERS_MODIFY</Type><DJobID>DJ2</DJobID><ModifyUsers>[{"username":"carol","changedtype":"Administrator"}]</ModifyUsers></Job></JobXmlData></Response>)"));
    service_.processDynamicJob(job);

    ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, 1));
    // The job's outcome is logged after the list was read, which the list's request follows.
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            return logged(LogLevel::INFO, "Ack: ") &&
                   log_->has(LogLevel::INFO,
                             "MACOS_MULTI_USERS_MODIFY job deployed with message "
                             "User carol does not exist");
        },
        testing::kRealTimeLimit));
    EXPECT_EQ(runs("UserTypeChange.sh"), (ScriptRuns{{"-a", "carol,"}}));
    EXPECT_EQ(runs("KillElevatedShells.sh"), ScriptRuns{}) << "nobody was demoted";
}

// Each job gets one answer: the list, or a failed dynamic-job answer in the script's own words.
TEST_F(AccountJobsLoopbackTest, UsersListJobsSendTheListOrAFailureAnswer) {
    const std::string script =
        (helper_.root.dataFolder() / "components/launchhd/UserDetails.sh").string();
    const std::string usersJob = "<Type>MACOS_USERS_VORN</Type>";
    const std::string modifyJob =
        R"(<Type>MACOS_MULTI_USERS_MODIFY</Type><ModifyUsers>[{"username":"bob","changedtype":"Standard"}]</ModifyUsers>)";
    const struct {
        const char* name;
        std::string job;
        std::string output;  // none: the script is missing
        std::optional<int> status;
        std::string answer;  // empty: the list goes out
    } cases[] = {
        {"list", usersJob, kUserDetailsTwoRecords, 0, ""},
        {"script fails", usersJob, "dscl: DS node unavailable\n", 69,
         "false|dscl: DS node unavailable"},
        {"script fails silently", usersJob, "", 1, "false|UserDetails.sh exited with status 1"},
        {"script missing", usersJob, "", std::nullopt,
         "false|env: " + script + ": No such file or directory"},
        {"after a type change, script missing", modifyJob, "", std::nullopt,
         "false|env: " + script + ": No such file or directory"},
    };
    std::size_t sent = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const std::string dJobId = "DJ" + std::to_string(sent);
        uninstall("UserDetails.sh");
        if (each.status) {
            install("UserDetails.sh");
            stubPrints("UserDetails.sh", each.output);
            helper_.root.writeFile("tmp/stubs/UserDetails.sh.status", std::to_string(*each.status));
        }
        pugi::xml_document job;
        const std::string text = "<Response><JobName>users</JobName><JobXmlData><Job>" + each.job +
                                 "<DJobID>" + dJobId + "</DJobID></Job></JobXmlData></Response>";
        ASSERT_TRUE(job.load_string(text.c_str()));
        service_.processDynamicJob(job);
        sent += 1;
        ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, sent));
        const auto requests = deviceServiceRequests();
        ASSERT_EQ(requests.size(), sent) << "one answer per job";
        const std::string& body = requests.back().plainBody;
        if (each.answer.empty()) {
            EXPECT_EQ(body.rfind("<?xml version='1.0' standalone='yes' ?><Request>"
                                 "<MsgType>UserList</MsgType><DeviceID>D1</DeviceID>"
                                 "<DJobID>" +
                                     dJobId + "</DJobID><UserList>[{",
                                 0),
                      0U)
                << body;
        } else {
            EXPECT_EQ(testing::requestField(body, "MsgType"), "DynamicJob") << body;
            EXPECT_EQ(testing::RecordingTransport::summary(body),
                      dJobId + "|DEV-7|" + each.answer + "|-1");
            EXPECT_TRUE(logged(LogLevel::ERROR, "Error retrieving user data: "));
        }
    }
    EXPECT_EQ(runs("UserTypeChange.sh"), (ScriptRuns{{"-s", "bob,"}}));
    // Every reply has been handled before the fixture goes.
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            std::size_t handled = 0;
            for (const auto& entry : log_->entries()) {
                handled += entry.message.starts_with("Ack: ") ||
                           entry.message.starts_with("Error: ") ||
                           entry.message.starts_with("error=");
            }
            return handled >= sent;
        },
        testing::kRealTimeLimit));
}

TEST_F(AccountJobsLoopbackTest, UserListFailuresAreOnlyLogged) {
    server_.enqueueReply(FakeManagementServer::kDeviceServicesPath,
                         FakeManagementServer::Reply::with(500, "broken"));
    UserManager(loopbackEnvironment()).sendJobDataInXMLToServer("[]", "UserList", "DJ3");
    ASSERT_TRUE(testing::pumpMainUntil([&] { return logged(LogLevel::ERROR, "error="); },
                                       testing::kRealTimeLimit));
    EXPECT_EQ(deviceServiceRequests().size(), 1U);

    deviceId_.clear();
    UserManager(loopbackEnvironment()).sendJobDataInXMLToServer("[]", "UserList", "DJ4");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "Failed to retrieve serverPath or deviceId"));
    EXPECT_EQ(deviceServiceRequests().size(), 1U) << "nothing sent without a device ID";
}

TEST_F(AccountJobsLoopbackTest, CreateUserPushIsAnsweredForItsJob) {
    testing::FakePushNeighbours fakes;
    LoopbackLocalAccounts accounts(loopbackEnvironment());
    APNSService push(
        {fakes, fakes, fakes.remote, fakes, accounts, fakes, fakes, fakes.transfers, fakes},
        notifications_);
    struct Case {
        std::string fullName;
        std::string output;
        testing::SentAck ack;
    };
    const std::vector<Case> cases = {
        {"Carol C", "created", {"7", "J7", true, ""}},
        {"Dan D",
         "eDSAuthPasswordQualityCheckFailed",
         {"8", "J8", false, "Error: eDSAuthPasswordQualityCheckFailed"}},
        {"existing", "", {"9", "J9", false, "User 'existing' already exists."}},
    };
    std::vector<testing::SentAck> expected;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.fullName);
        stubPrints("UserCreation.sh", each.output);
        push.onApnsReceived(nlohmann::json{{"aps",
                                            {{"PushType", "UserCreation"},
                                             {"FullName", each.fullName},
                                             {"Password", "push-secret"},
                                             {"AccountType", "Standard"},
                                             {"rowid", each.ack.rowId},
                                             {"JobID", each.ack.jobId}}}});
        expected.push_back(each.ack);
        ASSERT_TRUE(testing::pumpMainUntil([&] { return fakes.acks().size() == expected.size(); },
                                           testing::kRealTimeLimit));
    }
    EXPECT_EQ(fakes.acks(), expected);
    const auto created = runs("UserCreation.sh");
    ASSERT_EQ(created.size(), 2U) << "the existing account is not created again";
    EXPECT_EQ(created[0][3], "CarolC");
    EXPECT_EQ(helper_.helperLog().find("push-secret"), std::string::npos);
}

// The real helper answers every secure-token change itself: Linux accounts have none, so a job
// that reaches it fails with that text, naming the change it asked for.
TEST_F(AccountJobsLoopbackTest, SecureTokenJobIsAnsweredOnceWithTheJobsAdministratorOrTheAccount) {
    const std::string unavailable =
        "false|Secure token status change failed as the Service Account is not available on the "
        "target device.";
    const auto noToken = [](const std::string& change) {
        return "false|Linux has no secure token: " + change + " cannot be served on this system.";
    };
    const struct {
        const char* name;
        std::string fields;
        std::optional<ServiceAccountStatus> status;
        std::optional<std::string> servicePassword;
        std::string answer;
    } cases[] = {
        {"job's administrator, Enable",
         "<Action>Enable</Action><AdminUserName>root</AdminUserName><AdminPassword>rp"
         "</AdminPassword>",
         std::nullopt, std::nullopt, noToken("-secureTokenOn")},
        {"lower-case enable turns off",
         "<Action>enable</Action><AdminUserName>root</AdminUserName><AdminPassword>rp"
         "</AdminPassword>",
         std::nullopt, std::nullopt, noToken("-secureTokenOff")},
        {"empty action turns off",
         "<Action></Action><AdminUserName>root</AdminUserName><AdminPassword>rp</AdminPassword>",
         std::nullopt, std::nullopt, noToken("-secureTokenOff")},
        {"no action turns off",
         "<AdminUserName>root</AdminUserName><AdminPassword>rp</AdminPassword>", std::nullopt,
         std::nullopt, noToken("-secureTokenOff")},
        {"administrator without password, account disabled",
         "<Action>Enable</Action><AdminUserName>root</AdminUserName>",
         ServiceAccountStatus::disabled, std::string("svc-secret"),
         "false|Secure token status change failed as the Service Account is Disable on the "
         "target device."},
        {"no state", "<Action>Enable</Action>", std::nullopt, std::nullopt, unavailable},
        {"pending", "<Action>Enable</Action>", ServiceAccountStatus::pending,
         std::string("svc-secret"), unavailable},
        {"canceled", "<Action>Enable</Action>", ServiceAccountStatus::canceled,
         std::string("svc-secret"), unavailable},
        {"failed", "<Action>Enable</Action>", ServiceAccountStatus::failed,
         std::string("svc-secret"), unavailable},
        {"token state without password", "<Action>Enable</Action>",
         ServiceAccountStatus::successwithsecuretoken, std::nullopt,
         "false|Secure token status change failed as the Service Account Password is not "
         "available on the target device."},
        {"service account", "<Action>Enable</Action>", ServiceAccountStatus::successwithsecuretoken,
         std::string("svc-secret"), noToken("-secureTokenOn")},
    };
    std::size_t answered = 0;
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        accountBed_.keychain->removeString(kServiceAccountStateItem, [](auto&&...) {});
        accountBed_.keychain->removeString(kServiceAccountPasswordItem, [](auto&&...) {});
        if (each.status) {
            ServiceAccountState state;
            state.status = *each.status;
            accountBed_.storeState(state);
        }
        if (each.servicePassword) {
            accountBed_.keychain->setItem(
                kServiceAccountPasswordItem,
                serviceAccount_->encryptServiceAccountPassword(*each.servicePassword));
        }
        pugi::xml_document job;
        const std::string text =
            "<Response><JobName>token</JobName><JobXmlData><Job><Type>"
            "MACOS_MANAGE_SECURE_TOKEN</Type><DJobID>DT" +
            std::to_string(answered) +
            "</DJobID><UserName>alice</UserName><Password>pw</Password>" + each.fields +
            "</Job></JobXmlData></Response>";
        ASSERT_TRUE(job.load_string(text.c_str()));
        service_.processDynamicJob(job);
        answered += 1;
        ASSERT_TRUE(server_.waitForRequests(FakeManagementServer::kDeviceServicesPath, answered));
        const auto requests = deviceServiceRequests();
        ASSERT_EQ(requests.size(), answered) << "one answer per job";
        const std::string summary = testing::RecordingTransport::summary(requests.back().plainBody);
        EXPECT_EQ(summary.substr(0, summary.find('|')), "DT" + std::to_string(answered - 1));
        const std::string rest = summary.substr(summary.find('|', summary.find('|') + 1) + 1);
        EXPECT_EQ(rest.substr(0, rest.rfind('|')), each.answer);
    }
    EXPECT_EQ(helper_.helperLog().find("svc-secret"), std::string::npos);
    EXPECT_EQ(helper_.helperLog().find("rp\""), std::string::npos);
}

}  // namespace
}  // namespace corvane
