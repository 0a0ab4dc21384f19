#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/directory/AttributeStore.h"
#include "platform/directory/DirectoryLimits.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kConditionalDeviceId = "DEVICE-E2E-CA";

// The installed agent, enrolled with an identity-provider user at the console, applies a login
// section whose IP fence the server's public address lies outside and whose Wi-Fi fence names
// another network than NetworkManager's (the `nmcli` stub): it shows the alert, counts down five
// seconds (real ones: the installed agent runs on the system clock) and restarts the machine
// through the real helper tool, which runs the `shutdown` stub first on its PATH.
TEST(ConditionalAccessExecutableTest, ViolatedFencesRestartTheMachineThroughTheHelper) {
    testing::InstalledAgent agent(kConditionalDeviceId);
    agent.server().enqueueReply(
        testing::FakeManagementServer::kDeviceServicesPath, "GetIpAddress",
        testing::FakeManagementServer::Reply::with(
            200, "<Response><IpAddress>203.0.113.7</IpAddress></Response>"));
    agent.addManagedSections(
        "<key>GlimtConfig</key><dict>"
        "<key>serverURL</key><string>https://login.example</string>"
        "<key>glimtEnabled</key><string>true</string>"
        "<key>ConditionalAccess</key><string>{\"AllowComplaintDevice\":\"true\",\"IPRange\":"
        "[{\"IPType\":\"0\",\"StartIP\":\"203.0.113.10\",\"EndIP\":\"203.0.113.20\"}],"
        "\"Wifi\":[{\"SSID\":\"Office\"}]}</string>"
        "</dict>");
    // A local account of the root that the directory marks as the identity provider's.
    testing::writeAccountFiles(agent.root().path(), {});
    const directory::AttributeStore attributes(
        agent.root().path() / fs::path(directory::kAttributeStoreFolder).relative_path());
    ASSERT_TRUE(attributes.write("daemon", "dsAttrTypeNative:_VornAuth_didCreateUser", {"1"}));
    agent.root().writeFile("tmp/stubs/nmcli.out", "no:Office\nyes:Cafe\n");
    testing::ConsoleSession session(agent.root().path(), "daemon");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    const fs::path shutdownCalls = agent.root().path() / "tmp/stubs/shutdown.args";
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(shutdownCalls); }, 120s))
        << agent.agentOutput();
    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("[RESTART] setFilePermissionTerminal: "); }, 30s));
    EXPECT_EQ(testing::stubCallsIn(shutdownCalls),
              (std::vector<std::vector<std::string>>{{"-r", "now"}}));
    const auto asked = agent.bodiesOf("GetIpAddress");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front(),
              "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType><SubMsgType>"
              "GetIpAddress</SubMsgType><DeviceID>" +
                  std::string(kConditionalDeviceId) +
                  "</DeviceID><CustomerID>ACCOUNT-1</CustomerID></Request>");
    EXPECT_TRUE(agent.logged("Need to check for compliance"));
    EXPECT_TRUE(agent.logged("[CA] Public IP: 203.0.113.7"));
    EXPECT_TRUE(agent.logged("[CA] Two or more condition is violated, "));
    EXPECT_EQ(testing::stubCallsIn(agent.root().path() / "tmp/stubs/nmcli.args").size(), 1u);
    EXPECT_TRUE(agent.logged("[WARN] Remaining time: 4.0 seconds"));
    EXPECT_TRUE(agent.logged("[WARN] Remaining time: 0.0 seconds"));
    EXPECT_TRUE(agent.logged("[CA] Timer completed! Executing function..."));
    EXPECT_LT(agent.logPosition("[CA] Timer completed!"),
              agent.logPosition("[RESTART] setFilePermissionTerminal: "));
}

}  // namespace
}  // namespace corvane
