#include "Corvane_Agent/inventory/USBBlockHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane::inventory::testing {
namespace {

using corvane::testing::DiskutilStub;
using Args = std::vector<std::string>;

TEST_F(USBBlockTest, ForceUnmountsTheUsbStickAndEjectsItsDeviceTwoSecondsLater) {
    scan();

    EXPECT_TRUE(
        logged("mountedVolumes on: [file:///, file:///media/STICK/, file:///media/DATA/, "
               "file:///proc/, file:///System/Volumes/Data/]"));
    EXPECT_EQ(stub_.calls(), (std::vector<Args>{{"info", "-plist", "file:///"},
                                                {"info", "-plist", kStickAddress},
                                                {"unmount", "force", "/media/STICK"},
                                                {"info", "-plist", "file:///media/DATA/"}}));

    clock_.advance(kEjectDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_.pendingCount(), 1u);
    EXPECT_FALSE(logged("Forcefully unmounted: STICK"));

    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return logged("Successfully detached: STICK"); }));
    EXPECT_TRUE(logged("Forcefully unmounted: STICK"));
    EXPECT_EQ(stub_.calls().back(), (Args{"eject", "/dev/disk4s1"}));
}

// The stick's own description decides; every other volume answers "PCI".
TEST_F(USBBlockTest, PerVolumeRules) {
    const std::string withoutNode =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BusProtocol</key><string>USB</string><key>Ejectable</key><true/></dict></plist>\n";
    const std::string ejectableAsText =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BusProtocol</key><string>USB</string><key>Ejectable</key><string>Yes</string>"
        "<key>DeviceNode</key><string>/dev/disk4s1</string></dict></plist>\n";
    const struct {
        const char* name;
        std::string description;
        bool unmounted;
    } cases[] = {
        {"USB, ejectable", DiskutilStub::description("USB", true, "/dev/disk4s1"), true},
        {"USB inside a longer name", DiskutilStub::description("USB Attached SCSI", true, "/dev/d"),
         true},
        {"lower-case usb", DiskutilStub::description("usb", true, "/dev/disk4s1"), false},
        {"not ejectable", DiskutilStub::description("USB", false, "/dev/disk4s1"), false},
        {"no device node", withoutNode, false},
        {"Ejectable as a text", ejectableAsText, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stub_.answer("info", kStickAddress, c.description);
        std::filesystem::remove(root_.path() / "tmp/stubs/diskutil.args");
        scan();
        EXPECT_EQ(stub_.any("unmount"), c.unmounted);
        // Addresses under "file:///System/" and mounts without a device are never asked about.
        for (const auto& call : stub_.calls()) {
            EXPECT_THAT(call, ::testing::Not(::testing::Contains("file:///System/Volumes/Data/")));
            EXPECT_THAT(call, ::testing::Not(::testing::Contains("file:///proc/")));
        }
    }
}

TEST_F(USBBlockTest, FailedUnmountSchedulesNoEject) {
    stub_.answer("unmount", "/media/STICK", "busy\n", 1);
    scan();
    EXPECT_TRUE(logged("Failed to forcefully unmount: STICK"));
    EXPECT_EQ(clock_.pendingCount(), 0u);
}

TEST_F(USBBlockTest, FailedEjectIsLogged) {
    stub_.answer("eject", "/dev/disk4s1", "", 1);
    scan();
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] { return logged("Failed to detach: STICK"); }));
    EXPECT_FALSE(logged("Successfully detached: STICK"));
}

TEST_F(USBBlockTest, BothPartitionsOfOneStickAreUnmountedAndEachDeviceEjected) {
    fixture_.setTable({"30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw",
                       "31 21 8:18 / /media/STICK2 rw - vfat /dev/sdb2 rw"});
    stub_.answer("info", "file:///media/STICK2/",
                 DiskutilStub::description("USB", true, "/dev/disk4s2"));
    scan();
    EXPECT_EQ(stub_.count({"unmount", "force", "/media/STICK"}), 1u);
    EXPECT_EQ(stub_.count({"unmount", "force", "/media/STICK2"}), 1u);
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] {
        return logged("Successfully detached: STICK") && logged("Successfully detached: STICK2");
    }));
    EXPECT_EQ(stub_.count({"eject", "/dev/disk4s1"}), 1u);
    EXPECT_EQ(stub_.count({"eject", "/dev/disk4s2"}), 1u);
}

TEST_F(USBBlockTest, EscapedMountPointReachesTheToolDecodedAndTheAddressPercentEncoded) {
    fixture_.setTable({"30 21 8:17 / /media/MY\\040STICK rw - vfat /dev/sdb1 rw"});
    stub_.answer("info", "file:///media/MY%20STICK/",
                 DiskutilStub::description("USB", true, "/dev/disk4s1"));
    scan();
    EXPECT_EQ(stub_.calls(), (std::vector<Args>{{"info", "-plist", "file:///media/MY%20STICK/"},
                                                {"unmount", "force", "/media/MY STICK"}}));
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] { return logged("Successfully detached: MY STICK"); }));
}

TEST_F(USBBlockTest, WithoutTheToolEveryVolumeIsSkippedWithoutALogLine) {
    DiskutilStub absent(root_, corvane::testing::fixturesBin(), /*onPath=*/false);
    ::testing::internal::CaptureStdout();
    scan();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_THAT(printed, ::testing::HasSubstr(
                             "Error running diskutil: env: diskutil: No such file or directory"));
    EXPECT_TRUE(stub_.calls().empty());
    ASSERT_EQ(log_->entries().size(), 1u);
    EXPECT_THAT(log_->entries()[0].message, ::testing::StartsWith("mountedVolumes on:"));
}

TEST_F(USBBlockTest, ThisMachinesMountTableScansWithoutTheTool) {
    DiskutilStub absent(root_, corvane::testing::fixturesBin(), /*onPath=*/false);
    auto environment = this->environment();
    environment.volumes = std::make_shared<volumes::MountTable>();
    ::testing::internal::CaptureStdout();
    USBBlockHandler(environment).ejectAllUSBsAtLaunch();
    ::testing::internal::GetCapturedStdout();
    ASSERT_EQ(log_->entries().size(), 1u);
    EXPECT_THAT(log_->entries()[0].message, ::testing::StartsWith("mountedVolumes on: [file:///"));
}

TEST_F(USBBlockTest, HungInfoIsEndedAndTheScanGoesOn) {
    stub_.hang("info", kStickAddress);
    std::thread scanning([&] { scan(); });
    // The stick's run has started and its time limit is set.
    ASSERT_TRUE(eventually([&] {
        return stub_.count({"info", "-plist", kStickAddress}) == 1 && clock_.pendingCount() == 1;
    }));
    clock_.advance(kDiskutilTimeout);
    scanning.join();
    EXPECT_EQ(stub_.count({"info", "-plist", "file:///media/DATA/"}), 1u);
    EXPECT_FALSE(stub_.any("unmount"));
}

TEST(USBBlockParseTest, DiskDescriptions) {
    const struct {
        const char* name;
        std::string output;
        DiskDescription expected;
        bool printsError;
    } cases[] = {
        {"full",
         DiskutilStub::description("USB", false, "/dev/disk4s1"),
         {{"BusProtocol", "USB"}, {"Ejectable", "No"}, {"DeviceNode", "/dev/disk4s1"}},
         false},
        {"not a property list", "Could not find disk", {}, true},
        {"empty", "", {}, true},
        {"top level an array",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>x</string></array></plist>",
         {},
         false},
        {"other types",
         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Ejectable</key><string>Yes"
         "</string><key>BusProtocol</key><integer>3</integer><key>DeviceNode</key><string>/dev/d"
         "</string><key>Other</key><string>x</string></dict></plist>",
         {{"DeviceNode", "/dev/d"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(USBBlockHandler::parseDiskInfo(c.output), c.expected);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.rfind("Error reading plist: ", 0) == 0, c.printsError) << printed;
    }
}

}  // namespace
}  // namespace corvane::inventory::testing
