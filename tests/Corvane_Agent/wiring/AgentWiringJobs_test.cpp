#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// Jobs and pushes the wiring carries from the server to their handlers and back to the
// acknowledgement queue.
namespace corvane {
namespace {

using namespace wiring_test;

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

}  // namespace
}  // namespace corvane
