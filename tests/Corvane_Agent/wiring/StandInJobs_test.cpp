#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <pugixml.hpp>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/jobs/JobHandlers.h"
#include "Corvane_Agent/jobs/JobManager.h"
#include "Corvane_Agent/jobs/StaticJobAcknowledger.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentJobEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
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
// a failure with the case's reason, from a real handler or naming the stand-in handler's call.
enum class Expect { Success, Nothing, NoServiceAccount, Failed };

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

// Every job type, through an engine built with stand-ins for the handlers the wiring gives it,
// whose answers name the call each job reached; the others are answered as their real handlers do
// here, without a helper tool.
std::vector<Case> jobCases() {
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
         Expect::Failed, "JITHandler::invoke"},
        {"S-jit-response", false, "<Type>JitResponse</Type><JitId>jit-2</JitId>", "",
         Expect::Failed, "JITHandler::invoke"},
        // Answered by nobody even when built: the fetch of the custom properties is its outcome.
        {"S-attributes", false, "<Type>Attributes</Type>", "", Expect::Nothing},
        {"S-filevault", false,
         "<Type>OVERRIDE_USERCONFIGURED_FILEVAULTKEY</Type><OverrideMethod>m</OverrideMethod>",
         "<JobKind>K</JobKind>", Expect::Failed,
         "FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone"},
        // The account jobs are real and answered with what came of them: no account has these
        // identity names, and this engine has no login plug-in profile to hold a list.
        {"S-enable-user", false,
         "<Type>EnableUser</Type><UserID>u1</UserID><IsDynamic>false</IsDynamic>", "",
         Expect::Failed, "No matching user record found."},
        {"S-delete-user", false,
         "<Type>DeleteUser</Type><UserID>u2</UserID><IsDynamic>false</IsDynamic>", "",
         Expect::Failed, "No matching user record found."},
        {"S-allowed-users", false,
         "<Type>AllowedUsers</Type><UserID>u3</UserID><IsDynamic>true</IsDynamic>", "",
         Expect::Failed, "No login plug-in profile to update the allowed users in."},
        {"S-brew-install", false, "<Type>BREW_INSTALL</Type><Token>t1</Token><AppGuid>g1</AppGuid>",
         "", Expect::Failed, "BrewHandler::handleBrewAction BREW_INSTALL"},
        {"S-brew-update", false, "<Type>BREW_UPDATE</Type><Token>t2</Token><AppGuid>g2</AppGuid>",
         "", Expect::Failed, "BrewHandler::handleBrewAction BREW_UPDATE"},
        {"S-brew-uninstall", false,
         "<Type>BREW_UNINSTALL</Type><Token>t3</Token><AppGuid>g3</AppGuid>", "", Expect::Failed,
         "BrewHandler::handleBrewAction BREW_UNINSTALL"},
        {"S-laps", false,
         "<Type>CORVANE_LAPS</Type><Name>pol</Name><LapsEnable>true</LapsEnable><UserJSON><array>"
         "<dict><Username>adm</Username><Password>x</Password></dict></array></UserJSON>",
         "", Expect::Failed, "LAPSHandler::applyLapsPolicy"},
        // The user list is real: without a helper tool it cannot be read, which fails the job.
        {"D-users", true, "<Type>MACOS_USERS_VORN</Type>", "", Expect::Failed,
         std::string(kNoHelper)},
        // The sleep is real: no device-event script lies in this root, so it cannot go ahead.
        {"D-sleep", true, "<Type>SLEEP</Type>", "", Expect::Failed,
         "env: /Library/Application Support/CorvaneVornMac/components/launchhd/DeviceEvents.sh: "
         "No such file or directory"},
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
         "", Expect::Failed, "LAPSHandler::handleLapRotatePassword"},
        {"D-laps-accounts", true, "<Type>GET_LAPS_ACCOUNTS</Type>", "", Expect::Success},
    };
}

// The handlers the wiring gives the job engine for Homebrew, FileVault, password rotation,
// just-in-time access and remote support, as stand-ins: each job they take fails at once with the
// name of the call it reached, through the acknowledgement queue or the job's completion, so the
// answers show which handler each job type went to.
class StandInJobHandlers : public BrewJobs,
                           public FilevaultRecoveryKeyOverrideJobs,
                           public LAPSJobs,
                           public LAPSServiceJobs,
                           public LAPSHelperJobs,
                           public JITJobs,
                           public RemoteServiceJobs {
  public:
    explicit StandInJobHandlers(std::shared_ptr<StaticJobAcknowledger> acks)
        : acks_(std::move(acks)) {}

    void handleBrewAction(const std::string& action, const std::string& token, const jBrewModel&,
                          const std::string&, const std::string&, const JobParameters&,
                          BrewJobs::Completion completion) override {
        completion(false, "BrewHandler::handleBrewAction " + action, token);
    }
    void setFileVaultObject(const FilevaultRecoveryKeyOverrideModel& model) override {
        std::lock_guard lock(mutex_);
        fileVault_ = model;
    }
    void getFileVaultRecoveryKeyOverrideStatusFromKeychain(
        std::function<void(bool)> completion) override {
        completion(false);
    }
    void startOverrideUnlessDone(bool) override {
        FilevaultRecoveryKeyOverrideModel model;
        {
            std::lock_guard lock(mutex_);
            model = fileVault_;
        }
        fail("FilevaultRecoveryKeyOverrideHandler::startOverrideUnlessDone", model.jobQueueID,
             model.jobID);
    }
    void applyLapsPolicy(const JLAPSModel&, LAPSJobs::Completion completion) override {
        completion(false, "LAPSHandler::applyLapsPolicy");
    }
    void handleLapRotatePassword(const std::string&, LAPSJobs::Completion completion) override {
        completion(false, "LAPSHandler::handleLapRotatePassword");
    }
    std::string message() const override { return ""; }
    void setMessage(const std::string&) override {}
    std::vector<std::string> userNames() const override { return {}; }
    std::vector<std::string> userNamePWDFailed() const override { return {}; }
    std::optional<JLAPSModel> config() const override { return std::nullopt; }
    void configure(const std::optional<JLAPSModel>&, std::vector<LAPSUser>,
                   std::function<void()> completion) override {
        completion();
    }
    void checkAllLapsUsersExist(std::function<void()> completion) override { completion(); }
    void applyPendingPasswords(std::function<void()> next) override { next(); }
    std::pair<bool, std::string> passcodePolicyFailureMessage(const std::string& text,
                                                              const std::vector<std::string>&,
                                                              const std::vector<std::string>&,
                                                              const std::string& defaultText, bool,
                                                              bool defaultSuccess) override {
        return text.empty() ? std::pair{defaultSuccess, defaultText} : std::pair{false, text};
    }
    void resetAckMessage() override {}
    void getAllUsers(std::function<void(Result<std::vector<LAPSUser>>)> completion) override {
        completion(std::vector<LAPSUser>{});
    }
    void invoke(const JJITRequestModel&, const JobModel& jobModel) override {
        fail("JITHandler::invoke", jobModel.rowId, jobModel.jobId);
    }
    void setRemoteSupportOption(int) override {}

  private:
    void fail(const std::string& call, const std::optional<std::string>& rowId,
              const std::optional<std::string>& jobId) {
        if (rowId && jobId) {
            acks_->scheduleJobAckToDeviceService(*rowId, *jobId, false, call, {});
        }
    }

    const std::shared_ptr<StaticJobAcknowledger> acks_;
    std::mutex mutex_;
    FilevaultRecoveryKeyOverrideModel fileVault_;  // guarded by mutex_
};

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

// The agent's job engine as the wiring builds it (its dispatcher, job queue, job table and
// acknowledgement queue, the shared database and device-service client), with the stand-in
// handlers, under a fresh root,
// fetching from a management server on 127.0.0.1. The acknowledgement queue is not started: the
// queued acknowledgements are read from the database.
class StandInJobsTest : public ::testing::Test {
  protected:
    // The database, signing service, device-service client and acknowledgement queue, installed
    // once for the process as the wiring does: what is queued keeps the client it posts through.
    static void installServerClient() {
        static const bool installed = [] {
            auto hmac = std::make_shared<HMACService>(
                std::make_shared<testing::FakeKeychain>(),
                [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {});
            HMACService::setShared(hmac);
            MDMService::setShared(std::make_shared<MDMService>(
                *hmac, http::Session::shared(), &Utility::getValue, UuidSource::random()));
            wiring::installAgentDatabase();
            wiring::installAgentJobStore(CoreDataHelper::shared());
            // The service account the password jobs ask, one for the process as the wiring's.
            ServiceAccountService::setSharedSource(
                [service = ServiceAccountService::make(ServiceAccountService::agentEnvironment())] {
                    return service;
                });
            return true;
        }();
        (void)installed;
    }

    StandInJobsTest() {
        std::filesystem::create_directories(root_.dataFolder());
        // Accounts that the jobs do not name: theirs are looked up and not found.
        testing::writeAccountFiles(root_.path(), {});
        auto& defaults = UserDefaults::standard();
        defaults.set(std::string(rawValue(EncryptedSettingKey::serverPath)),
                     PlistValue(server_.serverPath()));
        defaults.set(std::string(rawValue(EncryptedSettingKey::deviceId)),
                     PlistValue("DEV-STAND-IN"));
        defaults.set(std::string(rawValue(EncryptedSettingKey::custemerID)),
                     PlistValue("CUST-STAND-IN"));
        installServerClient();
        CoreDataHelper& database = CoreDataHelper::shared();
        const auto handlers =
            std::make_shared<StandInJobHandlers>(wiring::makeAgentJobAcknowledger(database));
        wiring::installJobServices(database);
        engine_ = wiring::makeAgentJobEngine(
            nullptr, handlers,
            PropertiesUpdateThread::create(CustomPropertyServices::agentServices(database)),
            handlers, handlers, {handlers, handlers, handlers}, handlers, database,
            [] { return EnrollmentService::kEnrolled; });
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
        const std::string root = root_.path().string();
        for (auto& answer : all) {
            auto& reason = std::get<2>(answer);
            if (reason.starts_with(kNoHelper)) {
                reason = kNoHelper;
            }
            // Paths are named from the root folder on.
            if (const auto at = reason.find(root); at != std::string::npos) {
                reason.erase(at, root.size());
            }
        }
        std::sort(all.begin(), all.end());
        return all;
    }

    testing::TempRoot root_;
    testing::FakeManagementServer server_;
    std::shared_ptr<shell::JobQueues> engine_;
};

TEST_F(StandInJobsTest, EveryJobTypeReachesItsHandlerAndGivesUpItsRow) {
    std::vector<Answer> expected;
    for (const auto& c : jobCases()) {
        if (!c.job.empty()) {  // a sub-job comes inside its parent
            server_.enqueueReply(kPath, "GetNextJob", Reply::with(200, jobReply(c)));
        }
        if (c.expect == Expect::Success) {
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
