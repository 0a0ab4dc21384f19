#include "platform/volumes/MountWatcher.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/TempRoot.h"
#include "tests/support/VolumeFixtures.h"

namespace corvane::volumes {
namespace {

class MountWatcherTest : public ::testing::Test {
  protected:
    std::unique_ptr<MountWatcher> start() {
        auto table = std::make_shared<MountTable>(fixture_.locations());
        return MountWatcher::start(table, fixture_.mountInfo(),
                                   [this](const std::filesystem::path& point) {
                                       std::lock_guard lock(mutex_);
                                       mounted_.push_back(point.string());
                                   });
    }
    std::vector<std::string> mounted() {
        std::lock_guard lock(mutex_);
        return mounted_;
    }

    testing::TempRoot root_;
    testing::VolumeFixture fixture_{root_};
    std::mutex mutex_;
    std::vector<std::string> mounted_;  // guarded by mutex_
};

const std::string kRoot = "21 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw";
const std::string kStick = "30 21 8:17 / /media/STICK rw,nosuid shared:5 - vfat /dev/sdb1 rw";
const std::string kSpaced = "32 21 8:18 / /media/MY\\040DISK rw - vfat /dev/sdb2 rw";

TEST_F(MountWatcherTest, ReportsOnlyMountPointsThatAppearedSinceTheLastReading) {
    fixture_.setTable({kRoot});
    const auto watcher = start();
    ASSERT_TRUE(watcher);

    watcher->rescan();  // unchanged
    EXPECT_TRUE(mounted().empty());

    fixture_.setTable({kRoot, kStick, kSpaced});
    watcher->rescan();
    EXPECT_EQ(mounted(), (std::vector<std::string>{"/media/STICK", "/media/MY DISK"}));

    fixture_.setTable({kRoot, kSpaced});  // removed: nothing
    watcher->rescan();
    fixture_.setTable({kRoot, kSpaced, kStick});  // mounted again: reported again
    watcher->rescan();
    EXPECT_EQ(mounted(),
              (std::vector<std::string>{"/media/STICK", "/media/MY DISK", "/media/STICK"}));
}

TEST_F(MountWatcherTest, AnUnreadableTableReportsNothingAndKeepsTheLastReading) {
    fixture_.setTable({kRoot, kStick});
    const auto watcher = start();
    ASSERT_TRUE(watcher);
    std::filesystem::remove(fixture_.mountInfo());
    watcher->rescan();
    fixture_.setTable({kRoot, kStick});
    watcher->rescan();
    EXPECT_TRUE(mounted().empty());
}

TEST(MountWatcher, WatchesTheKernelTableAndStopsCleanly) {
    const auto watcher = MountWatcher::start(std::make_shared<MountTable>(), "/proc/self/mountinfo",
                                             [](const auto&) {});
    EXPECT_TRUE(watcher);
    EXPECT_FALSE(MountWatcher::start(std::make_shared<MountTable>(), "/nonexistent/mountinfo",
                                     [](const auto&) {}));
}

}  // namespace
}  // namespace corvane::volumes
