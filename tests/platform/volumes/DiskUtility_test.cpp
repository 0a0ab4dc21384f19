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
    // The table's entry at `address`, or one the table does not hold.
    MountedVolume volumeAt(const std::string& address) const {
        const auto volumes = MountTable(fixture_.locations()).mountedVolumes();
        for (const auto& volume : *volumes) {
            if (volume.url.absoluteString() == address) {
                return volume;
            }
        }
        return MountedVolume{
            "/media/GONE", Url::fileURL("/media/GONE/"), true, true, "8:99", "", "", ""};
    }

    testing::TempRoot root_;
    testing::VolumeFixture fixture_{root_};
    std::shared_ptr<testing::UdisksRecorder> udisks_ = std::make_shared<testing::UdisksRecorder>();
    UdisksDiskUtility disks_{udisks_, kUdisksTimeout, fixture_.locations()};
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
        const auto text = disks_.infoPlist(volumeAt(c.address));
        ASSERT_TRUE(text) << text.error().description;
        const auto parsed = parsePlist(*text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, PlistValue(c.expected));
    }
    const auto unknown = disks_.infoPlist(volumeAt("file:///media/GONE/"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().description, "Could not find disk: file:///media/GONE/");
    EXPECT_TRUE(udisks_->calls().empty());
}

// A USB disk that does not call itself removable is still one the user can carry away.
TEST_F(DiskUtilityTest, UsbDiskIsEjectableWithoutTheRemovableFlag) {
    fixture_.addDisk(testing::VolumeFixture::kUsbHost, "sdd", false, {{"sdd1", "8:49"}});
    fixture_.setTable({"33 21 8:49 / /media/PASSPORT rw - exfat /dev/sdd1 rw"});
    const auto parsed = parsePlist(*disks_.infoPlist(volumeAt("file:///media/PASSPORT/")));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed,
              PlistValue(PlistValue::Dictionary{
                  {"BusProtocol", "USB"}, {"Ejectable", true}, {"DeviceNode", node("sdd1")}}));
}

TEST_F(DiskUtilityTest, UnmountAndEjectRunUdisksOnTheDeviceAndReportItsStatus) {
    EXPECT_EQ(disks_.unmount("/media/STICK", node("sdb1")).outcome, Unmounting::Outcome::unmounted);
    EXPECT_EQ(disks_.eject(node("sdb1"), std::nullopt), std::nullopt);
    EXPECT_EQ(
        udisks_->calls(),
        (std::vector<std::vector<std::string>>{
            {"udisksctl", "unmount", "--block-device", node("sdb1"), "--no-user-interaction"},
            {"udisksctl", "power-off", "--block-device", node("sdb1"), "--no-user-interaction"}}));

    udisks_->answer("unmount", node("sdb1"), 1, "Error unmounting /dev/sdb1: not permitted\n");
    udisks_->answer("power-off", node("sdb1"), 1, "Error powering off drive:\n  not permitted\n");
    const auto unmounting = disks_.unmount("/media/STICK", node("sdb1"));
    EXPECT_EQ(unmounting.outcome, Unmounting::Outcome::failed);
    EXPECT_EQ(unmounting.cause, "Error unmounting /dev/sdb1: not permitted");
    EXPECT_EQ(disks_.eject(node("sdb1"), std::nullopt),
              "power-off of " + node("sdb1") + ": Error powering off drive: not permitted");

    // Not a mount of the table, another device than the mount's, or one without a device: nothing
    // is run.
    const auto before = udisks_->calls().size();
    EXPECT_EQ(disks_.unmount("/media/GONE", node("sdb1")).outcome, Unmounting::Outcome::failed);
    EXPECT_EQ(disks_.unmount("/media/STICK", node("sdb2")).outcome, Unmounting::Outcome::failed);
    EXPECT_EQ(disks_.unmount("/proc", node("proc")).outcome, Unmounting::Outcome::failed);
    EXPECT_EQ(udisks_->calls().size(), before);
    // A device that has left sysfs went with its drive: nothing is left to detach.
    EXPECT_EQ(disks_.eject(node("sdz1"), std::nullopt), std::nullopt);
    EXPECT_EQ(udisks_->calls().size(), before);
}

// A FUSE daemon writes its own source: one that reads like the stick's device is no mount of it.
TEST_F(DiskUtilityTest, MountWithoutADeviceOfItsOwnIsNeverTakenForTheDeviceItsSourceNames) {
    fixture_.setTable({"21 1 8:1 / / rw - ext4 /dev/sda1 rw",
                       "36 21 0:55 / /home/ann/stick rw - fuse.sshfs /dev/sdb1 rw,user_id=1000"});
    const auto volumes = MountTable(fixture_.locations()).mountedVolumes();
    ASSERT_TRUE(volumes);
    ASSERT_EQ(volumes->size(), 2u);
    EXPECT_EQ(volumes->at(1).removable, std::nullopt);
    const auto parsed = parsePlist(*disks_.infoPlist(volumes->at(1)));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, PlistValue(PlistValue::Dictionary{}));
    EXPECT_EQ(disks_.unmount("/home/ann/stick", node("sdb1")).outcome, Unmounting::Outcome::failed);
    EXPECT_TRUE(udisks_->calls().empty());
}

// Asked directly, the disk utility refuses a device the system stands on (here a USB stick that
// the fstab names); an encrypted stick is closed before its drive is powered off, and a mapping
// that does not close leaves the drive on.
TEST_F(DiskUtilityTest, SystemDeviceIsRefusedAndAnEncryptedStickClosedBeforeItsPowerOff) {
    const std::string usb = testing::VolumeFixture::kUsbHost;
    fixture_.addDisk(usb, "sde", false, {{"sde1", "8:65"}});
    fixture_.addMapping("dm-0", "254:0", "luks-stick", "CRYPT-LUKS2-0123-luks-stick",
                        {usb + "/sde/sde1"});
    fixture_.setTable({"21 1 8:1 / / rw - ext4 /dev/sda1 rw",
                       "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw",
                       "34 21 254:0 / /media/SECRET rw - ext4 /dev/mapper/luks-stick rw"});
    fixture_.setFstab({"# static file systems", "/dev/sdb1 /media/STICK vfat defaults 0 2"});

    EXPECT_EQ(disks_.unmount("/media/STICK", node("sdb1")).cause, "on a disk of the system");
    EXPECT_EQ(disks_.eject(node("sdb1"), std::nullopt), "on a disk of the system");
    EXPECT_TRUE(udisks_->calls().empty());

    EXPECT_EQ(disks_.unmount("/media/SECRET", node("dm-0")).outcome,
              Unmounting::Outcome::unmounted);
    EXPECT_EQ(disks_.eject(node("dm-0"), std::nullopt), std::nullopt);
    using Calls = std::vector<std::vector<std::string>>;
    EXPECT_EQ(
        udisks_->calls(),
        (Calls{
            {"udisksctl", "unmount", "--block-device", node("dm-0"), "--no-user-interaction"},
            {"udisksctl", "lock", "--block-device", node("sde1"), "--no-user-interaction"},
            {"udisksctl", "power-off", "--block-device", node("sde1"), "--no-user-interaction"}}));

    udisks_->answer("lock", node("sde1"), 1, "Error locking: device busy");
    EXPECT_EQ(disks_.eject(node("dm-0"), std::nullopt),
              "lock of " + node("sde1") + ": Error locking: device busy");
    EXPECT_EQ(udisks_->devices("power-off").size(), 1u);
}

}  // namespace
}  // namespace corvane::volumes
