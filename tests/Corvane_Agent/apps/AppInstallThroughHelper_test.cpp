#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "Corvane_Agent/apps/AppFileOldService.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/MainLoop.h"

namespace corvane::apps {
namespace {

namespace fs = std::filesystem;
using HelperAckParams = std::map<std::string, std::string>;

// The real steps, counting the keep-awake stops the service asks for: a stop's helper call is in
// flight before its script has left any trace.
class StopCountingInstallSteps : public AppInstallSteps {
  public:
    explicit StopCountingInstallSteps(std::shared_ptr<AppInstallSteps> steps)
        : steps_(std::move(steps)) {}
    std::size_t stopsRequested() const { return stopsRequested_.load(); }

    TransferJobPassedDict& transfers() override { return steps_->transfers(); }
    void caffineateApp(const std::string& rowId) override { steps_->caffineateApp(rowId); }
    void removeAppCaffeination() override {
        ++stopsRequested_;
        steps_->removeAppCaffeination();
    }
    void downloadDMGFileFromServer(const std::string& url, const std::string& appName,
                                   MessageCompletion completion) override {
        steps_->downloadDMGFileFromServer(url, appName, std::move(completion));
    }
    void downloadPKGFileFromServer(const std::string& url, const std::string& appName,
                                   const std::map<std::string, std::string>& context,
                                   MessageCompletion completion) override {
        steps_->downloadPKGFileFromServer(url, appName, context, std::move(completion));
    }
    void uninstallAppUsingHelperTool(const std::string& appName, const std::string& bundleId,
                                     MessageCompletion completion) override {
        steps_->uninstallAppUsingHelperTool(appName, bundleId, std::move(completion));
    }
    std::shared_ptr<JobAcknowledger> jobAcks() override { return steps_->jobAcks(); }

  private:
    std::shared_ptr<AppInstallSteps> steps_;
    std::atomic<std::size_t> stopsRequested_ = 0;
};

// The application jobs with core's real steps: downloads from the fake HTTP client, scripts and
// keep-awake through the real helper tool, the stubs and a logind of the test's own,
// acknowledgements recorded.
class AppJobsThroughHelperTest : public testing::RootStepsTest {
  protected:
    AppJobsThroughHelperTest() {
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    }
    // Every keep-awake this test started, and every stop, has had its helper call return, so
    // that no call is still under way when the helper goes. A keep-awake that started only after
    // the last stop is stopped here. The stop's reply is logged on the main queue.
    ~AppJobsThroughHelperTest() override {
        testing::eventually([&] { return keepAwakesTaken() >= keepAwakesStarted_; });
        std::size_t stops = steps_->stopsRequested();
        if (runningKeepAwakes() > 0) {
            testing::MessageCollector stopped;
            utility_.removeAppCaffeination(stopped.completion());
            stopped.wait();
            ++stops;
        }
        testing::pumpMainUntil([&] {
            return runningKeepAwakes() == 0 &&
                   logCount("Output caffeinateApp: ") >= keepAwakesStarted_ &&
                   logCount("Output cafinateApp: ") >= stops;
        });
    }
    std::size_t logCount(const std::string& prefix) const {
        const auto entries = log_->entries();
        return static_cast<std::size_t>(std::count_if(
            entries.begin(), entries.end(),
            [&](const LogEntry& entry) { return entry.message.starts_with(prefix); }));
    }
    // Runs one install job and waits for its completion.
    void runInstall(const std::string& type, const std::string& job, const std::string& rowId) {
        const std::string response = "<Response><JobKind>K</JobKind><JobXmlData><Job>" + job +
                                     "</Job></JobXmlData></Response>";
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(response.c_str()));
        testing::Collector<bool> done;
        ++keepAwakesStarted_;
        service_->handleInstallAppJob("J-" + rowId, rowId, document.document_element(), type,
                                      [completion = done.completion()] { completion(true); });
        ASSERT_TRUE(done.wait().has_value()) << "no completion";
    }
    std::vector<testing::FakeJobAcks::Ack> acks() const { return jobAcks_->acks.values(); }
    std::size_t runningKeepAwakes() const { return logind_.inhibitors(); }
    std::size_t keepAwakesTaken() const {
        const auto calls = logind_.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "Inhibit"));
    }

    testing::LogindStandIn logind_;
    std::shared_ptr<StopCountingInstallSteps> steps_ =
        std::make_shared<StopCountingInstallSteps>(makeUtilityInstallSteps(utility_));
    std::shared_ptr<AppFileOldService> service_ =
        AppFileOldService::create(steps_, DispatchQueue::main());
    std::size_t keepAwakesStarted_ = 0;
};

TEST_F(AppJobsThroughHelperTest, DiskImageIsStoredInstalledAndAcknowledgedByChannel) {
    installStub("InstallDmg.sh", "disk2 ejected\n");
    http_->serve("http://127.0.0.1:8080/app.dmg", {200, "image", std::nullopt});
    const std::string url = base64Encode("http://127.0.0.1:8080/app.dmg");
    runInstall("MACOS_INSTALL_DMG",
               "<AppName>AppName</AppName><AppGuid>G</AppGuid><S3Url>" + url + "</S3Url>", "R1");
    EXPECT_EQ(testing::fileContent(documents() / "AppName"), "image");
    EXPECT_EQ(stubCalls("InstallDmg.sh"),
              (std::vector<std::vector<std::string>>{
                  {"-f", Url::fileURL(documents() / "AppName").absoluteString()}}));
    ASSERT_EQ(acks().size(), 1u);
    EXPECT_EQ(acks()[0].kind, "device");
    EXPECT_EQ(acks()[0].rowId, "R1");
    EXPECT_EQ(acks()[0].jobId, "J-R1");
    EXPECT_TRUE(acks()[0].success);
    EXPECT_EQ(acks()[0].parameters,
              (HelperAckParams{{"appGuid", "G"}, {"msgType", ""}, {"jobKind", "K"}}));
    EXPECT_TRUE(utility_.allTransferJobPassedDict().isEmpty());

    runInstall("MACOS_INSTALL_DMG",
               "<AppName>AppName</AppName><JobAckTo>X</JobAckTo><S3Url>" + url + "</S3Url>", "R2");
    ASSERT_EQ(acks().size(), 2u);
    EXPECT_EQ(acks()[1].kind, "vornservice");
    EXPECT_EQ(acks()[1].msgType, "INTERNALJOBACK");
    EXPECT_TRUE(acks()[1].success);
}

TEST_F(AppJobsThroughHelperTest, PackageWithoutSuccessMarkerIsAcknowledgedAsFailed) {
    installStub("InstallPKG.sh", "installer: the package is damaged\n");
    http_->serve("http://127.0.0.1:8080/t", {200, "pkg", std::nullopt});
    runInstall("INSTALL_APPS_URL",
               "<AppType>PKG</AppType><AppName>Tool (PKG)</AppName><RequestFrom/><AppURL>" +
                   base64Encode("http://127.0.0.1:8080/t") + "</AppURL>",
               "R1");
    EXPECT_EQ(
        stubCalls("InstallPKG.sh"),
        (std::vector<std::vector<std::string>>{{"-f", (documents() / "Tool (PKG).pkg").string()}}));
    ASSERT_EQ(acks().size(), 1u);
    EXPECT_FALSE(acks()[0].success);
    // The installer's own words say what went wrong.
    EXPECT_EQ(acks()[0].message, "installer: the package is damaged\n");
    EXPECT_EQ(
        acks()[0].parameters,
        (HelperAckParams{{"appGuid", ""}, {"msgType", "CorvaneAppStoreAck"}, {"jobKind", "K"}}));
}

// This agent outlives its own update's installer here: the package step answers the job once,
// with the install's outcome, and the finishing step adds no second answer.
TEST_F(AppJobsThroughHelperTest, AgentUpdateIsAnsweredOnceWithItsInstallersOutcome) {
    http_->serve("http://127.0.0.1:8080/vornagent.pkg", {200, "agent", std::nullopt});
    const std::string job = "<AppType>PKG</AppType><AppName>Agent</AppName><AppURL>" +
                            base64Encode("http://127.0.0.1:8080/vornagent.pkg") + "</AppURL>";
    bool installerRanFirst = false;
    remover_->onRemove = [&] { installerRanFirst = !stubCalls("InstallPKG.sh").empty(); };
    installStub("InstallPKG.sh", "The install was successful.\n");
    runInstall("INSTALL_APPS_URL", job, "R1");
    EXPECT_TRUE(installerRanFirst);
    EXPECT_EQ(jobAcks_->steps->values(), (std::vector<std::string>{"ack:device", "remove-row"}));
    ASSERT_EQ(acks().size(), 1u);
    EXPECT_TRUE(acks()[0].success);
    EXPECT_EQ(acks()[0].rowId, "R1");

    fs::remove(launchhd() / "InstallPKG.sh");
    runInstall("INSTALL_APPS_URL", job, "R2");
    ASSERT_EQ(acks().size(), 2u);
    EXPECT_FALSE(acks()[1].success);
    EXPECT_EQ(acks()[1].rowId, "R2");
    EXPECT_EQ(acks()[1].message,
              "env: " + (launchhd() / "InstallPKG.sh").string() + ": No such file or directory");
    EXPECT_TRUE(utility_.allTransferJobPassedDict().isEmpty());
}

TEST_F(AppJobsThroughHelperTest, NamesFromTheServerStayInsideDocuments) {
    installStub("InstallDmg.sh", "disk2 ejected\n");
    http_->serve("http://127.0.0.1:8080/x", {200, "image", std::nullopt});
    const std::string url = base64Encode("http://127.0.0.1:8080/x");
    for (const std::string name : {"../x", "a/b"}) {
        runInstall("MACOS_INSTALL_DMG", "<AppName>" + name + "</AppName><S3Url>" + url + "</S3Url>",
                   "R-" + name);
        EXPECT_FALSE(acks().back().success) << name;
        const auto message = acks().back().message.value_or("");
        EXPECT_TRUE(message.starts_with("Invalid file name \"" + name + "\"")) << message;
    }
    EXPECT_FALSE(fs::exists(dataFolder() / "x"));
    EXPECT_FALSE(fs::exists(documents() / "a"));

    runInstall("INSTALL_APPS_URL",
               "<AppType>DMG</AppType><AppName>dist/Tool.dmg</AppName><AppURL>" + url +
                   "</AppURL><JobAckTo>X</JobAckTo>",
               "R3");
    EXPECT_TRUE(fs::exists(documents() / "Tool.dmg"));
    EXPECT_TRUE(acks().back().success);
    EXPECT_EQ(acks().back().kind, "device") << "address installs always use the device service";
}

TEST_F(AppJobsThroughHelperTest, KeepAwakeRunsUntilTheLastInstallationEnds) {
    // Each image's script waits for its own go-ahead file.
    writeScript("InstallDmg.sh",
                "name=\"${2##*/}\"\n"
                "while [ ! -e \"$CORVANE_ROOT/tmp/go-$name\" ]; do sleep 0.05; done\n"
                "echo 'disk2 ejected'");
    for (const char* name : {"A", "B"}) {
        http_->serve(std::string("http://127.0.0.1:8080/") + name, {200, name, std::nullopt});
    }
    testing::Collector<std::string> done;
    std::vector<std::unique_ptr<pugi::xml_document>> documents;
    for (const std::string name : {"A", "B"}) {
        const std::string response = "<Response><JobXmlData><Job><AppName>" + name +
                                     "</AppName><S3Url>" +
                                     base64Encode("http://127.0.0.1:8080/" + name) +
                                     "</S3Url></Job></JobXmlData></Response>";
        documents.push_back(std::make_unique<pugi::xml_document>());
        ++keepAwakesStarted_;
        documents.back()->load_string(response.c_str());
        service_->handleInstallAppJob("J" + name, "R" + name, documents.back()->document_element(),
                                      "MACOS_INSTALL_DMG",
                                      [name, completion = done.completion()] { completion(name); });
    }
    ASSERT_TRUE(testing::eventually([&] { return runningKeepAwakes() == 2; }));

    std::ofstream(bed_.root.path() / "tmp/go-A") << "";
    ASSERT_TRUE(done.waitFor(1));
    EXPECT_EQ(steps_->stopsRequested(), 0u);
    EXPECT_EQ(runningKeepAwakes(), 2u);

    std::ofstream(bed_.root.path() / "tmp/go-B") << "";
    ASSERT_TRUE(done.waitFor(2));
    ASSERT_TRUE(testing::eventually([&] { return runningKeepAwakes() == 0; }));
    EXPECT_EQ(steps_->stopsRequested(), 1u);
}

TEST_F(AppJobsThroughHelperTest, RemovalsAreAcknowledgedAndFailuresAskForARetryByMdm) {
    writeScript("UninstallApp.sh",
                "case \"$4\" in\n"
                "  Good) echo 'Good sucessfully uninstalled' ;;\n"
                "  Gone) echo 'Uninstallation failed: application not found' ;;\n"
                "  *) printf '  Uninstallation failed\\n' ;;\n"
                "esac");
    const auto removal = [](const std::string& name) {
        return std::map<std::string, std::string>{{"appName", name},
                                                  {"bundleId", "com." + name},
                                                  {"jobID", "S" + name},
                                                  {"jobQueueID", "Q" + name}};
    };
    service_->handleUninstallAppJobs({removal("Good"), removal("Bad"), removal("Gone")}, "J1", "Q1",
                                     "Uninstall App");
    ASSERT_TRUE(
        testing::pumpMainUntil([&] { return acks().size() == 4; }, std::chrono::seconds(30)));
    std::map<std::string, testing::FakeJobAcks::Ack> byRow;
    for (const auto& ack : acks()) {
        byRow[ack.rowId] = ack;
    }
    EXPECT_TRUE(byRow["QGood"].success);
    EXPECT_FALSE(byRow["QBad"].success);
    EXPECT_EQ(byRow["QBad"].message, "Uninstallation failed");
    EXPECT_EQ(byRow["QBad"].parameters, (HelperAckParams{{"subMsgType", "RetryViaMDM"},
                                                         {"jobType", "Uninstall App"},
                                                         {"bundleId", "com.Bad"}}));
    EXPECT_FALSE(byRow["QGone"].success);
    EXPECT_TRUE(byRow["QGone"].parameters.empty());
    EXPECT_EQ(acks().back().rowId, "Q1");
    EXPECT_FALSE(acks().back().success);
    EXPECT_EQ(acks().back().message, "job passed partially");
}

TEST_F(AppJobsThroughHelperTest, RemovalWithoutHelperOrEnvAsksForARetryByMdm) {
    testing::CountingProxySource unreachable;
    Utility noEnv((bed_.root.path() / "no-env").string());
    Utility noHelper;
    for (Utility* utility : {&noEnv, &noHelper}) {
        UtilityNeighbours services = utility_.neighbours();
        services.helper = &unreachable;
        utility->setNeighbours(services);
    }
    const std::string description = unreachable.getRemote().error().description;
    for (const auto& [utility, expected] : {std::pair{&noEnv, std::string("Invalid shell command")},
                                            std::pair{&noHelper, description}}) {
        const auto service =
            AppFileOldService::create(makeUtilityInstallSteps(*utility), DispatchQueue::main());
        const auto before = acks().size();
        service->handleUninstallAppJobs(
            {{{"appName", "A"}, {"bundleId", "com.a"}, {"jobID", "SA"}, {"jobQueueID", "QA"}}},
            "J1", "Q1", "Uninstall App");
        ASSERT_TRUE(testing::pumpMainUntil([&] { return acks().size() == before + 2; },
                                           std::chrono::seconds(30)));
        const auto removal = acks()[before];
        EXPECT_EQ(removal.message, expected);
        EXPECT_EQ(removal.parameters.at("subMsgType"), "RetryViaMDM");
        EXPECT_EQ(acks().back().message, "job passed partially");
    }
}

}  // namespace
}  // namespace corvane::apps
