#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/jit_admin/NSAlertUtil.h"
#include "Corvane_Agent/jit_admin/TimerNotificationUtil.h"
#include "Corvane_Agent/jobs/JobAckManager.h"
#include "Corvane_Agent/jobs/JobDocuments.h"
#include "Corvane_Agent/password_rotation/DailyScheduler.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/script_jobs/RunScriptManager.h"
#include "Corvane_Agent/server/APNSService.h"
#include "Corvane_Agent/server/LongPollControl.h"
#include "Corvane_Agent/server/LongPollThread.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/AgentDeps.h"
#include "Corvane_Agent/shell/AgentDeviceInventory.h"
#include "Corvane_Agent/shell/JobEngineForwarders.h"
#include "Corvane_Agent/shell/SlotForwarders.h"
#include "Corvane_Agent/shell/StandIns.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/launchd/Launchd.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeManagementServer;
using testing::requestField;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-WIRED-1";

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

// Runs `task` on the store's queue after everything queued there so far, and waits for it.
void onStore(std::function<void(store::Context&)> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    CoreDataHelper::shared().performBackgroundTask(std::move(task),
                                                   [done](bool) { done->set_value(); });
    finished.wait();
}

template <store::Entity Table>
std::vector<Table> rowsOf(const std::string& jobId) {
    std::vector<Table> found;
    onStore([&](store::Context& context) {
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
    WiredAgent& agent = wired();
};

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
         [](const auto& n) { return ownedBy<shell::JobAckHandlerForwarder>(n.jobAcks.get()); }},
        {"agentUpdateJobRemover -> JobTableUpdateRemover",
         [](const auto& n) {
             return ownedBy<shell::JobTableUpdateRemover>(n.agentUpdateJobRemover.get());
         }},
        {"runScripts -> RunScriptManager::Starter",
         [](const auto& n) { return ownedBy<RunScriptManager::Starter>(n.runScripts.get()); }},
        {"enrollmentType -> EnrollmentSlot",
         [](const auto& n) { return ownedBy<shell::EnrollmentSlot>(n.enrollmentType.get()); }},
        {"longPoll -> LongPollPair",
         [](const auto& n) { return ownedBy<LongPollPair>(n.longPoll.get()); }},
        {"notifications -> RecordingNotificationCenter",
         [](const auto& n) {
             return ownedBy<ui::RecordingNotificationCenter>(n.notifications.get());
         }},
        {"windows -> RecordingWindowLayer",
         [](const auto& n) { return ownedBy<ui::RecordingWindowLayer>(n.windows.get()); }},
        {"homebrew -> none yet", [](const auto& n) { return n.homebrew == nullptr; }},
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

TEST_F(AgentWiringTest, PushesToStandInsAreLoggedAndAcknowledgedAsNotSupported) {
    // What a direct acknowledgement logs once the server has answered it.
    const std::string answered = "Ack: ";
    struct Case {
        json aps;
        std::string jobId;
        std::string standInLine;
    };
    const std::vector<Case> cases = {
        {{{"PushType", "CreateLogZip"},
          {"S3BaseURL", "https://uploads.example"},
          {"RowID", "SQ2"},
          {"JobID", "SJ2"}},
         "SJ2",
         "[StandIn] LogCollectionHandler::logCollection"},
    };
    for (const auto& c : cases) {
        const std::size_t answeredBefore = agent.logged(answered);
        APNSService::shared().onApnsReceived(push(c.aps));
        EXPECT_EQ(agent.logged(c.standInLine), 1u) << c.standInLine;
        ASSERT_TRUE(agent.waitForLogged(answered, answeredBefore + 1)) << c.jobId;
        ASSERT_EQ(agent.acksOf(c.jobId).size(), 1u) << c.jobId;
        const std::string ack = agent.acksOf(c.jobId).front();
        EXPECT_EQ(requestField(ack, "Success"), "false");
        EXPECT_EQ(requestField(ack, "JobComments"), shell::notSupportedMessage());
    }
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
        EXPECT_TRUE(testing::pumpMainUntil([&] { return !fs::exists(placed); }, 10s));
    }
}

TEST_F(AgentWiringTest, AgentUpdateIsAcknowledgedAndItsRunningJobRowRemoved) {
    constexpr const char* kParentJob = "AU1";
    constexpr const char* kSubJob = "AU1-SUB";
    const std::string packageUrl = agent.server.serverPath() + "/files/vornagent.pkg";
    agent.server.enqueueReply("/files/vornagent.pkg", Reply::with(200, "not really a package"));
    onStore([&](store::Context& context) {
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
    EXPECT_EQ(requestField(acks.front(), "Success"), "true");
    EXPECT_EQ(requestField(acks.front(), "AppGuid"), "GUID-1");
}

// The push and a fetched job's tag line reach a real scan through the wiring's inventory slot:
// over a fixture mount table, with the disk-utility stub answering "USB" for the stick.
TEST_F(AgentWiringTest, UsbBlockingPushAndTagLineScanTheMountedVolumes) {
    const testing::VolumeFixture volumes(agent.bed.root);
    const testing::DiskutilStub diskutil(agent.bed.root, CORVANE_FIXTURES_BIN);
    diskutil.answer("info", "", testing::DiskutilStub::description("PCI", false, "/dev/disk0s1"));
    diskutil.answer("info", "file:///media/STICK/",
                    testing::DiskutilStub::description("USB", true, "/dev/disk4s1"));
    const auto runner = std::make_shared<inventory::testing::CountingRunner>(agent.bed.clock);
    inventory::USBBlockEnvironment usbBlocking;
    usbBlocking.volumes = std::make_shared<volumes::MountTable>(
        volumes::MountTable::Locations{volumes.mountInfo(), volumes.sysfsRoot()});
    usbBlocking.runner = runner;
    usbBlocking.clock = &agent.bed.clock;
    const auto previous = agent.deps.inventory();
    agent.deps.setInventory(std::make_shared<shell::AgentDeviceInventory>(
        previous, usbBlocking, inventory::GeoFenceManager::make({}),
        std::make_shared<shell::StandInUptimeAndHardwareChecks>(
            std::shared_ptr<shell::StandInCalls>(std::shared_ptr<void>(),
                                                 &agent.deps.standInCalls())),
        agent.deps.hardware()));
    const std::vector<std::string> unmount = {"unmount", "force", "/media/STICK"};
    // A scan here runs "info" for "/", the stick and DATA, and unmounts the stick.
    constexpr int kRunsPerScan = 4;

    UserDefaults::standard().set("BlockUSBEnabled", PlistValue("false"));
    APNSService::shared().onApnsReceived(
        push({{"PushType", "RunScript"}, {"payload", "USBMode Block"}}));
    ASSERT_TRUE(testing::pumpMainUntil([&] { return runner->finished() == kRunsPerScan; }, 30s));
    EXPECT_EQ(UserDefaults::standard().string("BlockUSBEnabled"), "true");
    EXPECT_EQ(diskutil.count(unmount), 1u);

    UserDefaults::standard().set("BlockUSBEnabled", PlistValue("false"));
    agent.server.enqueueReply(
        FakeManagementServer::kDeviceServicesPath, "GetNextJob",
        Reply::with(200,
                    "<Response><JobID>WU1</JobID><JobQueueID>QWU1</JobQueueID><JobXmlData>"
                    "<Job><Type>RunScript</Type><Script>!#corvane USBMode Block</Script>"
                    "</Job></JobXmlData></Response>"));
    APNSService::shared().onApnsReceived(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return runner->finished() == 2 * kRunsPerScan; }, 30s));
    EXPECT_EQ(UserDefaults::standard().string("BlockUSBEnabled"), "true");
    EXPECT_EQ(diskutil.count(unmount), 2u);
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
// keychain; what follows the change is the stand-in manager's.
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
    EXPECT_TRUE(
        agent.waitForLogged("[StandIn] ServiceAccountManager::handleDisableServiceAccount", 1));

    tag("ServiceAccount Enable");
    ASSERT_TRUE(statusIs(ServiceAccountStatus::pending));
    EXPECT_EQ(agent.logged("[StandIn] ServiceAccountManager::handleEnableServiceAccount"), 0u);

    service->saveServiceAccountPassword("wired-service-password");
    ASSERT_TRUE(agent.waitForLogged("Service account password saved to keychain", 1));
    tag("ServiceAccount Enable");
    ASSERT_TRUE(statusIs(ServiceAccountStatus::successwithsecuretoken));
    EXPECT_TRUE(
        agent.waitForLogged("[StandIn] ServiceAccountManager::handleEnableServiceAccount", 1));
    EXPECT_EQ(ServiceAccountService::shared(), service);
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
    const std::size_t collectionsBefore =
        agent.logged("[StandIn] LogCollectionHandler::logCollection");
    const std::size_t answeredBefore = agent.logged("Ack: ");
    shell::SessionEvents& events = agent.deps.sessionEvents();
    events.didReceiveRemoteNotification(push({{"PushType", "CreateLogZip"},
                                              {"S3BaseURL", "https://uploads.example"},
                                              {"RowID", "SQ9"},
                                              {"JobID", "SJ9"}}));
    EXPECT_EQ(agent.logged("[StandIn] LogCollectionHandler::logCollection"), collectionsBefore + 1);
    // The collection's acknowledgement is answered before anything else goes out.
    ASSERT_TRUE(agent.waitForLogged("Ack: ", answeredBefore + 1));
    events.didReceiveRemoteNotification(push({{"PushType", "GetNextJob"}}));
    ASSERT_TRUE(agent.waitForLogged(fetched, fetchesBefore + 1));
    EXPECT_EQ(agent.requestsOf("GetNextJob"), requestsBefore + 1);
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

// Before the slot is replaced (below): the long poll reaches the real service.
TEST_F(AgentWiringTest, LongPollHandsRemoteSupportRequestsToTheService) {
    const auto service = agent.deps.remoteService();
    agent.server.enqueueReply(
        FakeManagementServer::kLongPollPath,
        Reply::with(
            200,
            "<Response><MsgType>Job</MsgType><JobXmlData><Job>"
            "<Type>CreateRsupportRequest</Type><Make>2</Make><RSsessionID>RS-2</RSsessionID>"
            "<Guid>G-2</Guid></Job></JobXmlData></Response>"));
    LongPollControl::shared().startLongPoll();
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return !service->promptRemoteSupportSocketObjects().empty(); }, 10s));
    LongPollControl::shared().stopLongPoll();
    ASSERT_EQ(service->arrayRemoteSupportWebSocketObjects().size(), 1u);
    EXPECT_EQ(service->arrayRemoteSupportWebSocketObjects()[0]->sessionId(), "RS-2");
    EXPECT_EQ(service->arrayRemoteSupportWebSocketObjects()[0]->remoteVersion(),
              remote_support::RemoteVersions::OldRemote);
}

TEST_F(AgentWiringTest, LongPollHandsRemoteSupportToWhatTheSlotHoldsAfterAReplacement) {
    // The slot's first object exists, as after the start-up's remote-support step, and is
    // destroyed by the replacement.
    std::weak_ptr<shell::RemoteSupport> first = agent.deps.remoteSupport();
    const std::shared_ptr<shell::StandInCalls> calls(std::shared_ptr<void>(),
                                                     &agent.deps.standInCalls());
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
    EXPECT_TRUE(testing::pumpMainUntil([&] { return !replacement->requests().empty(); }, 10s));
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
    EXPECT_TRUE(testing::pumpMainUntil([&] { return completed; }, 10s));
    EXPECT_EQ(agent.logged("[UI] Countdown window closed: Remaining: You are admin user now"), 1u);
}

// The start-up step that creates the daily scheduler makes the real one over the wiring's clock,
// main queue and notification center, and installs it as the shared instance.
TEST_F(AgentWiringTest, DailySchedulerIsMadeOnceOverTheWiringsServices) {
    agent.deps.passwordRotation()->createDailyScheduler();
    DailyScheduler& scheduler = DailyScheduler::shared();
    agent.deps.passwordRotation()->createDailyScheduler();
    EXPECT_EQ(&DailyScheduler::shared(), &scheduler);
    EXPECT_EQ(&scheduler.services().clock, &agent.deps.clock());
    EXPECT_EQ(&scheduler.services().mainQueue, &agent.deps.mainQueue());
    EXPECT_EQ(&scheduler.services().notifications, &agent.deps.notifications());
    EXPECT_EQ(agent.logged("Registering: HourlyTrigger"), 1u);
    const auto hourly = DailyScheduler::scheduledEntry(scheduler.schedules(),
                                                       DailyScheduler::scheduleName::HourlyTrigger);
    ASSERT_TRUE(hourly);
    EXPECT_EQ(hourly->second->event, "HOURLY_TRIGGER_FIRED");
    EXPECT_EQ(scheduler.schedules().size(), 4u);
    testing::pumpMainUntilIdle();
}

TEST_F(AgentWiringTest, DeviceInformationGoesToTheServerFromThePushAndTheInventorySlot) {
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
    fs::remove_all(agent.bed.root.path() / "sys/class/power_supply");
}

}  // namespace
}  // namespace corvane
