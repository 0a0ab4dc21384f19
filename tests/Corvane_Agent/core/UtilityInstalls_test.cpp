#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/Corvane_Agent/core/SettingsTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::fileContent;
using testing::MessageCollector;
using testing::messageOf;

const std::string kPermissionMessage =
    "Required Corvane agent permissions for DMG app installation is not enabled. Please enable "
    "\"Allow Disk access for DMG installations\" for macOS on Apple Platform Management under "
    "Account Settings and redeploy.";

class InstallsTest : public testing::RootStepsTest {
  protected:
    std::optional<std::string> installDmg(const std::string& scriptOutput) {
        setStubOutput("InstallDmg.sh", scriptOutput);
        http_->serve("https://s.example/My%20App.dmg", {200, "image", std::nullopt});
        MessageCollector done;
        utility_.downloadDMGFileFromServer("https://s.example/My%20App.dmg", "My App.dmg",
                                           done.completion());
        return messageOf(done);
    }
    std::optional<std::string> uninstall() {
        MessageCollector done;
        utility_.uninstallAppUsingHelperTool("Zoom", "us.zoom.xos", done.completion());
        return messageOf(done);
    }
};

TEST_F(InstallsTest, DiskImageScriptRunsOnRootOwnedReadOnlyImage) {
    fs::create_directories(documents());
    const fs::path image = documents() / "My App.dmg";
    std::ofstream(image) << "image";
    ::chmod(image.c_str(), 0666);
    ASSERT_EQ(::chown(image.c_str(), 1234, 1234), 0);
    writeScript("InstallDmg.sh",
                "printf '%s\\n' \"$@\" > \"$CORVANE_ROOT/tmp/dmg.args\"\n"
                "stat -c '%a %u %g' \"" +
                    image.string() +
                    "\" > \"$CORVANE_ROOT/tmp/dmg.stat\"\n"
                    "echo 'disk2 ejected'");
    const std::string address = Url::fileURL(image).absoluteString();
    MessageCollector done;

    utility_.InstallDMGUsingCommand(address, done.completion());

    EXPECT_EQ(messageOf(done), std::nullopt);
    EXPECT_EQ(fileContent(bed_.root.path() / "tmp/dmg.args"), "-f\n" + address + "\n");
    EXPECT_NE(address.find("/Documents/My%20App.dmg"), std::string::npos) << address;
    EXPECT_EQ(fileContent(bed_.root.path() / "tmp/dmg.stat"), "644 0 0\n");
}

TEST_F(InstallsTest, DiskImageOutcomeFollowsTheScriptsMarkers) {
    installStub("InstallDmg.sh");
    ASSERT_EQ(kPermissionMessage.size(), 207u);
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"Mounting\ndisk2 ejected\n", std::nullopt},
        {"disk2 ejected\n/Volumes/x/*.app: No such file or directory\n",
         "disk2 ejected\n/Volumes/x/*.app: No such file or directory\n"},
        {"cp: Operation not permitted\n", kPermissionMessage},
        {"cp: Operation not permitted\ndisk2 ejected\n", std::nullopt},
        {"Volume found :  : a\nfile -> b\nc", "c"},
        {"", ""},
    };
    for (const auto& [output, expected] : cases) {
        EXPECT_EQ(installDmg(output), expected) << '"' << output << '"';
    }
    const auto calls = stubCalls("InstallDmg.sh");
    ASSERT_EQ(calls.size(), std::size(cases));
    EXPECT_EQ(calls[0], (std::vector<std::string>{
                            "-f", Url::fileURL(documents() / "My App.dmg").absoluteString()}));
    EXPECT_TRUE(log_->contains("InstallDMGUsingCommand ackMsg : c"));
}

// One test: the package script's path is fixed once per process, in this test's root folder.
TEST_F(InstallsTest, PackagesInstallAndAgentUpdatesAreAnsweredOnceWithTheirOutcome) {
    installStub("InstallPKG.sh", "The install was successful.\n");
    fs::create_directories(documents());
    const fs::path package = documents() / "tool.pkg";
    std::ofstream(package) << "pkg";
    MessageCollector plain;
    utility_.installPKGUsingCommand(package.string(), plain.completion());
    EXPECT_EQ(messageOf(plain), std::nullopt);
    EXPECT_EQ(stubCalls("InstallPKG.sh").back(),
              (std::vector<std::string>{"-f", package.string()}));

    setStubOutput("InstallPKG.sh", "installer: failed\n", 1);
    MessageCollector failed;
    utility_.handlePkgInstallUsingCommand(Url::fileURL(package), failed.completion());
    EXPECT_EQ(messageOf(failed), "installer: failed\n");

    // The agent's own update, where this agent outlives its installer: one answer, after the
    // install, with what it gave; then its row removed.
    http_->serve("https://s.example/vornagent.pkg", {200, "agent", std::nullopt});
    const std::map<std::string, std::string> job = {
        {"jobId", "job-7"},       {"rowId", "row-7"},     {"appGuid", "guid-1"},
        {"ackMsgType", "AppAck"}, {"jobKind", "Install"}, {"jobAckTo", "DRS"}};
    const std::string missing =
        "env: " + (launchhd() / "InstallPKG.sh").string() + ": No such file or directory";
    const struct {
        const char* name;
        std::optional<std::string> output;  // none: no installer
        int status;
        std::optional<std::string> failure;  // none: installed
    } cases[] = {
        {"installed", "The install was successful.\n", 0, std::nullopt},
        {"installer fails", "installer: the package is damaged\n", 1,
         "installer: the package is damaged"},
        {"installer fails silently", "", 1, "The agent update was not installed."},
        {"installer missing", std::nullopt, 0, missing},
    };
    std::size_t answered = 0;
    std::size_t installsBefore = 0;
    bool installedBeforeRemoval = false;
    remover_->onRemove = [&] {
        installedBeforeRemoval = stubCalls("InstallPKG.sh").size() > installsBefore;
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        if (each.output) {
            installStub("InstallPKG.sh", *each.output, each.status);
        } else {
            fs::remove(launchhd() / "InstallPKG.sh");
        }
        installsBefore = stubCalls("InstallPKG.sh").size();
        installedBeforeRemoval = false;
        MessageCollector update;
        utility_.downloadPKGFileFromServer("https://s.example/vornagent.pkg", "agent.pkg", job,
                                           update.completion());
        EXPECT_EQ(messageOf(update).has_value(), each.failure.has_value());
        answered += 1;
        const auto acks = jobAcks_->acks.values();
        ASSERT_EQ(acks.size(), answered) << "one answer per update";
        EXPECT_EQ(acks.back().kind, "device");
        EXPECT_EQ(acks.back().rowId, "row-7");
        EXPECT_EQ(acks.back().jobId, "job-7");
        EXPECT_EQ(acks.back().success, !each.failure);
        EXPECT_EQ(acks.back().message, each.failure);
        EXPECT_EQ(acks.back().parameters,
                  (std::map<std::string, std::string>{
                      {"appGuid", "guid-1"}, {"msgType", "AppAck"}, {"jobKind", "Install"}}));
        EXPECT_EQ(installedBeforeRemoval, each.output.has_value());
    }
    EXPECT_EQ(stubCalls("InstallPKG.sh").back(),
              (std::vector<std::string>{"-f", (documents() / "agent.pkg").string()}));

    // Through the other channel; a download that fails is answered as well.
    installStub("InstallPKG.sh", "The install was successful.\n");
    auto viaJson = job;
    viaJson["jobAckTo"] = "VS";
    MessageCollector second;
    utility_.downloadPKGFileFromServer("https://s.example/vornagent.pkg", "agent.pkg", viaJson,
                                       second.completion());
    EXPECT_EQ(messageOf(second), std::nullopt);
    MessageCollector notDownloaded;
    utility_.downloadPKGFileFromServer("https://s.example/gone/vornagent.pkg", "agent.pkg", viaJson,
                                       notDownloaded.completion());
    const auto downloadError = messageOf(notDownloaded);
    ASSERT_TRUE(downloadError.has_value());
    auto acks = jobAcks_->acks.values();
    ASSERT_EQ(acks.size(), answered + 2);
    EXPECT_EQ(acks[answered].kind, "vornservice");
    EXPECT_EQ(acks[answered].msgType, "INTERNALJOBACK");
    EXPECT_TRUE(acks[answered].success);
    EXPECT_FALSE(acks.back().success);
    EXPECT_EQ(acks.back().message, *downloadError);
    answered += 2;

    // Where this agent runs the program that its update replaces, the installer would end it
    // before it could answer: the success is queued and the row removed first.
    const fs::path bundleProgram =
        bed_.root.path() / "Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
    fs::create_directories(bundleProgram.parent_path());
    fs::create_symlink(fs::read_symlink("/proc/self/exe"), bundleProgram);
    installsBefore = stubCalls("InstallPKG.sh").size();
    installedBeforeRemoval = true;
    MessageCollector replacing;
    utility_.downloadPKGFileFromServer("https://s.example/vornagent.pkg", "agent.pkg", job,
                                       replacing.completion());
    EXPECT_EQ(messageOf(replacing), std::nullopt);
    EXPECT_FALSE(installedBeforeRemoval);
    EXPECT_EQ(stubCalls("InstallPKG.sh").size(), installsBefore + 1);
    acks = jobAcks_->acks.values();
    ASSERT_EQ(acks.size(), answered + 1);
    EXPECT_TRUE(acks.back().success);
    EXPECT_EQ(acks.back().message, std::nullopt);
    const auto steps = jobAcks_->steps->values();
    EXPECT_EQ(std::vector<std::string>(steps.end() - 2, steps.end()),
              (std::vector<std::string>{"ack:device", "remove-row"}));

    // Without its installer the update cannot go ahead, so it is not acknowledged first.
    fs::remove(launchhd() / "InstallPKG.sh");
    MessageCollector noInstaller;
    utility_.downloadPKGFileFromServer("https://s.example/vornagent.pkg", "agent.pkg", job,
                                       noInstaller.completion());
    EXPECT_TRUE(messageOf(noInstaller).has_value());
    acks = jobAcks_->acks.values();
    ASSERT_EQ(acks.size(), answered + 2);
    EXPECT_FALSE(acks.back().success);
    EXPECT_EQ(acks.back().message, missing);
}

TEST_F(InstallsTest, RemovalPassesHomebrewTokenAndReadsFailureMarkers) {
    installStub("UninstallApp.sh");
    homebrew_->found = true;
    homebrew_->token = "zoom";
    EXPECT_EQ(uninstall(), std::nullopt);
    homebrew_->token = "";
    EXPECT_EQ(uninstall(), std::nullopt);
    homebrew_->found = false;
    homebrew_->token = "zoom";
    EXPECT_EQ(uninstall(), std::nullopt);
    const auto calls = stubCalls("UninstallApp.sh");
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0],
              (std::vector<std::string>{"-i", "us.zoom.xos", "-n", "Zoom", "-t", "zoom"}));
    EXPECT_EQ(calls[1], (std::vector<std::string>{"-i", "us.zoom.xos", "-n", "Zoom"}));
    EXPECT_EQ(calls[2], calls[1]);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Found token for app Zoom | zoom"));

    setStubOutput("UninstallApp.sh", "Uninstallation failed: busy\n");
    EXPECT_EQ(uninstall(), "Uninstallation failed: busy\n");
    setStubOutput("UninstallApp.sh", "Uninstallation failed once\nZoom sucessfully uninstalled\n");
    EXPECT_EQ(uninstall(), std::nullopt);

    fs::remove(launchhd() / "UninstallApp.sh");
    const std::string missing =
        "env: " + (launchhd() / "UninstallApp.sh").string() + ": No such file or directory";
    const auto message = uninstall();
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find(missing), std::string::npos) << *message;
}

TEST_F(InstallsTest, MissingEnvFailsWithoutContactingTheHelper) {
    testing::CountingProxySource helper;
    Utility utility((bed_.root.path() / "no-env").string());
    UtilityNeighbours services = utility_.neighbours();
    services.helper = &helper;
    utility.setNeighbours(services);
    MessageCollector removal;
    utility.uninstallAppUsingHelperTool("Zoom", "us.zoom.xos", removal.completion());
    EXPECT_EQ(messageOf(removal), "Invalid shell command");
    MessageCollector image;
    utility.InstallDMGUsingCommand("file:///nowhere.dmg", image.completion());
    EXPECT_EQ(messageOf(image), "Invalid shell command");
    EXPECT_EQ(helper.calls, 0);
}

TEST_F(InstallsTest, UnreachableHelperFailsWithItsError) {
    testing::CountingProxySource helper;
    UtilityNeighbours services = utility_.neighbours();
    services.helper = &helper;
    utility_.setNeighbours(services);
    const std::string description = helper.getRemote().error().description;
    MessageCollector done;
    utility_.uninstallAppUsingHelperTool("Zoom", "us.zoom.xos", done.completion());
    EXPECT_EQ(messageOf(done), description);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Error uninstallApps: " + description));
}

class DmgAcknowledgementTest : public testing::SettingsTest {
  protected:
    DmgAcknowledgementTest() {
        UtilityNeighbours services;
        services.http = http_;
        utility_.setNeighbours(services);
        preferences().set("ServerPath", PlistValue(enciphered("https://mdm.example")));
        preferences().set("deviceId", PlistValue(enciphered("device-9")));
    }
    ~DmgAcknowledgementTest() override { http_->drain(); }

    nlohmann::json postedReport() {
        const bool posted = testing::eventually([&] { return !http_->posts().empty(); });
        EXPECT_TRUE(posted);
        if (!posted) {
            return nullptr;
        }
        EXPECT_EQ(http_->posts().front().url, "https://mdm.example/vornservice");
        return nlohmann::json::parse(http_->posts().front().body);
    }

    std::shared_ptr<testing::FakeHttp> http_ = std::make_shared<testing::FakeHttp>();
    Utility utility_;
};

TEST_F(DmgAcknowledgementTest, SuccessIsAcknowledged) {
    http_->serve("https://mdm.example/vornservice", {200, "OK", std::nullopt});
    utility_.sendDmgInstallationAck("row-1", "job-1", true, "ignored");
    EXPECT_EQ(postedReport(), nlohmann::json({{"MsgType", "DMGJobAck"},
                                              {"DeviceId", "device-9"},
                                              {"JobId", "job-1"},
                                              {"RowId", "row-1"},
                                              {"ErrorMsg", ""},
                                              {"status", "Acknowledged"}}));
    EXPECT_TRUE(testing::eventually(
        [&] { return log_->has(LogLevel::INFO, "DMG install ack response =OK"); }));
}

TEST_F(DmgAcknowledgementTest, FailureWithoutTextCarriesNull) {
    utility_.sendDmgInstallationAck("row-1", "job-1", false, std::nullopt);
    const auto report = postedReport();
    EXPECT_TRUE(report["ErrorMsg"].is_null());
    EXPECT_EQ(report["status"], "Failed");
    EXPECT_TRUE(testing::eventually([&] { return log_->contains("error="); }))
        << "the 404 of the fake is logged as an error";
}

TEST_F(DmgAcknowledgementTest, NothingIsSentWithoutDeviceId) {
    preferences().remove("deviceId");
    utility_.sendDmgInstallationAck("row-1", "job-1", true, std::nullopt);
    EXPECT_TRUE(http_->posts().empty());
}

}  // namespace
}  // namespace corvane
