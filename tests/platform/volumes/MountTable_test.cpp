#include "platform/volumes/MountTable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/TempRoot.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane::volumes {
namespace {

struct Row {
    std::string mountPoint;
    std::string address;
    std::optional<bool> removable;
};

std::vector<Row> rows(const std::vector<MountedVolume>& volumes) {
    std::vector<Row> out;
    for (const auto& volume : volumes) {
        EXPECT_EQ(volume.removable, volume.ejectable);
        out.push_back({volume.mountPoint.string(), volume.url.absoluteString(), volume.removable});
    }
    return out;
}

class MountTableTest : public ::testing::Test {
  protected:
    MountTable table() const { return MountTable(fixture_.locations()); }

    testing::TempRoot root_;
    testing::VolumeFixture fixture_{root_};
};

TEST_F(MountTableTest, ListsMountsInTableOrderWithRemovableValuesOfBlockDevicesOnly) {
    const auto volumes = table().mountedVolumes();
    ASSERT_TRUE(volumes);
    const auto got = rows(*volumes);
    const std::vector<std::tuple<std::string, std::string, std::optional<bool>>> expected = {
        {"/", "file:///", false},
        {"/media/STICK", "file:///media/STICK/", true},
        {"/media/DATA", "file:///media/DATA/", false},
        {"/proc", "file:///proc/", std::nullopt},
        {"/System/Volumes/Data", "file:///System/Volumes/Data/", false},
    };
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].mountPoint, std::get<0>(expected[i]));
        EXPECT_EQ(got[i].address, std::get<1>(expected[i]));
        EXPECT_EQ(got[i].removable, std::get<2>(expected[i]));
    }
}

TEST_F(MountTableTest, EscapedMountPointsAreDecodedAndTheirAddressesPercentEncoded) {
    fixture_.setTable({"30 21 8:17 / /media/MY\\040STICK rw - vfat /dev/sdb1 rw",
                       "31 21 8:18 / /media/back\\134slash rw - vfat /dev/sdb2 rw",
                       "32 21 0:40 / /run/user/0 rw - tmpfs tmpfs rw"});
    const auto got = rows(*table().mountedVolumes());
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].mountPoint, "/media/MY STICK");
    EXPECT_EQ(got[0].address, "file:///media/MY%20STICK/");
    EXPECT_EQ(got[0].removable, true);
    EXPECT_EQ(got[1].mountPoint, "/media/back\\slash");
    EXPECT_EQ(got[1].address, "file:///media/back%5Cslash/");
    EXPECT_EQ(got[2].removable, std::nullopt);
}

TEST_F(MountTableTest, UnreadableTableGivesNone) {
    EXPECT_FALSE(MountTable({root_.path() / "missing", fixture_.sysfsRoot()}).mountedVolumes());
}

TEST(MountTableSystemTest, ThisMachinesTableHoldsTheRoot) {
    const auto volumes = MountTable().mountedVolumes();
    ASSERT_TRUE(volumes);
    EXPECT_TRUE(std::any_of(volumes->begin(), volumes->end(), [](const MountedVolume& volume) {
        return volume.url.absoluteString() == "file:///";
    }));
}

TEST(MountTableTextTest, DecodesOnlyWholeOctalEscapes) {
    EXPECT_EQ(decodeMountTableText("a\\040b\\011c"), "a b\tc");
    EXPECT_EQ(decodeMountTableText("a\\08b\\04"), "a\\08b\\04");
}

}  // namespace
}  // namespace corvane::volumes
