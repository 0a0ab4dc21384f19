#include "tests/Corvane_Agent/wiring/AgentWiringTestSupport.h"

// Applications: the Homebrew manager, the app service and the app store's identity.
namespace corvane {
namespace {

using namespace wiring_test;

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

}  // namespace
}  // namespace corvane
