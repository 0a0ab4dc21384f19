#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/login_plugin/ProfileRecords.h"
#include "tests/Corvane_Agent/shell/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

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

}  // namespace
}  // namespace corvane
