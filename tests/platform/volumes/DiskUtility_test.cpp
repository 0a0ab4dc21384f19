#include "platform/volumes/DiskUtility.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "tests/support/TempRoot.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane::volumes {
namespace {

constexpr std::chrono::seconds kUdisksTimeout{5};

class DiskUtilityTest : public ::testing::Test {
  protected:
    DiskUtilityTest() {
        fixture_.addDisk("devices/pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0", "nvme0n1",
                         false, {{"nvme0n1p1", "259:1"}});
        fixture_.addDisk("devices/virtual/block", "loop0", false, {{"loop0p1", "7:1"}});
        fixture_.setTable({"21 1 8:1 / / rw - ext4 /dev/sda1 rw",
                           "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw",
                           "31 21 259:1 / /media/FAST rw - ext4 /dev/nvme0n1p1 rw",
                           "32 21 7:1 / /snap/core rw - squashfs /dev/loop0p1 ro",
                           "22 21 0:20 / /proc rw - proc proc rw"});
    }

    static std::string node(const std::string& name) {
        return paths::resolve("/dev/" + name).string();
    }

    testing::TempRoot root_;
    testing::VolumeFixture fixture_{root_};
    std::shared_ptr<testing::UdisksRecorder> udisks_ = std::make_shared<testing::UdisksRecorder>();
    UdisksDiskUtility disks_{udisks_, kUdisksTimeout, {fixture_.mountInfo(), fixture_.sysfsRoot()}};
};

TEST_F(DiskUtilityTest, DescribesEachVolumeFromItsSysfsDevice) {
    const struct {
        const char* address;
        PlistValue::Dictionary expected;
    } cases[] = {
        {"file:///", {{"BusProtocol", "SATA"}, {"Ejectable", false}, {"DeviceNode", node("sda1")}}},
        {"file:///media/STICK/",
         {{"BusProtocol", "USB"}, {"Ejectable", true}, {"DeviceNode", node("sdb1")}}},
        {"file:///media/FAST/",
         {{"BusProtocol", "PCI-Express"}, {"Ejectable", false}, {"DeviceNode", node("nvme0n1p1")}}},
        // No bus: the description lacks it and USB blocking passes the volume by.
        {"file:///snap/core/", {{"Ejectable", false}, {"DeviceNode", node("loop0p1")}}},
        {"file:///proc/", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const auto text = disks_.infoPlist(c.address);
        ASSERT_TRUE(text) << text.error().description;
        const auto parsed = parsePlist(*text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, PlistValue(c.expected));
    }
    const auto unknown = disks_.infoPlist("file:///media/GONE/");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().description, "Could not find disk: file:///media/GONE/");
    EXPECT_TRUE(udisks_->calls().empty());
}

// A USB disk that does not call itself removable is still one the user can carry away.
TEST_F(DiskUtilityTest, UsbDiskIsEjectableWithoutTheRemovableFlag) {
    fixture_.addDisk(testing::VolumeFixture::kUsbHost, "sdd", false, {{"sdd1", "8:49"}});
    fixture_.setTable({"33 21 8:49 / /media/PASSPORT rw - exfat /dev/sdd1 rw"});
    const auto parsed = parsePlist(*disks_.infoPlist("file:///media/PASSPORT/"));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed,
              PlistValue(PlistValue::Dictionary{
                  {"BusProtocol", "USB"}, {"Ejectable", true}, {"DeviceNode", node("sdd1")}}));
}

TEST_F(DiskUtilityTest, UnmountAndEjectRunUdisksOnTheDeviceAndReportItsStatus) {
    EXPECT_TRUE(disks_.unmountForce("/media/STICK"));
    EXPECT_TRUE(disks_.eject(node("sdb1")));
    EXPECT_EQ(
        udisks_->calls(),
        (std::vector<std::vector<std::string>>{
            {"udisksctl", "unmount", "--block-device", node("sdb1"), "--no-user-interaction",
             "--force"},
            {"udisksctl", "power-off", "--block-device", node("sdb1"), "--no-user-interaction"}}));

    udisks_->answer("unmount", node("sdb1"), 1);
    udisks_->answer("power-off", node("sdb1"), 1);
    EXPECT_FALSE(disks_.unmountForce("/media/STICK"));
    EXPECT_FALSE(disks_.eject(node("sdb1")));

    // Not a mount of the table, or one without a device: nothing is run.
    const auto before = udisks_->calls().size();
    EXPECT_FALSE(disks_.unmountForce("/media/GONE"));
    EXPECT_FALSE(disks_.unmountForce("/proc"));
    EXPECT_EQ(udisks_->calls().size(), before);
}

}  // namespace
}  // namespace corvane::volumes
