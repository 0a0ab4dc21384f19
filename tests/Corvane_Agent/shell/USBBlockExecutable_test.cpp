#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using testing::plistText;
using testing::readAll;
using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kUsbDeviceId = "DEVICE-E2E-USB";
constexpr const char* kUsbJobId = "USB1";

// The installed agent with the real helper tool is handed a run-script job whose tag line turns
// USB blocking on; the disk-utility stub answers "PCI" for every volume of this machine's mount
// table, so nothing is unmounted.
TEST(USBBlockExecutableTest, TagLineJobTurnsBlockingOnAndScansThisMachinesVolumes) {
    testing::InstalledAgent agent(kUsbDeviceId);
    agent.queueNextJob(testing::runScriptJob(kUsbJobId, "QU1",
                                             "echo X&amp;lt;br/&amp;gt;!#corvane USBMode Block"));
    agent.root().writeFile(
        "tmp/stubs/diskutil.info.out",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BusProtocol</key><string>PCI</string><key>Ejectable</key><false/>"
        "<key>DeviceNode</key><string>/dev/disk0s1</string></dict></plist>\n");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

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

    EXPECT_TRUE(agent.logged("mountedVolumes on: [file:///"));
    EXPECT_FALSE(agent.logged("[StandIn] USBBlockHandler"));
    EXPECT_EQ(readAll(agent.root().path() / "tmp/stubs/diskutil.args").find("unmount"),
              std::string::npos);
}

}  // namespace
}  // namespace corvane
