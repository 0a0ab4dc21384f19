#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/shell/AgentJobEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kPath = FakeManagementServer::kDeviceServicesPath;

// How the agent answers a job: its ID, "true" or "false", and the comment ("" for none).
using Answer = std::tuple<std::string, std::string, std::string>;

// NoServiceAccount: the real secure-token handler's answer without usable credentials; Failed:
// a real handler's failure with the case's reason.
enum class Expect { NotSupported, Success, Nothing, NoServiceAccount, Failed };

struct Case {
    std::string id;  // JobID of a static job, DJobID of a dynamic one
    bool dynamic;
    std::string job;    // the Job element's children
    std::string extra;  // further children of Response
    Expect expect;
    std::string reason = "";  // the failure's text with Expect::Failed
};

// The opening of the password jobs' answer without a helper tool to run the script; the rest
// names the build folder.
constexpr std::string_view kNoHelper = "Helper installation error.";

// Every job type, through an engine built without the handlers the wiring gives it: their jobs go
// to stand-ins, which answer "not supported"; the others are answered as their real handlers do
// here, without a helper tool.
std::vector<Case> standInCases() {
    return {
        // The account creation is real: without a helper tool its script cannot run.
        {"S-user-creation", false,
         "<Type>macOS User Creation</Type><AccountType>Admin</AccountType><FullName>alice"
         "</FullName><Password>pw</Password>",
         "", Expect::Failed, std::string(kNoHelper)},
        {"S-password", false,
         "<Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><FullName>alice</FullName><Password>old"
         "</Password><NewPassword>new</NewPassword>",
         "", Expect::Failed, std::string(kNoHelper)},
        {"S-password-service", false,
         "<Type>MACOS_CHANGE_PASSWORD_ACCOUNT</Type><ChangePasswordWith>ServiceAccount"
         "</ChangePasswordWith><FullName>alice</FullName><NewPassword>new</NewPassword>",
         "", Expect::Failed,
         "Password reset failed as the Service Account is not available on the target device."},
        // Messages are real: stored in the mailbox and announced, then acknowledged as done.
        {"S-text-message", false,
         "<Type>TextMessage</Type><Name>n</Name><Subject>Hi</Subject><Body>B</Body>", "",
         Expect::Success},
        {"S-jit", false, "<Type>ScheduleJit</Type><JitId>jit-1</JitId><Status>ACTIVE</Status>", "",
         Expect::NotSupported},
        {"S-jit-response", false, "<Type>JitResponse</Type><JitId>jit-2</JitId>", "",
         Expect::NotSupported},
        // Answered by nobody even when built: the fetch of the custom properties is its outcome.
        {"S-attributes", false, "<Type>Attributes</Type>", "", Expect::Nothing},
        {"S-filevault", false,
         "<Type>OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>m</OverrideMethod>",
         "<JobKind>K</JobKind>", Expect::NotSupported},
        {"S-enable-user", false,
         "<Type>EnableUser</Type><UserID>u1</UserID><IsDynamic>false</IsDynamic>", "",
         Expect::Success},
        {"S-delete-user", false,
         "<Type>DeleteUser</Type><UserID>u2</UserID><IsDynamic>false</IsDynamic>", "",
         Expect::Success},
        {"S-allowed-users", false,
         "<Type>AllowedUsers</Type><UserID>u3</UserID><IsDynamic>true</IsDynamic>", "",
         Expect::Success},
        {"S-brew-install", false, "<Type>BREW_INSTALL</Type><Token>t1</Token><AppGuid>g1</AppGuid>",
         "", Expect::NotSupported},
        {"S-brew-update", false, "<Type>BREW_UPDATE</Type><Token>t2</Token><AppGuid>g2</AppGuid>",
         "", Expect::NotSupported},
        {"S-brew-uninstall", false,
         "<Type>BREW_UNINSTALL</Type><Token>t3</Token><AppGuid>g3</AppGuid>", "",
         Expect::NotSupported},
        {"S-laps", false,
         "<Type>CORVANE_LAPS</Type><Name>pol</Name><LapsEnable>true</LapsEnable><UserJSON><array>"
         "<dict><Username>adm</Username><Password>x</Password></dict></array></UserJSON>",
         "", Expect::NotSupported},
        // The user list is real: without a helper tool it cannot be read, which fails the job.
        {"D-users", true, "<Type>MACOS_USERS_VORN</Type>", "", Expect::Failed,
         std::string(kNoHelper)},
        {"D-sleep", true, "<Type>SLEEP</Type>", "", Expect::Success},
        {"D-text-message", true, "<Type>TEXT_MESSAGE</Type><Subject>S</Subject>", "",
         Expect::Success},
        {"D-password", true,
         "<Type>CHANGEPASSWORD</Type><UserName>u</UserName><Password>p</Password><NewPassword>n"
         "</NewPassword>",
         "", Expect::Failed, std::string(kNoHelper)},
        {"D-password-admin", true,
         "<Type>CHANGEPASSWORD</Type><ChangePasswordWith>Administrator</ChangePasswordWith>"
         "<UserName>u</UserName><NewPassword>n</NewPassword><AdminUserName>a</AdminUserName>"
         "<AdminPassword>ap</AdminPassword>",
         "", Expect::Failed,
         "Password reset was failed as the specified username or password is wrong."},
        // The secure-token change is real: without the job's administrator password it needs the
        // service account, which this agent has not set up.
        {"D-secure-token", true,
         "<Type>MACOS_MANAGE_SECURE_TOKEN</Type><Action>on</Action><UserName>u</UserName>"
         "<AdminUserName>a</AdminUserName>",
         "", Expect::NoServiceAccount},
        // The type change is real; with no entries nothing runs and the user list follows, which
        // cannot be read either.
        {"D-users-modify", true,
         "<Type>MACOS_MULTI_USERS_MODIFY</Type><ModifyUsers>[]</ModifyUsers>", "", Expect::Failed,
         std::string(kNoHelper)},
        {"D-laps-rotate", true, "<Type>ROTATE_PASSWORD_LAPSACCOUNT</Type><Payload>WzFd</Payload>",
         "", Expect::NotSupported},
        {"D-laps-accounts", true, "<Type>GET_LAPS_ACCOUNTS</Type>", "", Expect::Success},
    };
}

std::string jobReply(const Case& c) {
    if (c.dynamic) {
        return "<Response><JobName>n</JobName><JobXmlData><Job>" + c.job + "<DJobID>" + c.id +
               "</DJobID></Job></JobXmlData></Response>";
    }
    return "<Response><JobID>" + c.id + "</JobID><JobQueueID>Q" + c.id +
           "</JobQueueID><JobXmlData><Job>" + c.job + "</Job></JobXmlData>" + c.extra +
           "</Response>";
}

template <typename E>
std::vector<E> sharedRows() {
    std::promise<std::vector<E>> done;
    auto rows = std::make_shared<std::vector<E>>();
    CoreDataHelper::shared().performBackgroundTask(
        [rows](store::Context& context) {
            if (auto fetched = fetchEntities<E>(std::nullopt, std::nullopt, std::nullopt,
                                                std::nullopt, context)) {
                *rows = *fetched;
            }
        },
        [&done, rows](bool) { done.set_value(*rows); });
    return done.get_future().get();
}

// The agent's job engine as the wiring builds it (its dispatcher, stand-ins, job queue, job table
// and acknowledgement queue, the shared database and device-service client) under a fresh root,
// fetching from a management server on 127.0.0.1. The acknowledgement queue is not started: the
// queued acknowledgements are read from the database.
class StandInJobsTest : public ::testing::Test {
  protected:
    StandInJobsTest() {
        std::filesystem::create_directories(root_.dataFolder());
        auto& defaults = UserDefaults::standard();
        defaults.set(std::string(rawValue(EncryptedSettingKey::serverPath)),
                     PlistValue(server_.serverPath()));
        defaults.set(std::string(rawValue(EncryptedSettingKey::deviceId)),
                     PlistValue("DEV-STAND-IN"));
        defaults.set(std::string(rawValue(EncryptedSettingKey::custemerID)),
                     PlistValue("CUST-STAND-IN"));
        HMACService::setShared(std::make_shared<HMACService>(
            std::make_shared<testing::FakeKeychain>(),
            [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}));
        engine_ = shell::makeAgentJobEngine(nullptr);
    }
    ~StandInJobsTest() override { JobManager::shared().stopJobManager(); }

    // The queued static acknowledgements and the dynamic answers the server received.
    std::vector<Answer> answers() const {
        std::vector<Answer> all;
        for (const auto& row : sharedRows<StaticJobAckTable>()) {
            pugi::xml_document ack;
            ack.load_string(jobs::decodeAckDocument(row.jobXml).value_or("").c_str());
            const auto request = ack.child("Request");
            all.emplace_back(request.child_value("JobID"), request.child_value("Success"),
                             request.child_value("JobComments"));
        }
        for (const auto& request : server_.requests(kPath)) {
            pugi::xml_document outer;
            outer.load_string(request.plainBody.c_str());
            const auto root = outer.child("Request");
            if (std::string(root.child_value("MsgType")) != "DynamicJob") {
                continue;
            }
            const auto data =
                base64Decode(root.child_value("Data")).value_or(std::vector<unsigned char>{});
            pugi::xml_document inner;
            inner.load_buffer(data.data(), data.size());
            const auto response = inner.child("Response");
            all.emplace_back(root.child_value("DJobID"), response.child_value("Result"),
                             response.child_value("Reason"));
        }
        for (auto& answer : all) {
            if (std::get<2>(answer).starts_with(kNoHelper)) {
                std::get<2>(answer) = kNoHelper;
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    testing::TempRoot root_;
    testing::FakeManagementServer server_;
    std::shared_ptr<shell::JobQueues> engine_;
};

TEST_F(StandInJobsTest, StandInsAnswerNotSupportedExceptTheTypesListedAsAcknowledged) {
    const std::string notSupported =
        "Job is not supported by Corvane Agent " + HardwareUtil::getAppVersion();
    std::vector<Answer> expected;
    for (const auto& c : standInCases()) {
        if (!c.job.empty()) {  // a sub-job comes inside its parent
            server_.enqueueReply(kPath, "GetNextJob", Reply::with(200, jobReply(c)));
        }
        if (c.expect == Expect::NotSupported) {
            expected.emplace_back(c.id, "false", notSupported);
        } else if (c.expect == Expect::Success) {
            expected.emplace_back(c.id, "true", "");
        } else if (c.expect == Expect::Failed) {
            expected.emplace_back(c.id, "false", c.reason);
        } else if (c.expect == Expect::NoServiceAccount) {
            expected.emplace_back(c.id, "false",
                                  "Secure token status change failed as the Service Account is "
                                  "not available on the target device.");
        }
    }
    std::sort(expected.begin(), expected.end());

    engine_->startJobManagerAndMoveAllInprogressToPending();
    std::atomic<bool> fetched{false};
    engine_->getNextJobQueue([&] { fetched = true; });
    ASSERT_TRUE(testing::pumpMainUntil([&] { return fetched.load(); }));
    // Every stored job ran and gave up its row: none holds the job queue.
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return answers().size() >= expected.size() && sharedRows<StaticJobTable>().empty(); },
        20s));
    EXPECT_EQ(answers(), expected);
}

}  // namespace
}  // namespace corvane
