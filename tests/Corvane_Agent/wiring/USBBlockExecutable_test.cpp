#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane {
namespace {

using testing::plistText;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kUsbDeviceId = "DEVICE-E2E-USB";
constexpr const char* kUsbJobId = "USB1";

// The installed agent with the real helper tool is handed a run-script job whose tag line turns
// USB blocking on; it scans the mount table and sysfs under its root folder, where a USB stick sits
// among SATA volumes, and asks udisks to unmount the stick alone. No udisks answers on the system
// bus the agent is given, so the unmount fails and no disk of this machine is touched.
TEST(USBBlockExecutableTest, TagLineJobTurnsBlockingOnAndTriesToUnmountTheUsbStickOnly) {
    testing::InstalledAgent agent(kUsbDeviceId);
    agent.queueNextJob(testing::runScriptJob(kUsbJobId, "QU1",
                                             "echo X&amp;lt;br/&amp;gt;!#corvane USBMode Block"));
    const testing::VolumeFixture volumes(agent.root());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent(
        {"DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (agent.root().path() / "no-bus").string()}));

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
        << agent.agentOutput();
    const std::string ack = agent.bodiesOf("JobAck").front();
    EXPECT_EQ(requestField(ack, "JobID"), kUsbJobId);
    EXPECT_EQ(requestField(ack, "Success"), "true");

    EXPECT_EQ(plistText(paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist"),
                        "BlockUSBEnabled"),
              "true");
    const auto mirror = plistText(agent.program().parent_path() / "com.brimlow.Corvane-Vorn.plist",
                                  "BlockUSBEnabled");
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*mirror), "true");

    ASSERT_TRUE(
        testing::waitFor([&] { return agent.logged("Failed to forcefully unmount: STICK"); }, 30s))
        << agent.agentOutput();
    EXPECT_TRUE(agent.logged(
        "mountedVolumes on: [file:///, file:///media/STICK/, file:///media/DATA/, file:///proc/, "
        "file:///System/Volumes/Data/]"));
    EXPECT_FALSE(agent.logged("Failed to forcefully unmount: DATA"));
    EXPECT_FALSE(agent.logged("[StandIn] USBBlockHandler"));
}

}  // namespace
}  // namespace corvane
