#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "platform/defaults/PlistFile.h"
#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kLoginDeviceId = "DEVICE-E2E-LOGIN";

// The installed agent, enrolled with a user at the console, turns its managed login section into
// the plug-in's profile: written through the real helper tool, root-owned 0644, enciphered, with
// the section's digest; the logo's address comes from the server, and the logo is fetched.
TEST(LoginPluginExecutableTest, ManagedSectionBecomesTheProfile) {
    testing::InstalledAgent agent(kLoginDeviceId);
    const std::string imageAddress = agent.server().serverPath() + "/storage/logo-1";
    agent.server().enqueueReply(testing::FakeManagementServer::kVornServicePath,
                                testing::FakeManagementServer::Reply::with(200, imageAddress));
    agent.server().enqueueReply("/storage/logo-1",
                                testing::FakeManagementServer::Reply::with(200, "LOGO-BYTES"));
    agent.addManagedSections(
        "<key>GlimtConfig</key><dict>"
        "<key>serverURL</key><string>https://login.example</string>"
        "<key>glimtEnabled</key><string>true</string>"
        "<key>AllowedUsers</key><string>ann, bob</string>"
        "<key>EnableLogo</key><string>true</string>"
        "<key>LogoFileDetails</key><string>{\"Name\":\"logo.png\"}</string>"
        "<key>DownloadLogoPathInStorage</key><string>tenant/logo.png</string>"
        "</dict>");
    testing::ConsoleSession session(agent.root().path(), "alice");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    const fs::path profile = agent.root().dataFolder() / "Glimt/GlimtLogin.vornprofile";
    const fs::path logo = agent.root().dataFolder() / "Branding/logo.png";
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("[AUTH] Glimt Settings checksum matched") && fs::exists(logo); },
        90s))
        << agent.agentOutput();
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const auto plain = EncryptionManager::shared().decrypt([&] {
                const std::string bytes = testing::readAll(profile);
                return std::vector<unsigned char>(bytes.begin(), bytes.end());
            }());
            if (!plain) {
                return false;
            }
            const auto stored = login::decodeProfile(std::string(plain->begin(), plain->end()));
            return stored && !stored.value().checksum.empty() &&
                   stored.value().serverURL == "https://login.example" &&
                   stored.value().enableOSLogin &&
                   stored.value().usersData == std::vector<std::string>{"ann", "bob"} &&
                   stored.value().branding && stored.value().branding->logoName == "logo.png";
        },
        30s));

    struct stat status {};
    ASSERT_EQ(::stat(profile.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(profile.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(testing::readAll(logo), "LOGO-BYTES");
    EXPECT_TRUE(agent.logged("[AUTH] Glimt Config checksum not matched"));
    EXPECT_FALSE(agent.logged("[StandIn] AppDelegate::checkOSLoginProfileDataExist"));
}

// The same section turns the plug-in on through the real helper tool: the install script (a
// recording stub) runs, its check keeps reporting "Plugin missing", so the rights are reset
// through the helper each time and, after the third attempt, the plug-in's bundle is removed.
TEST(LoginPluginExecutableTest, ManagedSectionInstallsThePluginAndRepairsThroughTheHelper) {
    testing::InstalledAgent agent(kLoginDeviceId);
    agent.addManagedSections(
        "<key>GlimtConfig</key><dict>"
        "<key>serverURL</key><string>https://login.example</string>"
        "<key>glimtEnabled</key><string>true</string>"
        "</dict>");
    const fs::path script =
        agent.root().path() / "Applications/Corvane Agent.app/Contents/Glimt/glimt_login.sh";
    fs::create_directories(script.parent_path());
    fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub", script);
    ::chmod(script.c_str(), 0755);
    const fs::path stubs = agent.root().path() / "tmp/stubs";
    fs::create_directories(stubs);
    agent.root().writeFile("tmp/stubs/glimt_login.sh.-c.out", "Plugin missing");
    const fs::path bundle =
        agent.root().path() / "Library/Security/SecurityAgentPlugins/GlimtLoginPlugin.bundle";
    fs::create_directories(bundle / "Contents");
    const fs::path right = agent.root().path() / "var/db/auth/system.login.console.plist";
    fs::create_directories(right.parent_path());
    writePlistFile(
        right,
        PlistValue(PlistDictionary{
            {"class", "evaluate-mechanisms"},
            {"mechanisms", PlistArray{"builtin:policy-banner", "GlimtLoginPlugin:LoginWindow",
                                      "GlimtLoginPlugin:LoginDone"}}}))
        .value();
    testing::ConsoleSession session(agent.root().path(), "alice");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("[AUTH] Output removePlugin: success(") && !fs::exists(bundle); },
        90s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged("[AUTH] OS Login Setup needs to add: true Retry Count: 0"));
    EXPECT_TRUE(agent.logged("[AUTH] Reset rights result: true"));
    EXPECT_TRUE(
        agent.logged("[AUTH] Maximum retry attempts to for true OS Login Setup reached (3)"));
    EXPECT_EQ(testing::stubCallsIn(stubs / "glimt_login.sh.args"),
              (std::vector<std::vector<std::string>>{
                  {"-i"}, {"-c", "i"}, {"-i"}, {"-c", "i"}, {"-i"}, {"-c", "i"}}));
    const auto mechanisms = readPlistFile(right);
    ASSERT_TRUE(mechanisms);
    EXPECT_EQ(mechanisms.value().getIf<PlistDictionary>()->at("mechanisms"),
              PlistValue(PlistArray{"builtin:policy-banner", "loginwindow:login"}));
    struct stat status {};
    ASSERT_EQ(::stat(right.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
}

}  // namespace
}  // namespace corvane
