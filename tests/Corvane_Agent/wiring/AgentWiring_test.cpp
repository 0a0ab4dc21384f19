#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountPasswordStore.h"
#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/apps/AppService.h"
#include "Corvane_Agent/apps/AppStoreCertificate.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/enrollment/Workspace.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/password_rotation/LAPSAccountOperations.h"
#include "Corvane_Agent/password_rotation/LAPSService.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/AgentDebugMode.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "Corvane_Agent/wiring/AgentAppStoreTab.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentHomebrew.h"
#include "Corvane_Agent/wiring/AzureADRegistrationAdapter.h"
#include "Corvane_Agent/wiring/JobEngineForwarders.h"
#include "Corvane_Agent/wiring/SlotForwarders.h"
#include "platform/defaults/PlistFile.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "platform/directory/UserDatabaseDirectory.h"
#include "platform/launchd/Launchd.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"
#include "platform/url/Url.h"
#include "testing_framework/WebViewTestingCore.h"
#include "tests/Corvane_Agent/enrollment/OpenerStub.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/inventory/FakeNtpServer.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"
#include "tests/Corvane_Agent/shell/DeviceChecksInventory.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/Corvane_Agent/shell/StandInCalls.h"
#include "tests/Corvane_Agent/shell/StandInServices.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/DebianGreeter.h"
#include "tests/support/EndBeforeStaticDestruction.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/MainLoop.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/StubTools.h"
#include "tests/support/TestCertificates.h"
#include "tests/support/VolumeFixtures.h"
#include "tests/support/x11/ManagedWindows.h"
#include "tests/testing_framework/RecordingTestCoreWebView.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeManagementServer;
using testing::requestField;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-WIRED-1";
// How far the agent's time server runs ahead of the wiring's clock.
constexpr std::chrono::seconds kTimeServerAhead{37};

// The agent wired as main() wires it, once per process: the wiring installs process-wide services
// (the shared utility object's neighbours, the long poll, the push service) and the database and
// preferences are opened under the first root folder, as in the agent. Around it: a root folder
// with the real helper tool, started as a child process that admits this program, the fake
// management server as the stored server, and a network that reads as reachable.
//
// Each test waits until the work it started has ended (its last log line), so that no thread of
// the agent is still at work when the process ends and its statics go.
struct WiredAgent {
    WiredAgent() {
        fs::create_directories(bed.root.dataFolder() / "components/launchhd");
        HelperRemote::setShared(
            std::shared_ptr<HelperRemote>(std::shared_ptr<void>(), &bed.remote));
        UserDefaults& preferences = UserDefaults::standard();
        const std::vector<std::pair<EncryptedSettingKey, std::string>> identity = {
            {EncryptedSettingKey::serverPath, server.serverPath()},
            {EncryptedSettingKey::deviceId, kDeviceId},
            {EncryptedSettingKey::custemerID, "ACCOUNT-1"},
        };
        for (const auto& [key, value] : identity) {
            preferences.set(std::string(rawValue(key)),
                            PlistValue(EncryptionManager::shared().encryptToBase64(value).value()));
        }
        // The agent's only time server is the one on 127.0.0.1.
        AgentConfig config = AgentConfig::shared();
        config.ntpServers = {timeServer.entry()};
        AgentConfig::setShared(std::move(config));
        deps.setClock(bed.clock);
        deps.setNetworkTargets([] {
            return Result<std::shared_ptr<reachability::Target>>(
                std::make_shared<reachability::ManualTarget>(reachability::kReachable));
        });
        deps.wireAgent();
        // The application delegate's start-up builds the job engine this way.
        deps.jobQueues();
    }

    // The device-service requests that acknowledge `jobId`, as received.
    std::vector<std::string> acksOf(const std::string& jobId) const {
        std::vector<std::string> bodies;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "JobID") == jobId &&
                requestField(request.plainBody, "Success").has_value()) {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }
    std::size_t requestsOf(const std::string& subMsgType) const {
        std::size_t count = 0;
        for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
            count += requestField(request.plainBody, "SubMsgType") == subMsgType ? 1 : 0;
        }
        return count;
    }
    std::size_t logged(const std::string& message) const {
        std::size_t count = 0;
        for (const auto& entry : log->entries()) {
            count += entry.message == message ? 1 : 0;
        }
        return count;
    }
    bool waitForLogged(const std::string& message, std::size_t count) const {
        return testing::pumpMainUntil([&] { return logged(message) >= count; }, 30s);
    }
    const std::shared_ptr<testing::RecordingLogWriter> log = testing::RecordingLogWriter::install();
    testing::HelperTestBed bed;
    FakeManagementServer server;
    inventory::testing::FakeNtpServer timeServer{bed.clock, kTimeServerAhead};
    AgentDeps& deps = AgentDeps::shared();
};

WiredAgent& wired() {
    // Lives until the process ends: the services it wired keep threads that may still use it.
    static auto* agent = new WiredAgent();
    return *agent;
}

// The helper tool and the root folder go at the end of the run.
class WiredAgentCleanup : public ::testing::Environment {
  public:
    void TearDown() override {
        launchd::stopStartedJobs();
        std::error_code ignored;
        fs::remove_all(wired().bed.root.path(), ignored);
    }
};
const auto* const cleanup = ::testing::AddGlobalTestEnvironment(new WiredAgentCleanup);

// The wired services' threads (posts, store tasks, timers) run until the process ends.
const bool endsBeforeStaticDestruction = testing::endBeforeStaticDestruction();

template <store::Entity Table>
std::vector<Table> rowsOf(const std::string& jobId) {
    std::vector<Table> found;
    testing::onSharedStore([&](store::Context& context) {
        auto rows =
            fetchEntities<Table>(std::nullopt, std::nullopt, std::nullopt, std::nullopt, context);
        for (auto& row : rows ? rows.value() : std::vector<Table>{}) {
            if (row.jobID == jobId) {
                found.push_back(std::move(row));
            }
        }
    });
    return found;
}

// The acknowledgement queue's ticks until `jobId` has no acknowledgement row: one sends, a later
// one deletes the row once the reply was recorded.
bool tickUntilAcknowledged(const std::string& jobId) {
    return testing::pumpMainUntil(
        [&] {
            JobAckManager::shared().processJobAckInOrder();
            return rowsOf<StaticJobAckTable>(jobId).empty();
        },
        20s);
}

json push(json aps) {
    return json{{"aps", std::move(aps)}};
}

class AgentWiringTest : public ::testing::Test {
  protected:
    // The stub folder, open to the console user "nobody" whom brew runs as, and "InstallBrew.sh"
    // answering the helper's presence check.
    fs::path homebrewStubs() const {
        const fs::path stubs = agent.bed.root.path() / "tmp/stubs";
        fs::create_directories(stubs);
        ::chmod(agent.bed.root.path().c_str(), 0755);
        ::chmod((agent.bed.root.path() / "tmp").c_str(), 01777);
        ::chmod(stubs.c_str(), 0777);
        fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                      agent.bed.root.dataFolder() / "components/launchhd/InstallBrew.sh",
                      fs::copy_options::overwrite_existing);
        return stubs;
    }

    WiredAgent& agent = wired();
};

// Maintenance scripts of the source tree (and what they source) in the root's maintenance folder,
// as the installation puts them there; the other scripts stay out.
void installSourceScripts(const testing::TempRoot& root,
                          std::initializer_list<const char*> scripts) {
    const fs::path launchhd = root.dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    for (const char* script : scripts) {
        fs::copy_file(fs::path(CORVANE_SOURCE_DIR "/scripts/launchhd") / script, launchhd / script,
                      fs::copy_options::overwrite_existing);
    }
}

template <typename Owner, typename Member>
bool ownedBy(const Member* member) {
    return dynamic_cast<const Owner*>(member) != nullptr;
}

TEST_F(AgentWiringTest, EveryNeighbourWhoseOwnerIsBuiltIsTheOwnersAndTheRestStayEmpty) {
    using Check = std::function<bool(const UtilityNeighbours&)>;
    // Member -> owner; a subsystem that gets built moves its member from "none yet" to its owner.
    const std::vector<std::pair<std::string, Check>> table = {
        {"clock -> the wiring's clock",
         [&](const UtilityNeighbours& n) { return n.clock == &agent.deps.clock(); }},
        {"helper -> HelperRemote", [](const auto& n) { return ownedBy<HelperRemote>(n.helper); }},
        {"http -> ServerHttpClient",
         [](const auto& n) { return ownedBy<ServerHttpClient>(n.http.get()); }},
        {"jobAcks -> JobAckHandlerForwarder",
         [](const auto& n) { return ownedBy<wiring::JobAckHandlerForwarder>(n.jobAcks.get()); }},
        {"agentUpdateJobRemover -> JobTableUpdateRemover",
         [](const auto& n) {
             return ownedBy<wiring::JobTableUpdateRemover>(n.agentUpdateJobRemover.get());
         }},
        {"runScripts -> RunScriptManager::Starter",
         [](const auto& n) { return ownedBy<RunScriptManager::Starter>(n.runScripts.get()); }},
        {"enrollmentType -> EnrollmentSlot",
         [](const auto& n) { return ownedBy<wiring::EnrollmentSlot>(n.enrollmentType.get()); }},
        {"longPoll -> LongPollPair",
         [](const auto& n) { return ownedBy<LongPollPair>(n.longPoll.get()); }},
        {"notifications -> RecordingNotificationCenter",
         [](const auto& n) {
             return ownedBy<ui::RecordingNotificationCenter>(n.notifications.get());
         }},
        {"windows -> RecordingWindowLayer",
         [](const auto& n) { return ownedBy<ui::RecordingWindowLayer>(n.windows.get()); }},
        {"homebrew -> HomebrewTokenLookup",
         [](const auto& n) { return ownedBy<wiring::HomebrewTokenLookup>(n.homebrew.get()); }},
        {"remoteSupportPrompt -> the wiring's remote-support service",
         [&](const UtilityNeighbours& n) {
             return n.remoteSupportPrompt == agent.deps.remoteService();
         }},
        {"locationProvider -> none yet",
         [](const auto& n) { return n.locationProvider == nullptr; }},
        {"geocoder -> none yet", [](const auto& n) { return n.geocoder == nullptr; }},
    };
    const UtilityNeighbours neighbours = Utility::shared().neighbours();
    for (const auto& [row, holds] : table) {
        EXPECT_TRUE(holds(neighbours)) << row;
    }
}

// Homebrew's presence check runs "InstallBrew.sh" through the helper, and the cask-token lookup
// of removals runs the brew stub as the console user.
TEST_F(AgentWiringTest, HomebrewCheckAndTokenLookupGoThroughTheRealManager) {
    const fs::path stubs = homebrewStubs();
    std::ofstream(stubs / "brew.search.Foo.app.out") << "foo-cask\n";
    testing::putStubToolsOnPath();
    agent.deps.setConsoleUser([] { return std::string("nobody"); });

    auto installed = std::make_shared<testing::CallWaiter<bool>>();
    agent.deps.appManagement()->isHomebrewInstalled(installed->completion());
    EXPECT_EQ(installed->wait(), true);
    EXPECT_EQ(testing::readFile(stubs / "InstallBrew.sh.args"), "check\n--\n");

    using Found = std::pair<bool, std::string>;
    auto token = std::make_shared<testing::CallWaiter<Found>>();
    Utility::shared().neighbours().homebrew->getTokenFromAppName(
        "Foo", [done = token->completion()](bool found, std::string text) {
            done({found, std::move(text)});
        });
    EXPECT_EQ(token->wait(), Found(true, "foo-cask"));
    EXPECT_EQ(testing::readFile(stubs / "brew.args"), "search\n--casks\nFoo.app\n--\n");
    agent.deps.setConsoleUser([] { return std::string(); });
}

// The app service behind appManagement() is the agent's one real service: a refresh lists the
// casks with the brew stub and fills its list.
TEST_F(AgentWiringTest, AppManagementRefreshesTheOneRealAppService) {
    const fs::path stubs = homebrewStubs();
    std::ofstream(stubs / "brew.list.out") << "fx\n";
    testing::putStubToolsOnPath();
    agent.deps.setConsoleUser([] { return std::string("nobody"); });

    agent.deps.appManagement()->obtainAppService();
    const auto service = agent.deps.appService();
    agent.deps.appManagement()->refreshApps();
    EXPECT_TRUE(testing::pumpMainUntil([&] { return service->appList().size() == 1; }));
    EXPECT_EQ(service, agent.deps.appService());
    EXPECT_TRUE(testing::readFile(stubs / "brew.args").starts_with("list\n--cask\n-1\n--\n"));
    agent.deps.setConsoleUser([] { return std::string(); });
}

// The wiring's store identity reads the identity folder under the root folder and the stored IDs,
// and its daily step asks the fake server for a renewal.
TEST_F(AgentWiringTest, AppStoreIdentityOfTheServiceAndTheTabComesFromTheIdentityFolder) {
    // The owner text read as it stands keeps its "__": a device ID that begins with one matches.
    UserDefaults& preferences = UserDefaults::standard();
    const auto storeDevice = [&](const std::string& id) {
        preferences.set(std::string(rawValue(EncryptedSettingKey::deviceId)),
                        PlistValue(EncryptionManager::shared().encryptToBase64(id).value()));
    };
    storeDevice("__WIRED");
    testing::TestCertificateFields fields;
    fields.commonName = apps::AppStoreCertificate::kSubjectSummary;
    fields.notAfter = agent.deps.clock().now() + 24h * 10;
    fields.extension = {{apps::AppStoreCertificate::kOwnerExtensionOid, "__WIRED:ACCOUNT-1"}};
    agent.bed.root.writeFile("Library/Keychains/Identities/store.pem",
                             testing::makeTestCertificate(fields).identityPem());

    // The wiring's server path carries its own port, so no store address can be made of it: the
    // tab's page is made over the wiring, and the identity is the one the wiring keeps.
    ASSERT_NE(wiring::makeAgentAppStoreTab(agent.deps), nullptr);
    const auto credential = agent.deps.appStoreCertificate()->initalize();
    ASSERT_NE(credential, nullptr);
    EXPECT_EQ(credential, agent.deps.appStoreCertificate()->cachedCredential());
    EXPECT_EQ(credential->fileName, "store.pem");

    agent.deps.appStoreCertificate()->dailyStep();
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        return agent.log->contains("Response renewal certificate : ") ||
               agent.log->contains("Error in renewal certificate : ");
    }));
    const auto requests = agent.server.requests(FakeManagementServer::kDeviceServicesPath);
    const auto renewal = std::find_if(requests.begin(), requests.end(), [](const auto& request) {
        return requestField(request.plainBody, "MsgType") == "RenewCertificate";
    });
    ASSERT_NE(renewal, requests.end());
    EXPECT_EQ(requestField(renewal->plainBody, "DeviceID"), "__WIRED");
    EXPECT_EQ(requestField(renewal->plainBody, "RenewCorvaneAppStore"), "true");
    storeDevice(kDeviceId);
    fs::remove(agent.bed.root.path() / "Library/Keychains/Identities/store.pem");
}

// The push and a fetched job reach the one log collection handler: the second collection starts
// only when the first has been acknowledged.
TEST_F(AgentWiringTest, LogCollectionPushAndJobReachTheSameHandlerOneAfterTheOther) {
    const fs::path logs = agent.bed.root.dataFolder() / "Logs";
    fs::create_directories(logs);
    std::ofstream(logs / "wired.txt") << "WIRED-LOG";
    for (int i = 0; i < 2; ++i) {
        agent.server.enqueueReply(FakeManagementServer::kVornServicePath, "CreateLogZip",
                                  Reply::with(200, agent.server.serverPath() + "/upload/wired"));
    }
    const std::size_t before = agent.server.requestCount();
    APNSService::shared().onApnsReceived(push({{"PushType", "CreateLogZip"},
                                               {"S3BaseURL", "https://uploads.example/push"},
                                               {"RowID", "LQ1"},
                                               {"JobID", "LJ1"}}));
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>LJ2</JobID><JobQueueID>LQ2</JobQueueID><JobXmlData><Job>"
                    "<Type>CORVANE_AGENT_LOGS</Type><S3Path>https://uploads.example/job</S3Path>"
                    "</Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));

    const auto collectionSteps = [&] {
        std::vector<std::string> steps;
        const auto requests = agent.server.requests();
        for (std::size_t i = before; i < requests.size(); ++i) {
            if (requests[i].method == "PUT") {
                steps.push_back("PUT " + requests[i].path);
                continue;
            }
            const json body = json::parse(requests[i].body, nullptr, false);
            const std::string type = body.is_object() ? body.value("MsgType", "") : "";
            if (type == "CreateLogZip" || type == "UploadLogZip") {
                steps.push_back(type + " " + body.value("JobID", "") + " " +
                                body.value("Status", ""));
            }
        }
        return steps;
    };
    ASSERT_TRUE(testing::pumpMainUntil([&] { return collectionSteps().size() >= 6; }, 60s))
        << ::testing::PrintToString(collectionSteps());
    EXPECT_EQ(collectionSteps(),
              (std::vector<std::string>{"CreateLogZip LJ1 ", "PUT /upload/wired",
                                        "UploadLogZip LJ1 true", "CreateLogZip LJ2 ",
                                        "PUT /upload/wired", "UploadLogZip LJ2 true"}));
    EXPECT_FALSE(fs::exists(agent.bed.root.dataFolder() / "Log_Folder_Zip.zip"));
    EXPECT_EQ(agent.logged("[StandIn] LogCollectionHandler::logCollection"), 0u);
}

// logind as the test's own, started before the wired agent, so that the helper tool it starts (and
// the scripts that tool runs) ask it and never the machine's own.
class OwnLogind {
  protected:
    testing::LogindStandIn logind_;
};
class AgentWiringPowerTest : public OwnLogind, public AgentWiringTest {};

// Fetched device-event and branding jobs reach their handlers, which run the installed scripts
// through the helper tool and acknowledge through the job engine's queue.
TEST_F(AgentWiringPowerTest, DeviceEventAndBrandingJobsRunTheirScriptsAndAreAcknowledged) {
    ASSERT_TRUE(logind_.ready());
    installSourceScripts(agent.bed.root, {"DeviceEvents.sh", "SetPolicyBanner.sh"});
    testing::layOutDebianGreeter(agent.bed.root.path());
    for (const auto& [jobId, job] :
         {std::pair<std::string, std::string>{
              "WDE1",
              "<Type>Shut Down</Type><ShutDownAfter>0</ShutDownAfter>"
              "<ImmediateShutDown>false</ImmediateShutDown>"},
          {"WBR1", "<Type>MACOS_BRANDING</Type><PolicyBannerText>V2lyZWQ=</PolicyBannerText>"}}) {
        agent.server.enqueueReply(
            FakeManagementServer::kDeviceServicesPath, "GetNextJob",
            Reply::with(200, "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
                                 "</JobQueueID><JobKind>Wired</JobKind><JobXmlData><Job>" + job +
                                 "</Job></JobXmlData></Response>"));
        APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
        ASSERT_TRUE(testing::pumpMainUntil(
            [&, id = jobId] { return !rowsOf<StaticJobAckTable>(id).empty(); }, 30s))
            << jobId;
        ASSERT_TRUE(tickUntilAcknowledged(jobId)) << jobId;
        const auto acks = agent.acksOf(jobId);
        ASSERT_EQ(acks.size(), 1u) << jobId;
        EXPECT_EQ(requestField(acks.front(), "Success"), "true") << acks.front();
    }
    const auto powerOffs = [&] {
        const auto calls = logind_.calls();
        return std::count(calls.begin(), calls.end(), "PowerOff");
    };
    EXPECT_TRUE(testing::pumpMainUntil([&] { return powerOffs() > 0; }, 30s))
        << ::testing::PrintToString(logind_.calls());
    EXPECT_EQ(powerOffs(), 1);
    EXPECT_NE(testing::readFile(agent.bed.root.path() / "etc/issue.net").find("Wired"),
              std::string::npos);
    EXPECT_EQ(requestField(agent.acksOf("WBR1").front(), "JobKind"), "Wired");
}

TEST_F(AgentWiringTest, PushedUserCreationRunsTheAccountScriptAndAcknowledgesItsOutcome) {
    const std::size_t answeredBefore = agent.logged("Ack: ");
    APNSService::shared().onApnsReceived(push({{"PushType", "UserCreation"},
                                               {"FullName", "Wired User"},
                                               {"Password", "secret"},
                                               {"rowid", "SQ1"},
                                               {"JobID", "SJ1"}}));
    // No "UserCreation.sh" lies in this root: the helper's "env: " message fails the job.
    ASSERT_TRUE(agent.waitForLogged("Ack: ", answeredBefore + 1));
    ASSERT_EQ(agent.acksOf("SJ1").size(), 1u);
    const std::string ack = agent.acksOf("SJ1").front();
    EXPECT_EQ(requestField(ack, "Success"), "false");
    EXPECT_NE(requestField(ack, "JobComments")
                  .value_or("")
                  .find("UserCreation.sh: No such file or directory"),
              std::string::npos)
        << ack;
    EXPECT_EQ(agent.logged("[StandIn] UserManager::createUserTask"), 0u);
}

TEST_F(AgentWiringTest, PushedScriptIsDownloadedPlacedRunAndAcknowledgedOnceOrItsDownloadError) {
    agent.server.enqueueReply("/scripts/wired.sh", Reply::with(200, "echo WIRED-MARKER-1\n"));
    agent.server.enqueueReply("/scripts/missing.sh", Reply::with(404, "gone"));
    struct Case {
        std::string path;
        std::string jobId;
        std::string success;
        std::string commentsStart;
    };
    const std::vector<Case> cases = {
        {"/scripts/wired.sh", "WJ1", "true", "=====Runscript Output===== WIRED-MARKER-1"},
        {"/scripts/missing.sh", "WJ2", "false", "DownloadRunScriptFile Error: "},
    };
    for (const auto& c : cases) {
        const std::string fileName = fs::path(c.path).filename().string();
        const std::size_t answeredBefore = agent.logged("Ack: ");
        APNSService::shared().onApnsReceived(push({{"PushType", "MultiLineRunScript"},
                                                   {"payload", agent.server.serverPath() + c.path},
                                                   {"FileName", fileName},
                                                   {"rowid", "Q-" + c.jobId},
                                                   {"JobID", c.jobId}}));
        // A run's acknowledgement is queued; a failed download's is posted at once.
        ASSERT_TRUE(testing::pumpMainUntil(
            [&] {
                return !rowsOf<StaticJobAckTable>(c.jobId).empty() ||
                       agent.logged("Ack: ") > answeredBefore;
            },
            30s))
            << c.jobId;
        ASSERT_TRUE(tickUntilAcknowledged(c.jobId)) << c.jobId;

        const auto acks = agent.acksOf(c.jobId);
        ASSERT_EQ(acks.size(), 1u) << c.jobId;
        EXPECT_EQ(requestField(acks.front(), "Success"), c.success);
        EXPECT_TRUE(
            requestField(acks.front(), "JobComments").value_or("").starts_with(c.commentsStart))
            << acks.front();
        EXPECT_TRUE(rowsOf<StaticJobTable>(c.jobId).empty());
        // Root removes a script once it has run.
        const fs::path placed = agent.bed.root.dataFolder() / "components/launchhd" / fileName;
        EXPECT_TRUE(testing::pumpMainUntil([&] { return !fs::exists(placed); }));
    }
}

// No package installer here: the update is answered once, as failed, naming what is missing.
TEST_F(AgentWiringTest, AgentUpdateWithoutInstallerFailsOnceAndItsRunningJobRowIsRemoved) {
    constexpr const char* kParentJob = "AU1";
    constexpr const char* kSubJob = "AU1-SUB";
    const std::string packageUrl = agent.server.serverPath() + "/files/vornagent.pkg";
    agent.server.enqueueReply("/files/vornagent.pkg", Reply::with(200, "not really a package"));
    testing::onSharedStore([&](store::Context& context) {
        auto row = StaticJobTable::makeNew(
            kParentJob, "AUQ1",
            jobs::encodeJobDocument("<Response><JobID>AU1</JobID><Job><Type>INSTALL_APPS_URL</Type>"
                                    "<URL>" +
                                        packageUrl + "</URL></Job></Response>",
                                    EncryptionManager::shared())
                .value(),
            Clock::system());
        row.jobStatus = "InProgress";
        context.insert(row);
    });

    std::promise<void> installed;
    Utility::shared().downloadPKGFileFromServer(
        packageUrl, "vornagent.pkg",
        {{"rowId", "AUQ1-SUB"},
         {"jobId", kSubJob},
         {"jobAckTo", "DRS"},
         {"appGuid", "GUID-1"},
         {"ackMsgType", ""},
         {"jobKind", "AgentUpdate"}},
        [&installed](std::optional<std::string>) { installed.set_value(); });
    ASSERT_EQ(installed.get_future().wait_for(60s), std::future_status::ready);

    EXPECT_TRUE(rowsOf<StaticJobTable>(kParentJob).empty());
    ASSERT_TRUE(tickUntilAcknowledged(kSubJob));
    const auto acks = agent.acksOf(kSubJob);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(requestField(acks.front(), "Success"), "false");
    EXPECT_TRUE(requestField(acks.front(), "JobComments")
                    .value_or("")
                    .ends_with("InstallPKG.sh: No such file or directory"))
        << acks.front();
    EXPECT_EQ(requestField(acks.front(), "AppGuid"), "GUID-1");
}

// The push and a fetched job's tag line reach a real scan through the wiring's inventory slot:
// over a fixture mount table where the stick is on USB, with the udisks runs recorded; the
// inventory's other members stay with the wiring's.
TEST_F(AgentWiringTest, UsbBlockingPushAndTagLineScanTheMountedVolumes) {
    const testing::VolumeFixture volumes(agent.bed.root);
    const auto udisks = std::make_shared<testing::UdisksRecorder>();
    const inventory::USBBlockEnvironment usbBlocking =
        inventory::testing::fixtureEnvironment(volumes, udisks, agent.bed.clock);
    const auto previous = agent.deps.inventory();
    agent.deps.setInventory(std::make_shared<testing::DeviceChecksInventory>(
        previous, usbBlocking, inventory::GeoFenceManager::make({}),
        std::shared_ptr<inventory::UptimeAndHardwareChecks>(
            std::shared_ptr<void>(), &inventory::ComplienceJobNHelper::shared()),
        agent.deps.hardware()));
    const auto unmounts = [&] { return udisks->devices("unmount").size(); };

    UserDefaults::standard().set("BlockUSBEnabled", PlistValue("false"));
    APNSService::shared().onApnsReceived(
        push({{"PushType", "RunScript"}, {"payload", "USBMode Block"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return unmounts() == 1; }, 30s));
    EXPECT_EQ(UserDefaults::standard().string("BlockUSBEnabled"), "true");

    UserDefaults::standard().set("BlockUSBEnabled", PlistValue("false"));
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>WU1</JobID><JobQueueID>QWU1</JobQueueID><JobXmlData>"
                    "<Job><Type>RunScript</Type><Script>!#corvane USBMode Block</Script>"
                    "</Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return unmounts() == 2; }, 30s));
    EXPECT_EQ(UserDefaults::standard().string("BlockUSBEnabled"), "true");
    EXPECT_EQ(udisks->devices("unmount"),
              std::vector<std::string>(2, paths::resolve("/dev/sdb1").string()));
    // The log is written on a queue of its own, so the second line may still be on its way.
    EXPECT_TRUE(
        agent.waitForLogged("mountedVolumes on: [file:///, file:///media/STICK/, "
                            "file:///media/DATA/, file:///proc/, "
                            "file:///System/Volumes/Data/]",
                            2));
    EXPECT_EQ(agent.logged("[StandIn] USBBlockHandler::ejectAllUSBsAtLaunch"), 0u);
    agent.deps.setInventory(previous);
}

// The tag lines reach the wiring's service account, which keeps its state in the helper's
// keychain, and its lifecycle manager, which follows the change.
TEST_F(AgentWiringTest, ServiceAccountTagsChangeTheStateOfTheWiringsService) {
    const auto service = agent.deps.serviceAccount();
    const auto statusIs = [&](ServiceAccountStatus status) {
        return testing::pumpMainUntil(
            [&] {
                const auto state = service->currentState();
                return state && state->status == status;
            },
            30s);
    };
    int jobs = 0;
    const auto tag = [&](const std::string& line) {
        const std::string jobId = "WSA" + std::to_string(++jobs);
        agent.server.enqueueReply(
            FakeManagementServer::kDeviceServicesPath, "GetNextJob",
            Reply::with(200, "<Response><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
                                 "</JobQueueID><JobXmlData><Job><Type>RunScript</Type><Script>"
                                 "!#corvane " +
                                 line + "</Script></Job></JobXmlData></Response>"));
        APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    };

    tag("ServiceAccount Disable");
    ASSERT_TRUE(statusIs(ServiceAccountStatus::disabled));
    EXPECT_EQ(service->currentState()->attempts, 0);
    EXPECT_TRUE(agent.waitForLogged("Service account disabled successfully", 1));

    tag("ServiceAccount Enable");
    ASSERT_TRUE(statusIs(ServiceAccountStatus::pending));
    EXPECT_EQ(agent.logged("Service account enabled successfully"), 0u);

    service->saveServiceAccountPassword("wired-service-password");
    ASSERT_TRUE(agent.waitForLogged("Service account password saved to keychain", 1));
    tag("ServiceAccount Enable");
    ASSERT_TRUE(statusIs(ServiceAccountStatus::successwithsecuretoken));
    EXPECT_TRUE(agent.waitForLogged("Service account enabled successfully with secure token", 1));
    EXPECT_EQ(ServiceAccountService::shared(), service);
}

// The job engine's login plug-in cache reads the wiring's service account (a LAPS job refreshes
// it), and a secure-token grant of the installed account environment then authenticates with the
// cached password.
TEST_F(AgentWiringTest, JobEnginesPasswordCacheReadsTheServiceAccountAndAsksForTheToken) {
    // This machine has no service account, and the service's monitor, which the agent's start-up
    // may arm at any moment once a state is stored, resets a secure-token state whose account is
    // gone. A user database that lists the account keeps the stored state as the test stores it.
    const auto machineAccounts = UserManager::defaultEnvironment();
    agent.bed.root.writeFile("tmp/passwd", testing::readFile("/etc/passwd") +
                                               "_corvaneserviceaccount:*:499:20::/var/empty:"
                                               "/usr/sbin/nologin\n");
    static process::SystemProcessRunner runner(Clock::system());
    auto withServiceAccount = machineAccounts;
    withServiceAccount.directory = std::make_shared<directory::UserDatabaseDirectory>(
        directory::UserDatabaseSources{agent.bed.root.path() / "tmp/passwd", std::nullopt}, runner,
        directory::kDirectoryToolTimeout);
    UserManager::installDefaultEnvironment(withServiceAccount);
    const auto service = agent.deps.serviceAccount();
    std::promise<void> saved;
    service->saveState({1, Clock::system().now(), ServiceAccountStatus::successwithsecuretoken},
                       [&] { saved.set_value(); });
    saved.get_future().get();
    const std::size_t passwordsSaved = agent.logged("Service account password saved to keychain");
    service->saveServiceAccountPassword("wired-sa-password");
    ASSERT_TRUE(
        agent.waitForLogged("Service account password saved to keychain", passwordsSaved + 1));

    ServiceAccountPasswordStore::shared()->setCachedPassword(std::nullopt);
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>WLAPS1</JobID><JobQueueID>QWLAPS1</JobQueueID><JobXmlData>"
                    "<Job><Type>CORVANE_LAPS</Type><Name>wired</Name><LapsEnable>true"
                    "</LapsEnable><UserJSON><array><dict><Username>adm</Username><Password>x"
                    "</Password></dict></array></UserJSON></Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    // Other readers of the service account log the same refresh line; the cache is what counts.
    ASSERT_TRUE(testing::pumpMainUntil(
        [] {
            return ServiceAccountPasswordStore::shared()->cachedPassword() == "wired-sa-password";
        },
        30s));

    // The grant reaches the helper with the cached password, marked secret; the helper answers
    // it itself, and as Linux has no secure token, it is never reported as granted.
    std::promise<bool> granted;
    UserManager().enableSecureToken("alice", "alice-pw",
                                    [&](bool enabled) { granted.set_value(enabled); });
    EXPECT_FALSE(granted.get_future().get());
    EXPECT_EQ(agent.logged("Service account password is nil."), 0u);
    EXPECT_TRUE(agent.bed.waitForHelperLog("\"-adminPassword\", \"****\""));
    EXPECT_EQ(agent.bed.helperLog().find("wired-sa-password"), std::string::npos);
    EXPECT_FALSE(agent.log->contains("wired-sa-password"));
    service->removePasswordOrStateFromKeychain(true, true);
    ServiceAccountPasswordStore::shared()->setCachedPassword(std::nullopt);
    testing::pumpMainUntilIdle();
    UserManager::installDefaultEnvironment(machineAccounts);
}

TEST_F(AgentWiringTest, GetNextJobPushFetchesFromTheServer) {
    const std::string fetched = "APNS:calling getNextJob completed successfully.";
    const std::size_t requestsBefore = agent.requestsOf("GetNextJob");
    const std::size_t fetchesBefore = agent.logged(fetched);
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(agent.waitForLogged(fetched, fetchesBefore + 1));
    EXPECT_EQ(agent.requestsOf("GetNextJob"), requestsBefore + 1);
}

TEST_F(AgentWiringTest, PushEntryOfTheSessionLayerReachesThePushServiceOfTheWiring) {
    const std::string fetched = "APNS:calling getNextJob completed successfully.";
    const std::size_t requestsBefore = agent.requestsOf("GetNextJob");
    const std::size_t fetchesBefore = agent.logged(fetched);
    const std::string collected =
        "logCollection function called -> s3BaseURL https://session.example";
    shell::SessionEvents& events = agent.deps.sessionEvents();
    events.didReceiveRemoteNotification(push({{"PushType", "CreateLogZip"},
                                              {"S3BaseURL", "https://session.example"},
                                              {"RowID", "SQ9"},
                                              {"JobID", "SJ9"}}));
    ASSERT_TRUE(agent.waitForLogged(collected, 1));
    // The collection ends with its acknowledgement (the server gives no upload address) before
    // anything else goes out.
    ASSERT_TRUE(agent.waitForLogged(
        "sendZipUploadAck called with success value false and ackMsg responseString(uploadUrl) is "
        "empty string",
        1));
    events.didReceiveRemoteNotification(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(agent.waitForLogged(fetched, fetchesBefore + 1));
    EXPECT_EQ(agent.requestsOf("GetNextJob"), requestsBefore + 1);
}

TEST_F(AgentWiringTest, ScreenUnlockReportsTheLoginThenFetchesFromTheServerWithTheProfileRecord) {
    const std::string completed =
        "AppDelegate: applicationDidFinishLaunching getNextJob Call completed successfully.";
    testing::writeEnrollmentProfileRecord(agent.bed.root,
                                          agent.server.serverPath() + "/service?id=ACCOUNT-1");
    agent.deps.setConsoleUser([] { return std::string("alice"); });
    agent.deps.userLoginMonitor().startMonitoring();
    const std::size_t requestsBefore = agent.requestsOf("GetNextJob");
    const std::size_t completedBefore = agent.logged(completed);
    const std::size_t logFrom = agent.log->entries().size();

    agent.deps.notifications().post(UserLoginMonitor::kScreenIsUnlocked);
    ASSERT_TRUE(agent.waitForLogged(completed, completedBefore + 1));
    EXPECT_EQ(agent.requestsOf("GetNextJob"), requestsBefore + 1);
    std::vector<std::string> lines;
    for (const auto& entry : agent.log->entries()) {
        lines.push_back(entry.message);
    }
    const auto at = [&](const std::string& line) {
        return std::find(lines.begin() + static_cast<long>(logFrom), lines.end(), line) -
               lines.begin();
    };
    EXPECT_LT(at("Screen did unlock"), at("LAPSService login success alice"));
    EXPECT_LT(at("LAPSService login success alice"),
              at("calling Get getNextJobQueue from screenDidUnlock "));
    EXPECT_LT(at("calling Get getNextJobQueue from screenDidUnlock "), at(completed));

    agent.deps.setConsoleUser([] { return std::string(); });
    fs::remove(agent.bed.root.path() / "var/log/profiledata.plist");
}

TEST_F(AgentWiringTest, WorkspaceOpensAsTheConsoleUserInTheirDesktopSession) {
    // A user with no processes of their own on a test machine, so that the one started here is
    // their only desktop session.
    constexpr uid_t kGamesUid = 5;
    constexpr gid_t kGamesGid = 60;
    const fs::path folder =
        fs::temp_directory_path() / ("corvane-opener-" + std::to_string(::getpid()));
    const testing::OpenerStub opener(folder, kGamesUid, kGamesGid);
    const std::string previousPath = std::getenv("PATH");
    ::setenv("PATH", (opener.binFolder().string() + ":" + previousPath).c_str(), 1);
    process::SpawnRequest sessionProcess{{"sleep", "30"}, process::Resolution::likeEnv};
    sessionProcess.runAs = process::RunAs{
        .uid = kGamesUid,
        .gid = kGamesGid,
        .groups = {kGamesGid},
        .workingDirectory = "/",
        .environment = {"PATH=/usr/bin:/bin", "DISPLAY=:77", "XAUTHORITY=/tmp/wired-xauth"}};
    auto sessionChild = process::spawn(sessionProcess);
    ASSERT_TRUE(sessionChild.ok());
    const fs::path sessionEnvironment =
        fs::path("/proc") / std::to_string(sessionChild.value()->pid()) / "environ";
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            return testing::readFile(sessionEnvironment).find("DISPLAY=:77") != std::string::npos;
        },
        10s));

    agent.deps.setConsoleUser([] { return std::string("games"); });
    // From a thread that blocks the quit signals, as every thread of the agent does: the opener
    // (and the browser it starts) blocks none.
    sigset_t quit;
    sigset_t before;
    sigemptyset(&quit);
    for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
        sigaddset(&quit, signal);
    }
    pthread_sigmask(SIG_BLOCK, &quit, &before);
    EXPECT_TRUE(Workspace::shared()->openURL(*Url::parse("https://mdm.example/wired")));
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    const std::string record = opener.opened();
    EXPECT_NE(record.find("uid=5 gid=60 groups=60 "), std::string::npos) << record;
    for (const char* line :
         {"\nSigBlk:\t0000000000000000\n", "\nDISPLAY=:77\n", "\nXAUTHORITY=/tmp/wired-xauth\n",
          "\nargument=https://mdm.example/wired\n"}) {
        EXPECT_NE(record.find(line), std::string::npos) << line;
    }

    agent.deps.setConsoleUser([] { return std::string(); });
    ::setenv("PATH", previousPath.c_str(), 1);
    sessionChild.value()->sendSignal(SIGKILL);
    sessionChild.value()->wait();
    fs::remove_all(folder);
}

// Remote support's entry points, recorded; the rest as the stand-in does it.
class RecordingRemoteSupport : public shell::StandInRemoteSupport {
  public:
    using StandInRemoteSupport::StandInRemoteSupport;
    void handleRemoteSupportRequest(const std::optional<std::string>&,
                                    const std::optional<std::string>& sessionId,
                                    const std::string& socketGuid, const std::string&,
                                    const std::string&, const std::string&) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(sessionId.value_or("") + "/" + socketGuid);
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;  // guarded by mutex_
};

// Before the slot is replaced (below): the long poll reaches the real service. The session it makes
// is read as the service raises its status-bar indicator for it, on the service's queue: its
// relay, the fake server, refuses the connection at once, and the session's end may follow on the
// next block of that queue.
TEST_F(AgentWiringTest, LongPollHandsRemoteSupportRequestsToTheService) {
    const auto service = agent.deps.remoteService();
    std::mutex madeMutex;
    std::vector<std::pair<std::string, remote_support::RemoteVersions>>
        made;  // guarded by madeMutex
    const auto token = NotificationCenter::shared().addObserver(
        "changeStatusbarIconForRS", nullptr, [&](const Notification&) {
            std::lock_guard lock(madeMutex);
            for (const auto& session : service->arrayRemoteSupportWebSocketObjects()) {
                made.emplace_back(session->sessionId(), session->remoteVersion());
            }
        });
    agent.server.enqueueReply(
        FakeManagementServer::kLongPollPath,
        Reply::with(
            200,
            "<Response><MsgType>Job</MsgType><JobXmlData><Job>"
            "<Type>CreateRsupportRequest</Type><Make>2</Make><RSsessionID>RS-2</RSsessionID>"
            "<Guid>G-2</Guid></Job></JobXmlData></Response>"));
    LongPollControl::shared().startLongPoll();
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] {
            std::lock_guard lock(madeMutex);
            return !made.empty();
        },
        30s));
    LongPollControl::shared().stopLongPoll();
    NotificationCenter::shared().removeObserver(token);
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, "RS-2");
    EXPECT_EQ(made[0].second, remote_support::RemoteVersions::OldRemote);
}

TEST_F(AgentWiringTest, LongPollHandsRemoteSupportToWhatTheSlotHoldsAfterAReplacement) {
    // The slot's first object exists, as after the start-up's remote-support step, and is
    // destroyed by the replacement.
    std::weak_ptr<shell::RemoteSupport> first = agent.deps.remoteSupport();
    const auto calls = std::make_shared<shell::StandInCalls>();
    const auto replacement = std::make_shared<RecordingRemoteSupport>(calls);
    agent.deps.setRemoteSupport(replacement);
    ASSERT_TRUE(first.expired());

    agent.server.enqueueReply(
        FakeManagementServer::kLongPollPath,
        Reply::with(200,
                    "<Response><MsgType>Job</MsgType><JobXmlData><Job>"
                    "<Type>CreateRsupportRequest</Type><Make>1</Make><RSsessionID>S-1</RSsessionID>"
                    "<Guid>G-1</Guid></Job></JobXmlData></Response>"));
    LongPollControl::shared().startLongPoll();
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !replacement->requests().empty(); }));
    LongPollControl::shared().stopLongPoll();
    EXPECT_EQ(replacement->requests(), std::vector<std::string>{"S-1/G-1"});
}

TEST_F(AgentWiringTest, JustInTimeWindowsAreLoggedHeadlessAndClosedOnTheWiringsClock) {
    const jit::WindowEnvironment environment = jit::installedWindowEnvironment();
    EXPECT_EQ(environment.clock, &agent.deps.clock());
    EXPECT_TRUE(ownedBy<ui::RecordingFloatingWindowLayer>(environment.windows.get()));
    EXPECT_EQ(environment.screen->visibleFrame(), std::nullopt);

    jit::NSAlertUtil::showAlert("JIT Access Revoked", "Your access ended", 0);
    ASSERT_TRUE(
        agent.waitForLogged("[UI] Floating alert shown: JIT Access Revoked: Your access ended", 1));
    agent.bed.clock.advance(300ms);
    EXPECT_TRUE(agent.waitForLogged(
        "[UI] Floating alert closed: JIT Access Revoked: Your access ended", 1));

    jit::TimerNotificationUtil countdown;
    bool completed = false;
    DispatchQueue::main().async([&] {
        countdown.showTimerNotification("You are admin user now", "Remaining", 0,
                                        "jit-W1-notification", [&] { completed = true; });
    });
    ASSERT_TRUE(
        agent.waitForLogged("[UI] Countdown window shown: Remaining: You are admin user now", 1));
    agent.bed.clock.advance(1s);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return completed; }));
    EXPECT_EQ(agent.logged("[UI] Countdown window closed: Remaining: You are admin user now"), 1u);
}

// Once the start is over, the pages that it alone used of the program and its libraries go back
// to the system, on the wiring's clock.
TEST_F(AgentWiringTest, StartUpPagesAreReleasedOnceTheStartIsOver) {
    const auto releases = [&] {
        std::size_t count = 0;
        for (const auto& entry : agent.log->entries()) {
            count += entry.message.starts_with("Released the start-up pages of ") ? 1 : 0;
        }
        return count;
    };
    agent.bed.clock.advance(shell::startup_limits::kStartPagesKeptFor - 1s);
    EXPECT_EQ(releases(), 0u);
    agent.bed.clock.advance(1s);
    EXPECT_TRUE(testing::pumpMainUntil([&] { return releases() == 1; }, 30s));
}

// The start-up step that creates the daily scheduler makes the real one over the wiring's clock,
// the password rotation's queue and notification center, and installs it as the shared instance.
TEST_F(AgentWiringTest, DailySchedulerIsMadeOnceOverTheWiringsServices) {
    agent.deps.passwordRotation()->createDailyScheduler();
    DailyScheduler& scheduler = DailyScheduler::shared();
    agent.deps.passwordRotation()->createDailyScheduler();
    EXPECT_EQ(&DailyScheduler::shared(), &scheduler);
    EXPECT_EQ(&scheduler.services().clock, &agent.deps.clock());
    EXPECT_NE(&scheduler.services().queue, &agent.deps.mainQueue());
    EXPECT_EQ(scheduler.services().queue.label(), "com.corvane.laps");
    EXPECT_EQ(&scheduler.services().notifications, &agent.deps.notifications());
    EXPECT_EQ(agent.logged("Registering: HourlyTrigger"), 1u);
    const auto hourly = DailyScheduler::scheduledEntry(scheduler.schedules(),
                                                       DailyScheduler::scheduleName::HourlyTrigger);
    ASSERT_TRUE(hourly);
    EXPECT_EQ(hourly->second->event, "HOURLY_TRIGGER_FIRED");
    EXPECT_EQ(scheduler.schedules().size(), 4u);
    testing::pumpMainUntilIdle();
}

// The app service observes the daily trigger of the wiring's scheduler, which making the service
// creates: a firing runs the update check and the daily step of the wiring's store identity.
TEST_F(AgentWiringTest, AppServiceRunsItsDailyStepsOnTheWiringsDailyTrigger) {
    const auto service = agent.deps.appService();
    const auto daily = DailyScheduler::scheduledEntry(DailyScheduler::shared().schedules(),
                                                      DailyScheduler::scheduleName::DailyTrigger);
    ASSERT_TRUE(daily);
    EXPECT_EQ(&DailyScheduler::shared().services().clock, &agent.deps.clock());
    daily->second->triggerEvent();
    EXPECT_TRUE(agent.waitForLogged("Daily Trigger Handled: DailyScheduler", 1));
    EXPECT_TRUE(agent.waitForLogged(
        "Device not enrolled or Corvane AppStore no Homebrew apps are configured for updates.", 1));
    EXPECT_TRUE(
        agent.waitForLogged("Daily Trigger Handled: DailyScheduler for certificate expiry", 1));
    EXPECT_TRUE(agent.waitForLogged("No matching CorvaneAppStoreCertificate found", 1));
    testing::pumpMainUntilIdle();
}

// The wiring's just-in-time service keeps its requests in the agent's database, announces them
// on the wiring's notification center and reverts accounts through the real helper tool.
TEST_F(AgentWiringTest, JustInTimeServiceIsMadeOnceOverTheAgentsDatabaseAndAccounts) {
    const auto service = agent.deps.jitService();
    EXPECT_EQ(agent.deps.jitService(), service);
    std::atomic<int> reloads{0};
    const auto token = agent.deps.notifications().addObserver(
        "jitTableReload", nullptr, [&](const Notification&) { ++reloads; });
    JJITRequestModel request;
    request.jitId = "WJIT1";
    request.status = "PENDING";
    std::promise<bool> added;
    service->store().addJITRequestInDB(request, [&](bool ok, auto) { added.set_value(ok); });
    EXPECT_TRUE(added.get_future().get());
    EXPECT_TRUE(testing::pumpMainUntil([&] { return reloads == 1; }));
    agent.deps.notifications().removeObserver(token);
    std::vector<JITJobTable> stored;
    testing::onSharedStore([&](store::Context& context) {
        stored = fetchEntities<JITJobTable>(JITJobTable::byJitId("WJIT1"), std::nullopt,
                                            std::nullopt, std::nullopt, context)
                     .value();
    });
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, "PENDING");

    installSourceScripts(agent.bed.root,
                         {"AccountCommon.sh", "UserTypeChange.sh", "KillElevatedShells.sh"});
    testing::writeAccountFiles(agent.bed.root.path(),
                               {{"wired-user", 41030, "Wired User", "", true}});
    std::promise<bool> reverted;
    service->revertUsersToStandard("wired-user", "device unenrollment", "WJIT1",
                                   [&](bool ok) { reverted.set_value(ok); });
    EXPECT_TRUE(reverted.get_future().get());
    EXPECT_FALSE(testing::groupHolds(agent.bed.root.path(), "sudo", "wired-user"));
    // The demoted account's shells are ended afterwards.
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return agent.log->contains("Successfully killed elevated shells for wired-user"); }));
}

// The just-in-time service compares its requests' starts and ends with the agent's network time:
// the configured time server's once it has answered.
TEST_F(AgentWiringTest, JustInTimeNowIsTheTimeServersTime) {
    const auto service = agent.deps.jitService();
    EXPECT_TRUE(testing::pumpMainUntil([&] {
        return service->now().getCurrentDate() == agent.bed.clock.now() + kTimeServerAhead;
    }));
    EXPECT_TRUE(agent.log->contains("Synced with " + agent.timeServer.entry()));
}

// The password rotation's accounts are made once and change passwords through the account
// script, run as root by the real helper tool.
TEST_F(AgentWiringTest, PasswordRotationAccountsRunThePasswordScriptThroughTheHelper) {
    const auto accounts = agent.deps.lapsAccounts();
    EXPECT_EQ(agent.deps.lapsAccounts(), accounts);
    installSourceScripts(agent.bed.root, {"AccountCommon.sh", "ChangePassword.sh"});
    testing::writeAccountFiles(agent.bed.root.path(),
                               {{"wired-admin", 41031, "Wired Admin", "Old-Wired-1", true}});
    std::promise<std::optional<std::string>> changed;
    accounts->changePassword("wired-admin", "Old-Wired-1", "New-Wired-2", "hint",
                             [&](std::optional<std::string> error) { changed.set_value(error); });
    EXPECT_EQ(changed.get_future().get(), std::nullopt);
    EXPECT_TRUE(testing::passwordVerifies(agent.bed.root.path(), "wired-admin", "New-Wired-2"));
    EXPECT_FALSE(testing::passwordVerifies(agent.bed.root.path(), "wired-admin", "Old-Wired-1"));
    const directory::AttributeStore attributes(paths::resolve(directory::kAttributeStoreFolder));
    const auto hint = attributes.read("wired-admin", "dsAttrTypeNative:hint");
    ASSERT_TRUE(hint.ok());
    EXPECT_EQ(directory::allTexts(hint.value()), std::vector<std::string>{"hint"});
    testing::pumpMainUntilIdle();
}

// One password-rotation service over the agent's database and policy stands behind start-up, the
// login handlers, the user list's managed accounts and unenrollment: started with an enabled
// policy it arms its trigger, a login reaches it with its managed account, the user list marks
// that account as managed, and unenrollment releases it, drops the trigger and the policy.
TEST_F(AgentWiringTest, PasswordRotationServiceStandsBehindStartLoginUserListAndUnenrollment) {
    const auto service = agent.deps.lapsService();
    ASSERT_EQ(agent.deps.lapsService(), service);
    JLAPSModel policy;
    policy.enabled = true;
    policy.passwordLength = 16;
    policy.rotationFrequency = 1;
    policy.frequencyPeriod = JLAPSModel::FrequencyPeriodModel::days;
    ASSERT_TRUE(service->environment().policy->store(policy));
    std::promise<bool> inserted;
    service->environment().store->insertUserRecord(
        "601", "wired-admin", "Wired-Old-1", "Wired Admin", "New", false,
        [&](bool success, const std::string&) { inserted.set_value(success); });
    ASSERT_TRUE(inserted.get_future().get());
    const auto lapsTrigger = [] {
        for (const auto& [name, trigger] : DailyScheduler::shared().schedules()) {
            if (name == "LAPSScheduler") {
                return trigger;
            }
        }
        return std::shared_ptr<DailyScheduler::Scheduler>();
    };

    agent.deps.passwordRotation()->createLAPSService();
    ASSERT_TRUE(agent.waitForLogged("LAPSConfig fetched: true", 1));
    ASSERT_TRUE(lapsTrigger());
    EXPECT_EQ(lapsTrigger()->event, "LAPSScheduler_Trigger");

    agent.deps.passwordRotation()->loginSuccess("wired-admin");
    EXPECT_TRUE(agent.waitForLogged(
        "Enabled: true |\nLAPS User: true, \nrotateUponUse: false, \nSkip pwd rotation", 1));

    const auto managed = UserManager::defaultEnvironment().managedAccounts;
    ASSERT_TRUE(managed);
    EXPECT_EQ(managed->managedUserNames(), std::vector<std::string>{"wired-admin"});

    agent.deps.enrollment()->doAfterUnenrollment("wired unenrollment");
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            for (const auto& entry : agent.log->entries()) {
                if (entry.message.starts_with("LAPS unconfigured successfully: ")) {
                    return true;
                }
            }
            return false;
        },
        30s));
    EXPECT_FALSE(lapsTrigger());
    EXPECT_FALSE(UserDefaults::standard().object("Corvane-LAPS"));
    std::promise<std::size_t> rows;
    service->environment().store->getAllUsers(
        [&](Result<std::vector<LAPSUser>> users) { rows.set_value(users ? users->size() : 99); });
    EXPECT_EQ(rows.get_future().get(), 0u);
    EXPECT_TRUE(managed->managedUserNames().empty());
    testing::pumpMainUntilIdle();
}

// Unenrollment reaches the wired just-in-time service, which ends its sessions.
TEST_F(AgentWiringTest, UnenrollmentEndsTheSessionsOfTheJustInTimeService) {
    const std::size_t before = agent.logged("Ending all JIT sessions - Device unenrollment");
    agent.deps.enrollment()->doAfterUnenrollment("wired unenrollment");
    EXPECT_TRUE(agent.waitForLogged("Ending all JIT sessions - Device unenrollment", before + 1));
    testing::pumpMainUntilIdle();
}

// The Status tab's Entra ID row asks AzureADManager, which keeps it hidden even with a device ID
// stored, and its double-click opens the company portal through the helper tool.
TEST_F(AgentWiringTest, EntraRegistrationRowIsTheManagersAndOpensThePortalThroughTheHelper) {
    const auto registration = agent.deps.azureADRegistration();
    ASSERT_TRUE(ownedBy<wiring::AzureADRegistrationAdapter>(registration.get()));
    EXPECT_EQ(agent.deps.azureADRegistration(), registration);

    UserDefaults::standard().set(
        "AADDeviceID", PlistValue(EncryptionManager::shared().encryptToBase64("dev-1").value()));
    std::optional<bool> pending;
    registration->isRegistrationPending(EnrollmentService::kEnrolled,
                                        [&pending](bool answer) { pending = answer; });
    EXPECT_EQ(pending, false);
    UserDefaults::standard().remove("AADDeviceID");

    registration->openCompanyPortalAppForConditionalAccess();
    EXPECT_TRUE(agent.bed.waitForHelperLog("/Applications/Company Portal.app"));
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return agent.log->contains("openCompanyPortalAppForConditionalAccess strError : "); },
        30s));
}

TEST_F(AgentWiringTest, DefaultBuildSetsUpNoDebugMenuAndNoTestHooks) {
    EXPECT_FALSE(agent.deps.debugMode());
    agent.deps.sessionEvents().setupDebugMode();
    EXPECT_EQ(agent.deps.mainMenu().find("Debug"), nullptr);
    EXPECT_FALSE(agent.deps.debugTools().menu().menuController());
    EXPECT_EQ(TestingIntegration::shared(), nullptr);
    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_FALSE(agent.deps.webViewTesting()->isReloadTimerActive());
}

// The App Store tab's web view as the test hooks reach it: the tab's own calls do nothing, the
// testing framework's go to a recording view.
class DebugRecordingStoreWebView : public AppStoreWebView {
  public:
    explicit DebugRecordingStoreWebView(std::shared_ptr<TestCoreWebView> reloaded)
        : reloaded_(std::move(reloaded)) {}
    std::string description() const override { return "recording store view"; }
    std::shared_ptr<TestCoreWebView> testCoreWebView() override { return reloaded_; }
    void setAllowFileAccessFromFileURLs(bool) override {}
    void setDelegate(std::weak_ptr<AppStoreWebViewDelegate>) override {}
    bool hasDelegate() const override { return false; }
    void load(const WebViewRequest&) override {}
    void reload() override {}
    void stopLoading() override {}
    void clearCacheAndCookies() override {}
    void offerClientCertificate(const apps::AppStoreCredential&) override {}
    void evaluateJavaScript(const std::string&, ScriptCompletion) override {}

  private:
    const std::shared_ptr<TestCoreWebView> reloaded_;
};

TEST_F(AgentWiringTest, DebugSwitchOnTheToggleReloadsTheAppStoreTabsWebView) {
    MainMenu menu;
    AgentDebugMode tools({{.mainMenu = &menu,
                           .notifications = agent.deps.notifications(),
                           .defaults = UserDefaults::standard(),
                           .mainQueue = agent.deps.mainQueue(),
                           .enrollmentAction = [](const DebugMenuItem&) {},
                           .debugMode = true},
                          agent.deps.webViewTesting()});
    tools.setUp();
    ASSERT_NE(TestingIntegration::shared(), nullptr);

    const auto timeline = std::make_shared<std::vector<std::string>>();
    const auto reloaded =
        std::make_shared<testing::RecordingTestCoreWebView>(timeline, "https://127.0.0.1/store");
    const auto page = wiring::makeAgentAppStoreTab(agent.deps);
    page->setWebView(std::make_shared<DebugRecordingStoreWebView>(reloaded));
    page->viewWillAppear();
    ASSERT_TRUE(TestingIntegration::shared()->isInitialized());

    agent.deps.notifications().post(DebugMenu::kSetReloadInterval, {{"interval", 5.0}});
    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_TRUE(agent.deps.webViewTesting()->isReloadTimerActive());
    EXPECT_EQ(UserDefaults::standard().boolean(DebugMenu::kAutoReloadActive), true);
    agent.bed.clock.advance(5s);
    testing::pumpMainUntilIdle();
    ASSERT_GE(timeline->size(), 2u);
    EXPECT_EQ((*timeline)[0], "view: alpha 0.5");
    EXPECT_EQ((*timeline)[1], "view: stop");

    agent.bed.clock.advance(1s);
    testing::pumpMainUntilIdle();
    ASSERT_EQ(reloaded->loads.size(), 2u);
    EXPECT_EQ(reloaded->loads[1].url, "https://127.0.0.1/store");
    ASSERT_EQ(reloaded->loads[1].headers.size(), 2u);
    EXPECT_THAT(reloaded->loads[1].headers[1].second,
                ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                        "[0-9A-F]{12}"));

    agent.deps.notifications().post(DebugMenu::kToggleAutoReload);
    EXPECT_FALSE(agent.deps.webViewTesting()->isReloadTimerActive());
    EXPECT_EQ(UserDefaults::standard().boolean(DebugMenu::kAutoReloadActive), false);
    // The begun reload's last stage.
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(timeline->back(), "view: alpha 1");
}

TEST_F(AgentWiringTest, DeviceInformationGoesToTheServerFromPushTagLineAndInventorySlot) {
    const auto reports = [&] {
        std::size_t count = 0;
        for (const auto& request : agent.server.requests(FakeManagementServer::kVornServicePath)) {
            count += json::parse(request.body).value("MsgType", "") == "BatteryInfo" ? 1 : 0;
        }
        return count;
    };
    // Each report reads its permissions one second of the wiring's clock after it started.
    const auto waitForReports = [&](std::size_t count) {
        return testing::pumpMainUntil(
            [&] {
                agent.bed.clock.advance(100ms);
                return reports() >= count;
            },
            30s);
    };
    const auto before = reports();
    // Without an internal battery nothing is sent.
    agent.deps.inventory()->sendDeviceInfo();
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(reports(), before);

    agent.bed.root.writeFile("sys/class/power_supply/BAT0/type", "Battery\n");
    agent.bed.root.writeFile("sys/class/power_supply/BAT0/capacity", "64\n");
    agent.deps.inventory()->sendDeviceInfo();
    ASSERT_TRUE(waitForReports(before + 1));

    const std::size_t fetchesBefore = agent.requestsOf("GetNextJob");
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(waitForReports(before + 2));
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return agent.requestsOf("GetNextJob") > fetchesBefore; }, 30s));
    const auto sent = agent.server.requests(FakeManagementServer::kVornServicePath);
    const auto last = json::parse(sent.back().body);
    EXPECT_EQ(last["batteryPercent"], 64);
    EXPECT_EQ(last["DeviceId"], kDeviceId);

    // A fetched run-script job's polling tag line reports once more.
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>WDI1</JobID><JobQueueID>QWDI1</JobQueueID><JobXmlData>"
                    "<Job><Type>RunScript</Type><Script>!#corvane PollingMechanism LongPoll"
                    "</Script></Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(waitForReports(before + 3));
    ASSERT_TRUE(tickUntilAcknowledged("WDI1"));
    agent.bed.clock.advance(2s);
    testing::pumpMainUntilIdle();
    EXPECT_EQ(reports(), before + 3);
    fs::remove_all(agent.bed.root.path() / "sys/class/power_supply");
}

// The push's compliance check reaches the agent's compliance helper through the inventory slot:
// the uptime rule is evaluated against the kernel's boot time and reported to the server.
TEST_F(AgentWiringTest, ComplianceCheckOfThePushReportsTheUptimeRuleToTheServer) {
    agent.bed.root.writeFile("proc/stat", "cpu  1 2 3\nbtime 1\n");
    UserDefaults::standard().set("IsUptimeComplianceIsEnabled", PlistValue("1--Hours"));
    UserDefaults::standard().set("UptimeComplianceStatus", PlistValue(-1));
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return agent.requestsOf("ComplianceJobResponse") == 1; }, 30s));
    for (const auto& request : agent.server.requests(FakeManagementServer::kDeviceServicesPath)) {
        if (requestField(request.plainBody, "SubMsgType") == "ComplianceJobResponse") {
            EXPECT_EQ(requestField(request.plainBody, "DeviceID"), kDeviceId);
            EXPECT_EQ(requestField(request.plainBody, "CompliancePolicy"), "31");
            EXPECT_EQ(requestField(request.plainBody, "CompliancePolicyStatus"), "0");
        }
    }
    // The server's empty answer stores the reported status; the post is over only then, and it
    // must not outlive the process's service objects.
    EXPECT_TRUE(testing::pumpMainUntil(
        [] { return UserDefaults::standard().integer("UptimeComplianceStatus") == 0; }));
    testing::pumpMainUntilIdle();
}

// The analytics switches, the push's run of the login and logout stream and its request reach the
// real analytics helper through the inventory slot: the script runs through the helper tool, the
// day goes to the server with its key, and the log shows the key masked.
TEST_F(AgentWiringTest, BatteryPushSendsTheLoginAndLogoutDayThroughTheAnalyticsHelper) {
    const DateUtil dates(agent.bed.clock);
    const std::string yesterday = dates.dayString();
    // The root's wtmp holds one login of "wired" on that day, at noon UTC.
    installSourceScripts(agent.bed.root, {"SystemLoginLogoutInfo.sh"});
    agent.bed.root.writeFile("tmp/wtmp.txt",
                             "[7] [01234] [ts/0] [wired   ] [pts/0       ] [10.0.0.1            ] "
                             "[10.0.0.1       ] [" +
                                 yesterday + "T12:00:00,000000+00:00]\n");
    fs::create_directories(agent.bed.root.path() / "var/log");
    const auto wtmp = testing::runProgram({"sh", "-c", "utmpdump -r <\"$1\" >\"$2\"", "sh",
                                           (agent.bed.root.path() / "tmp/wtmp.txt").string(),
                                           (agent.bed.root.path() / "var/log/wtmp").string()});
    ASSERT_EQ(wtmp.status, 0) << wtmp.output;
    const auto inventory = agent.deps.inventory();
    inventory->enableAnalyticsTask("EventAnalytics", "LoginLogoutTrackingEnabledOrNot",
                                   "LoginLogoutLastDateDataSent", "LoginLogoutSecretKey",
                                   "WIRED-KEY-1", "LoginLogoutTrackingCustomerDetail");
    EXPECT_EQ(UserDefaults::standard().string("LoginLogoutTrackingEnabledOrNot"), "true");
    ASSERT_TRUE(inventory->isAnalyticsTrackingEnabled("LoginLogout"));
    UserDefaults::standard().set("LoginLogoutLastDateDataSent",
                                 PlistValue(dates.nextDayString(yesterday)));

    const auto analyticsRequests = [&] {
        std::vector<std::string> bodies;
        for (const auto& request :
             agent.server.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "MsgType") == "DataAnalytics") {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    };
    APNSService::shared().onApnsReceived(push({{"PushType", "BatteryInfoRequest"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return analyticsRequests().size() == 1; }, 30s));
    const std::string body = analyticsRequests().front();
    EXPECT_EQ(requestField(body, "AnalyticsType"), "EventAnalytics");
    EXPECT_EQ(requestField(body, "SecretKey"), "WIRED-KEY-1");
    EXPECT_EQ(requestField(body, "DeviceID"), kDeviceId);
    EXPECT_NE(body.find("User Login"), std::string::npos) << body;
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] { return UserDefaults::standard().string("LoginLogoutLastDateDataSent") == yesterday; },
        30s));
    EXPECT_TRUE(agent.waitForLogged("All data sent successfully!", 1));
    bool masked = false;
    for (const auto& entry : agent.log->entries()) {
        EXPECT_EQ(entry.message.find("WIRED-KEY-1"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("[StandIn] AnalyticsHelper"), std::string::npos);
        masked = masked || entry.message.find("<SecretKey>****</SecretKey>") != std::string::npos;
    }
    EXPECT_TRUE(masked);
    UserDefaults::standard().set("LoginLogoutTrackingEnabledOrNot", PlistValue("false"));
}

// Switching the usage stream on opens the session of the application in front: the process of the
// active window on the X display the environment names, one of the console user's applications.
TEST_F(AgentWiringTest, SwitchingUsageOnRecordsTheApplicationOfTheActiveWindow) {
    testing::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    auto sleeper = process::spawn({{"sleep", "60"}, process::Resolution::likeEnv});
    ASSERT_TRUE(sleeper.ok());
    const pid_t pid = sleeper.value()->pid();
    const fs::path program = "/proc/" + std::to_string(pid) + "/exe";
    ASSERT_TRUE(testing::pumpMainUntil(
        [&] {
            std::error_code unreadable;
            return fs::read_symlink(program, unreadable).filename() == "sleep";
        },
        10s));
    testing::ManagedWindows manager(server.name());
    ASSERT_TRUE(manager.connected());
    manager.manage({{"Sleeper", true}});
    manager.setProcess(0, static_cast<unsigned long>(pid));
    manager.activate(0);
    const char* previousDisplay = std::getenv("DISPLAY");
    const std::optional<std::string> display =
        previousDisplay != nullptr ? std::optional<std::string>(previousDisplay) : std::nullopt;
    ::setenv("DISPLAY", server.name().c_str(), 1);
    const std::string user = ::getpwuid(::getuid())->pw_name;
    agent.deps.setConsoleUser([user] { return user; });

    agent.deps.inventory()->enableAnalyticsTask("AppAnalytics", "UptimeTrackingEnabledOrNot",
                                                "UptimeLastDateDataSent", "UptimeSecretKey",
                                                "WIRED-KEY-2", "UptimeTrackingCustomerDetail");
    const auto sessions = [] {
        std::vector<AppAnalyticsTable> rows;
        testing::onSharedStore([&](store::Context& context) {
            auto fetched = fetchEntities<AppAnalyticsTable>(std::nullopt, std::nullopt,
                                                            std::nullopt, std::nullopt, context);
            rows = fetched ? fetched.value() : std::vector<AppAnalyticsTable>{};
        });
        return rows;
    };
    ASSERT_TRUE(testing::pumpMainUntil([&] { return !sessions().empty(); }, 30s));
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].appName, "sleep");
    EXPECT_EQ(rows[0].bundleID, fs::read_symlink(program).string());
    EXPECT_EQ(rows[0].userName, user);
    EXPECT_EQ(rows[0].goneToBackground, "Data Unavailable");
    EXPECT_EQ(rows[0].sessionDuration, -1);
    // The session's queue writes the line just after the row.
    const std::string opened =
        "currentActiveAppEntry New app came in foreground: sleep at " + *rows[0].cameInForeground;
    EXPECT_TRUE(testing::pumpMainUntil([&] { return agent.logged(opened) > 0; }, 30s));
    EXPECT_EQ(agent.logged(opened), 1u);

    UserDefaults::standard().set("UptimeTrackingEnabledOrNot", PlistValue("false"));
    CoreDataHelper::shared().deleteAllEntities<AppAnalyticsTable>();
    agent.deps.setConsoleUser([] { return std::string(); });
    if (display) {
        ::setenv("DISPLAY", display->c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    sleeper.value()->sendSignal(SIGKILL);
    sleeper.value()->wait();
}

// The managed "Analytics" section, applied by the wiring's dispatcher, reaches the real analytics
// helper: the login and logout stream goes on for this server and customer with its key; the usage
// stream, never switched before, goes off, which ends remote support; the other items change
// nothing. Applied again with a new key, only the key changes.
TEST_F(AgentWiringTest, AnalyticsSectionSwitchesTheStreamsOfTheAnalyticsHelper) {
    class NoLocationTimer : public LocationTimerControl {
      public:
        void startLocationTimer(double) override {}
        void stopLocationTimer() override {}
    } timer;
    const auto calls = std::make_shared<shell::StandInCalls>();
    agent.deps.setRemoteSupport(std::make_shared<shell::StandInRemoteSupport>(calls));
    const auto apply = [&](const std::string& key) {
        const auto item = [](const char* type, const char* enabled,
                             std::optional<std::string> secret) {
            PlistDictionary entry{{"AnalyticsType", PlistValue(type)},
                                  {"Enabled", PlistValue(enabled)}};
            if (secret) {
                entry.emplace("SecretKey", PlistValue(*secret));
            }
            return PlistValue(std::move(entry));
        };
        const fs::path managed =
            agent.bed.root.path() / "Library/Managed Preferences/com.brimlow.Corvane-Vorn.plist";
        fs::create_directories(managed.parent_path());
        const PlistArray section{item("EventAnalytics", "1", key), item("AppAnalytics", "0", "K2"),
                                 item("Other", "1", "K3"),
                                 item("EventAnalytics", "1", std::nullopt)};
        ASSERT_TRUE(writePlistFile(
            managed, PlistValue(PlistDictionary{
                         {"com.apple.configuration.managed",
                          PlistValue(PlistDictionary{{"Analytics", PlistValue(section)}})}})));
        agent.deps.dispatcher(timer).nsuCallbackFunction();
        agent.deps.analyticsSessionQueue().sync([] {});
        testing::pumpMainUntilIdle();
    };
    UserDefaults& preferences = UserDefaults::standard();
    const auto stored = [&](const std::string& key) {
        return preferences.string(key).value_or("<absent>");
    };
    const std::string identity = stored("ServerPath") + "--" + stored("custemerID");
    const std::string yesterday = DateUtil(agent.bed.clock).dayString();

    apply("WIRED-K1");
    EXPECT_EQ(stored("LoginLogoutTrackingEnabledOrNot"), "true");
    EXPECT_EQ(stored("LoginLogoutTrackingCustomerDetail"), identity);
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), yesterday);
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(stored("LoginLogoutSecretKey")),
              "WIRED-K1");
    EXPECT_EQ(stored("UptimeTrackingEnabledOrNot"), "false");
    EXPECT_EQ(stored("UptimeSecretKey"), "<absent>");
    const auto recorded = calls->calls();
    EXPECT_EQ(std::count(recorded.begin(), recorded.end(),
                         "NextGenUtility::endNextGenRemoteSession true"),
              1);
    EXPECT_EQ(stored("OtherTrackingEnabledOrNot"), "<absent>");

    preferences.set("LoginLogoutLastDateDataSent", PlistValue("2024-01-01"));
    apply("WIRED-K9");
    EXPECT_EQ(stored("LoginLogoutLastDateDataSent"), "2024-01-01");
    EXPECT_EQ(stored("LoginLogoutTrackingCustomerDetail"), identity);
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(stored("LoginLogoutSecretKey")),
              "WIRED-K9");
    for (const auto& entry : agent.log->entries()) {
        EXPECT_EQ(entry.message.find("WIRED-K1"), std::string::npos) << entry.message;
        EXPECT_EQ(entry.message.find("WIRED-K9"), std::string::npos) << entry.message;
    }
}

}  // namespace
}  // namespace corvane
