#include "Corvane_Agent/inventory/USBBlockHandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "tests/Corvane_Agent/inventory/USBBlockTestSupport.h"

namespace corvane::inventory::testing {
namespace {

using Args = std::vector<std::string>;

// The disk utility's property list for one volume.
std::string usbDescription(const std::string& busProtocol, bool ejectable,
                           const std::string& deviceNode) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>BusProtocol</key><string>" +
           busProtocol + "</string><key>Ejectable</key>" + (ejectable ? "<true/>" : "<false/>") +
           "<key>DeviceNode</key><string>" + deviceNode + "</string></dict></plist>\n";
}

// Answers a set description per address ("PCI" for any other; an error for `missing`) and
// records the unmounts and ejects it is asked for.
class ScriptedDisks : public volumes::DiskUtility {
  public:
    Result<std::string> infoPlist(const volumes::MountedVolume& volume) const override {
        const std::string address = volume.url.absoluteString();
        if (address == missing) {
            return Error{"DiskUtility", 1, "Could not find disk: " + address};
        }
        const auto found = descriptions.find(address);
        return found != descriptions.end() ? found->second
                                           : usbDescription("PCI", false, "/dev/sda1");
    }
    volumes::Unmounting unmount(const std::filesystem::path& mountPoint,
                                const std::string&) const override {
        unmounted.push_back(mountPoint.string());
        return {volumes::Unmounting::Outcome::unmounted, ""};
    }
    std::optional<std::string> eject(const std::string&,
                                     const std::optional<std::filesystem::path>&) const override {
        return std::nullopt;
    }

    std::map<std::string, std::string> descriptions;
    std::string missing;
    mutable std::vector<std::string> unmounted;
};

TEST_F(USBBlockTest, UnmountsTheUsbStickLeavesSataVolumesAndPowersItOffTwoSecondsLater) {
    scan();

    EXPECT_TRUE(
        logged("mountedVolumes on: [file:///, file:///media/STICK/, file:///media/DATA/, "
               "file:///proc/, file:///System/Volumes/Data/]"));
    const std::string stick = fixtureNode("sdb1");
    EXPECT_EQ(udisks_->calls(), (std::vector<Args>{{"udisksctl", "unmount", "--block-device", stick,
                                                    "--no-user-interaction"}}));

    clock_.advance(kEjectDelay - std::chrono::milliseconds(1));
    EXPECT_EQ(clock_.pendingCount(), 1u);
    EXPECT_FALSE(logged("Forcefully unmounted: STICK"));

    clock_.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(eventually([&] { return logged("Successfully detached: STICK"); }));
    EXPECT_TRUE(logged("Forcefully unmounted: STICK"));
    EXPECT_EQ(udisks_->calls().back(),
              (Args{"udisksctl", "power-off", "--block-device", stick, "--no-user-interaction"}));
}

// The stick's own description decides; every other volume answers "PCI".
TEST_F(USBBlockTest, PerVolumeRules) {
    const std::string withoutNode =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BusProtocol</key><string>USB</string><key>Ejectable</key><true/></dict></plist>\n";
    const std::string ejectableAsText =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>BusProtocol</key><string>USB</string><key>Ejectable</key><string>Yes</string>"
        "<key>DeviceNode</key><string>/dev/sdb1</string></dict></plist>\n";
    const struct {
        const char* name;
        std::string description;
        bool unmounted;
    } cases[] = {
        {"USB, ejectable", usbDescription("USB", true, "/dev/sdb1"), true},
        {"USB inside a longer name", usbDescription("USB Attached SCSI", true, "/dev/d"), true},
        {"lower-case usb", usbDescription("usb", true, "/dev/sdb1"), false},
        {"not ejectable", usbDescription("USB", false, "/dev/sdb1"), false},
        {"no device node", withoutNode, false},
        {"Ejectable as a text", ejectableAsText, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto disks = std::make_shared<ScriptedDisks>();
        disks->descriptions[kStickAddress] = c.description;
        // Never asked about: an address under "file:///System/" and a mount without a device.
        disks->descriptions["file:///System/Volumes/Data/"] = usbDescription("USB", true, "/d");
        disks->descriptions["file:///proc/"] = usbDescription("USB", true, "/d");
        auto environment = this->environment();
        environment.disks = disks;
        USBBlockHandler(environment).ejectAllUSBsAtLaunch();
        EXPECT_EQ(disks->unmounted, c.unmounted ? std::vector<std::string>{"/media/STICK"}
                                                : std::vector<std::string>{});
    }
}

TEST_F(USBBlockTest, VolumeWithoutADescriptionIsSkippedWithAPrintedError) {
    auto disks = std::make_shared<ScriptedDisks>();
    disks->descriptions[kStickAddress] = usbDescription("USB", true, "/dev/sdb1");
    disks->missing = kStickAddress;
    auto environment = this->environment();
    environment.disks = disks;
    ::testing::internal::CaptureStdout();
    USBBlockHandler(environment).ejectAllUSBsAtLaunch();
    EXPECT_THAT(
        ::testing::internal::GetCapturedStdout(),
        ::testing::HasSubstr("Error running diskutil: Could not find disk: file:///media/STICK/"));
    EXPECT_TRUE(disks->unmounted.empty());
    ASSERT_EQ(log_->entries().size(), 1u);
}

TEST_F(USBBlockTest, FailedUnmountSchedulesNoEject) {
    udisks_->answer("unmount", fixtureNode("sdb1"), 1, "Error unmounting: not authorized\n");
    scan();
    EXPECT_TRUE(logged("Failed to forcefully unmount: STICK: Error unmounting: not authorized"));
    EXPECT_EQ(clock_.pendingCount(), 0u);
    EXPECT_TRUE(udisks_->devices("power-off").empty());
}

TEST_F(USBBlockTest, FailedEjectIsLoggedWithItsCause) {
    udisks_->answer("power-off", fixtureNode("sdb1"), 1, "Error powering off drive: gone wrong");
    scan();
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] {
        return logged("Failed to detach: STICK: power-off of " + fixtureNode("sdb1") +
                      ": Error powering off drive: gone wrong");
    }));
    EXPECT_FALSE(logged("Successfully detached: STICK"));
}

TEST_F(USBBlockTest, BothPartitionsOfOneStickAreUnmountedAndEachDeviceEjected) {
    fixture_.setTable({"30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw",
                       "31 21 8:18 / /media/STICK2 rw - vfat /dev/sdb2 rw"});
    scan();
    const Args both = {fixtureNode("sdb1"), fixtureNode("sdb2")};
    EXPECT_EQ(udisks_->devices("unmount"), both);
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] {
        return logged("Successfully detached: STICK") && logged("Successfully detached: STICK2");
    }));
    auto ejected = udisks_->devices("power-off");
    std::sort(ejected.begin(), ejected.end());
    EXPECT_EQ(ejected, both);
}

TEST_F(USBBlockTest, EscapedMountPointIsFoundAgainForItsUnmount) {
    fixture_.setTable({"30 21 8:17 / /media/MY\\040STICK rw - vfat /dev/sdb1 rw"});
    scan();
    EXPECT_TRUE(logged("mountedVolumes on: [file:///media/MY%20STICK/]"));
    EXPECT_EQ(udisks_->devices("unmount"), Args{fixtureNode("sdb1")});
    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] { return logged("Successfully detached: MY STICK"); }));
}

// The devices one scan of the fixture's present table asks udisks to unmount.
Args unmountedByOneScan(const corvane::testing::VolumeFixture& fixture, ManualClock& clock) {
    const auto udisks = std::make_shared<corvane::testing::UdisksRecorder>();
    USBBlockHandler(fixtureEnvironment(fixture, udisks, clock)).ejectAllUSBsAtLaunch();
    return udisks->devices("unmount");
}

// Whatever their bus, volumes on a disk the system stands on stay; the stick goes every time, even
// where the fstab names it for users to mount, a FUSE mount's source names its device, or it
// carries the label, UUID or kernel name of an fstab entry mounted from another disk.
TEST_F(USBBlockTest, VolumesOnTheSystemsDisksAreLeftAloneWhateverTheirBus) {
    const std::string usb = corvane::testing::VolumeFixture::kUsbHost;
    fixture_.addDisk(usb, "sde", false, {{"sde1", "8:65"}, {"sde2", "8:66"}, {"sde3", "8:67"}});
    fixture_.addDisk(usb, "sdf", false, {{"sdf1", "8:81"}, {"sdf2", "8:82"}});
    fixture_.addDisk(usb, "sdg", true, {{"sdg1", "8:97"}});
    fixture_.addDisk(usb, "sdh", true, {{"sdh1", "8:113"}, {"sdh2", "8:114"}});
    fixture_.addDisk(usb, "sdi", false, {{"sdi1", "8:129"}, {"sdi2", "8:130"}});
    fixture_.addMapping("dm-0", "254:0", "root_crypt", "CRYPT-LUKS2-42-root_crypt",
                        {usb + "/sdi/sdi2"});
    // A data disk whose first partition the fstab mounts at boot, unmounted now.
    fixture_.addDisk(usb, "sdl", true, {{"sdl1", "8:177"}, {"sdl2", "8:178"}});
    fixture_.addDevLink("disk/by-uuid/5e1f-aa", "sdl1");
    fixture_.addDevLink("disk/by-label/DATA\\x20SET", "sdl1");
    fixture_.addDevLink("disk/by-partuuid/0a1b2c3d-01", "sdl1");
    fixture_.addDevLink("disk/by-uuid/0b5e-stick", "sdb1");
    // A stick that took a mounted system partition's label and UUID from udev's links.
    fixture_.addDevLink("disk/by-label/DATA", "sdb1");
    fixture_.addDevLink("disk/by-uuid/d47a", "sdb1");
    fixture_.addMapping("dm-2", "254:2", "vg0-data", "LVM-Wq1", {usb + "/sdl/sdl1"});
    fixture_.addDevLink("vg0/data", "dm-2");
    // A live system: "/" an overlay over a squashfs image on a USB stick.
    fixture_.addDisk(usb, "sdm", true, {{"sdm1", "8:193"}});
    fixture_.addLoop("loop0", "7:0", "/run/live/medium/live/filesystem.squashfs");
    const std::string root = "21 1 8:1 / / rw - ext4 /dev/sda1 rw";
    const std::string stick = "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw";
    const std::string dataSpare = "29 21 8:178 / /media/SPARE rw - ext4 /dev/sdl2 rw";
    const std::string liveMedium =
        "41 1 8:193 / /run/live/medium ro - iso9660 /dev/sdm1 ro,nojoliet";
    const std::string liveOverlay = "/run/live/overlay/rw,workdir=/run/live/overlay/work";
    const struct {
        const char* name;
        std::vector<std::string> table;
        std::vector<std::string> fstab;
        std::vector<std::string> swaps;
    } cases[] = {
        {"booted from a USB SSD",
         {"21 1 8:66 / / rw - ext4 /dev/sde2 rw", "22 21 8:65 / /boot/efi rw - vfat /dev/sde1 rw",
          "23 21 8:67 / /media/SCRATCH rw - ext4 /dev/sde3 rw", stick},
         {},
         {}},
        {"/home on a USB disk",
         {root, "24 21 8:81 / /home rw - ext4 /dev/sdf1 rw",
          "25 21 8:82 / /media/SPARE rw - ext4 /dev/sdf2 rw", stick},
         {},
         {}},
        {"a mount the fstab names",
         {root, "26 21 8:97 / /srv/data rw - ext4 /dev/sdg1 rw", stick},
         {"# <file system> <mount point> <type> <options> <dump> <pass>",
          "UUID=5e1f /srv/data ext4 defaults 0 2"},
         {}},
        {"a disk holding swap",
         {root, "27 21 8:113 / /media/SWAPDISK rw - vfat /dev/sdh1 rw", stick},
         {},
         {"/dev/sdh2 partition 1048572 0 -2"}},
        {"the disk under an encrypted root",
         {"21 1 254:0 / / rw - ext4 /dev/mapper/root_crypt rw",
          "28 21 8:129 / /media/OTHER rw - ext4 /dev/sdi1 rw", stick},
         {},
         {}},
        {"fstab names an unmounted system partition by UUID",
         {root, dataSpare, stick},
         {"UUID=5e1f-aa /srv/data ext4 defaults 0 2"},
         {}},
        {"... by a quoted label with a blank",
         {root, dataSpare, stick},
         {"LABEL=\"DATA\\040SET\" /srv/data ext4 defaults,nofail 0 2"},
         {}},
        {"... by PARTUUID", {root, dataSpare, stick}, {"PARTUUID=0a1b2c3d-01 /srv/data ext4"}, {}},
        {"... by a by-uuid link",
         {root, dataSpare, stick},
         {"/dev/disk/by-uuid/5e1f-aa /srv/data ext4 defaults 0 2"},
         {}},
        {"... by its LVM name",
         {root, dataSpare, stick},
         {"/dev/vg0/data /srv/data ext4 rw 0 2"},
         {}},
        {"a stick with the label of a partition mounted from sda",
         {root, "31 21 8:2 / /data rw - ext4 /dev/sda2 rw", stick},
         {"LABEL=DATA /data ext4 defaults 0 2"},
         {}},
        {"... with its UUID",
         {root, "31 21 8:2 / /data rw - ext4 /dev/sda2 rw", stick},
         {"UUID=d47a /data ext4 defaults 0 2"},
         {}},
        {"... with the kernel name the fstab gives it",
         {root, "31 21 8:2 / /data rw - ext4 /dev/sda2 rw", stick},
         {"/dev/sdb1 /data ext4 defaults 0 2"},
         {}},
        {"the stick in the fstab for users to mount",
         {root, stick},
         {"/dev/sdb1 /media/STICK vfat user,noauto 0 0",
          "UUID=0b5e-stick /media/STICK vfat users,rw 0 0"},
         {}},
        {"a FUSE mount whose source names the stick",
         {root, stick, "36 21 0:55 / /home/ann/stick rw - fuse.sshfs /dev/sdb1 rw,user_id=1000"},
         {},
         {}},
        {"a live system over a squashfs image",
         {"40 1 0:30 / / rw - overlay overlay rw,lowerdir=/run/live/rootfs/filesystem.squashfs/,"
          "upperdir=" +
              liveOverlay,
          liveMedium, "42 1 0:31 / /run/live/overlay rw - tmpfs tmpfs rw",
          "43 1 7:0 / /run/live/rootfs/filesystem.squashfs ro - squashfs /dev/loop0 ro", stick},
         {},
         {}},
        {"a live system over a folder of its medium",
         {"40 1 0:30 / / rw - overlay overlay rw,lowerdir=/run/live/medium/rootfs,upperdir=" +
              liveOverlay,
          liveMedium, "42 1 0:31 / /run/live/overlay rw - tmpfs tmpfs rw", stick},
         {},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture_.setTable(c.table);
        fixture_.setFstab(c.fstab);
        fixture_.setSwaps(c.swaps);
        EXPECT_EQ(unmountedByOneScan(fixture_, clock_), Args{fixtureNode("sdb1")});
    }
}

// An fstab entry mounted at boot but not mounted now is a system partition the table cannot show:
// the disk its name leads to stays even on USB, and the log names the entry that kept it.
TEST_F(USBBlockTest, StickNamedByAnUnmountedFstabEntryStaysAndTheLogNamesTheEntry) {
    fixture_.addDevLink("disk/by-label/DATA", "sdb1");
    fixture_.setTable({"21 1 8:1 / / rw - ext4 /dev/sda1 rw",
                       "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw"});
    fixture_.setFstab({"LABEL=DATA /srv/data ext4 defaults 0 2"});
    scan();
    EXPECT_TRUE(udisks_->calls().empty());
    EXPECT_TRUE(logged(
        "Left alone: STICK: its disk is the system's by the fstab entry LABEL=DATA /srv/data"));
}

// A stick that a process holds is never cut off on its own: it goes lazily only together with the
// power-off of its drive, and only where nothing keeps that drive on (a mapping the file system
// holds open, another mount on the drive). A failure names the holders and the cause.
TEST_F(USBBlockTest, HeldStickGoesOnlyWithItsPowerOffAndAFailureNamesWhy) {
    const std::string usb = corvane::testing::VolumeFixture::kUsbHost;
    fixture_.addDisk(usb, "sdj", true, {{"sdj1", "8:145"}});
    fixture_.addMapping("dm-1", "254:1", "luks-sdj1", "CRYPT-LUKS2-77-luks-sdj1",
                        {usb + "/sdj/sdj1"});
    fixture_.addProcess(4242, "bash", "/media/STICK/docs", "/media/STICK/docs/notes.txt");
    fixture_.addProcess(4243, "less", "/root", "/media/SECRET/plan.txt");
    fixture_.addProcess(4244, "vim", "/media/DATA", "/media/STICK2/a.txt");
    fixture_.addProcess(77, "sshd", "/", "/var/log/auth.log");
    const std::string stick = "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw";
    const std::string busy = "Error unmounting: target is busy";
    const std::string poweredOff = "Forcefully unmounted: STICK";
    const struct {
        const char* name;
        std::vector<std::string> table;
        bool powerOffFails;
        std::vector<std::string> logs;  // the last one ends the case
        std::size_t lazyUnmounts;
    } cases[] = {
        {"power-off fails",
         {stick},
         true,
         {"Failed to detach: STICK: power-off of " + fixtureNode("sdb1") +
          ": Error powering off drive: The drive is in use; held by bash (4242)"},
         1},
        {"power-off succeeds", {stick}, false, {poweredOff, "Successfully detached: STICK"}, 1},
        {"on an encrypted mapping",
         {"31 21 254:1 / /media/SECRET rw - ext4 /dev/mapper/luks-sdj1 rw"},
         false,
         {"Failed to forcefully unmount: SECRET: on a mapping that would stay open; held by less "
          "(4243)"},
         0},
        {"beside another mount of its drive",
         {stick, "32 21 8:18 / /media/STICK2 rw - vfat /dev/sdb2 rw"},
         false,
         {"Failed to forcefully unmount: STICK: the mount at /media/STICK2 stands on its drive; "
          "held by bash (4242)",
          "Failed to forcefully unmount: STICK2: the mount at /media/STICK stands on its drive; "
          "held by vim (4244)"},
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto udisks = std::make_shared<corvane::testing::UdisksRecorder>();
        for (const char* device : {"sdb1", "sdb2", "dm-1"}) {
            udisks->answer("unmount", fixtureNode(device), 1, busy);
        }
        udisks->answer("power-off", fixtureNode("sdb1"), c.powerOffFails ? 1 : 0,
                       "Error powering off drive: The drive is in use");
        fixture_.setTable(c.table);
        log_->clear();
        USBBlockHandler(fixtureEnvironment(fixture_, udisks, clock_)).ejectAllUSBsAtLaunch();
        clock_.advance(kEjectDelay);
        ASSERT_TRUE(eventually([&] { return logged(c.logs.back()); }));
        for (const auto& line : c.logs) {
            EXPECT_TRUE(logged(line)) << line;
        }
        EXPECT_EQ(logged(poweredOff), c.logs.front() == poweredOff);
        EXPECT_EQ(udisks->devices("unmount --force").size(), c.lazyUnmounts);
        EXPECT_EQ(udisks->devices("power-off").size(), c.lazyUnmounts);
        const auto calls = udisks->calls();
        const auto lazy = std::find_if(calls.begin(), calls.end(),
                                       [](const Args& call) { return call.back() == "--force"; });
        const auto powerOff = std::find_if(calls.begin(), calls.end(),
                                           [](const Args& call) { return call[1] == "power-off"; });
        EXPECT_LE(lazy, powerOff) << "a lazy unmount only right before its power-off";
    }
}

// A held stick that a loop device or an overlay reads from is left mounted and powered: the lazy
// unmount and power-off would cut the image or the layer off under its own mount.
TEST_F(USBBlockTest, HeldStickUnderALoopDeviceOrAnOverlayStaysMounted) {
    const std::string usb = corvane::testing::VolumeFixture::kUsbHost;
    fixture_.addDisk(usb, "sdn", true, {{"sdn1", "8:209"}});
    fixture_.addLoop("loop1", "7:1", "/media/STICK/images/disk.img");
    fixture_.addProcess(4242, "bash", "/media/STICK/docs", "/media/STICK/docs/notes.txt");
    fixture_.addProcess(4245, "cat", "/media/OTHER", "/media/OTHER/upper/a.txt");
    const std::string root = "21 1 8:1 / / rw - ext4 /dev/sda1 rw";
    const struct {
        const char* name;
        std::vector<std::string> table;
        // Set up between the unmount and the eject.
        std::function<void()> meanwhile;
        std::string log;
    } cases[] = {
        {"a loop device reading an image on it",
         {root, "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw"},
         nullptr,
         "Failed to forcefully unmount: STICK: loop1 reads a file on its drive; held by bash "
         "(4242)"},
        {"an overlay with its upper layer on it",
         {root, "33 21 8:209 / /media/OTHER rw - ext4 /dev/sdn1 rw",
          "44 21 0:60 / /srv/merged rw - overlay overlay "
          "rw,lowerdir=/usr,upperdir=/media/OTHER/upper,workdir=/media/OTHER/work"},
         nullptr,
         "Failed to forcefully unmount: OTHER: the mount at /srv/merged stands on its drive; held "
         "by cat (4245)"},
        {"a loop device set up before the eject",
         {root, "33 21 8:209 / /media/OTHER rw - ext4 /dev/sdn1 rw"},
         [&] { fixture_.addLoop("loop2", "7:2", "/media/OTHER/disk.img"); },
         "Failed to detach: OTHER: loop2 reads a file on its drive; held by cat (4245)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto udisks = std::make_shared<corvane::testing::UdisksRecorder>();
        for (const char* device : {"sdb1", "sdn1"}) {
            udisks->answer("unmount", fixtureNode(device), 1, "Error unmounting: target is busy");
        }
        fixture_.setTable(c.table);
        log_->clear();
        USBBlockHandler(fixtureEnvironment(fixture_, udisks, clock_)).ejectAllUSBsAtLaunch();
        if (c.meanwhile) {
            c.meanwhile();
        }
        clock_.advance(kEjectDelay);
        EXPECT_TRUE(eventually([&] { return logged(c.log); })) << c.log;
        EXPECT_TRUE(udisks->devices("unmount --force").empty());
        EXPECT_TRUE(udisks->devices("power-off").empty());
    }
}

// A plain stick, an encrypted one and a btrfs one: each is unmounted through its own device, and
// its drive powered off (the encrypted one closed first).
TEST_F(USBBlockTest, PlainEncryptedAndBtrfsSticksAreUnmountedAndPoweredOff) {
    const std::string usb = corvane::testing::VolumeFixture::kUsbHost;
    fixture_.addDisk(usb, "sdj", true, {{"sdj1", "8:145"}});
    fixture_.addMapping("dm-1", "254:1", "luks-sdj1", "CRYPT-LUKS2-77-luks-sdj1",
                        {usb + "/sdj/sdj1"});
    fixture_.addDisk(usb, "sdk", true, {{"sdk1", "8:161"}});
    fixture_.addBtrfs("0b5e4c1a-0000-4000-8000-000000000001", {usb + "/sdk/sdk1"});
    fixture_.setTable({"21 1 8:1 / / rw - ext4 /dev/sda1 rw",
                       "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw",
                       "31 21 254:1 / /media/SECRET rw - ext4 /dev/mapper/luks-sdj1 rw",
                       "32 21 0:47 / /media/BTR rw - btrfs /dev/sdk1 rw,subvolid=5,subvol=/"});
    scan();
    EXPECT_EQ(udisks_->devices("unmount"),
              (Args{fixtureNode("sdb1"), fixtureNode("dm-1"), fixtureNode("sdk1")}));

    clock_.advance(kEjectDelay);
    ASSERT_TRUE(eventually([&] {
        return logged("Successfully detached: STICK") && logged("Successfully detached: SECRET") &&
               logged("Successfully detached: BTR");
    }));
    auto poweredOff = udisks_->devices("power-off");
    std::sort(poweredOff.begin(), poweredOff.end());
    EXPECT_EQ(poweredOff, (Args{fixtureNode("sdb1"), fixtureNode("sdj1"), fixtureNode("sdk1")}));
    const auto calls = udisks_->calls();
    const auto lock = std::find(
        calls.begin(), calls.end(),
        Args{"udisksctl", "lock", "--block-device", fixtureNode("sdj1"), "--no-user-interaction"});
    const auto powerOff = std::find(calls.begin(), calls.end(),
                                    Args{"udisksctl", "power-off", "--block-device",
                                         fixtureNode("sdj1"), "--no-user-interaction"});
    EXPECT_LT(lock, powerOff);
}

// Two mounts stacked on one point are each described by their own device, whichever is on top.
TEST_F(USBBlockTest, EachOfTwoStackedMountsIsDescribedByItsOwnDevice) {
    const std::string internal = "31 21 8:2 / /media/STICK rw - ext4 /dev/sda2 rw";
    const std::string stick = "30 21 8:17 / /media/STICK rw - vfat /dev/sdb1 rw";
    for (const auto& table : {std::vector{internal, stick}, std::vector{stick, internal}}) {
        SCOPED_TRACE(table.front());
        fixture_.setTable(table);
        EXPECT_EQ(unmountedByOneScan(fixture_, clock_), Args{fixtureNode("sdb1")});
    }
}

// Only this machine's USB volumes, if any, reach the recorder; nothing is run.
TEST_F(USBBlockTest, ThisMachinesMountTableScans) {
    auto environment = this->environment();
    environment.volumes = std::make_shared<volumes::MountTable>();
    environment.disks = std::make_shared<volumes::UdisksDiskUtility>(udisks_, kDiskutilTimeout);
    USBBlockHandler(environment).ejectAllUSBsAtLaunch();
    ASSERT_FALSE(log_->entries().empty());
    EXPECT_THAT(log_->entries()[0].message, ::testing::StartsWith("mountedVolumes on: [file:///"));
}

TEST(USBBlockParseTest, DiskDescriptions) {
    const struct {
        const char* name;
        std::string output;
        DiskDescription expected;
        bool printsError;
    } cases[] = {
        {"full",
         usbDescription("USB", false, "/dev/sdb1"),
         {{"BusProtocol", "USB"}, {"Ejectable", "No"}, {"DeviceNode", "/dev/sdb1"}},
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
