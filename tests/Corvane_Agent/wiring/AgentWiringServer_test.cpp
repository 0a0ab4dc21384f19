#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// The server's session layer: pushes, the long poll, the login report and what they hand on.
namespace corvane {
namespace {

using namespace wiring_test;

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

}  // namespace
}  // namespace corvane
