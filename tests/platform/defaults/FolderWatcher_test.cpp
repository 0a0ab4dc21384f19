#include "platform/defaults/FolderWatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

#include "tests/platform/defaults/PlistTestSupport.h"
#include "tests/support/TempRoot.h"

namespace corvane::detail {
namespace {

using namespace std::chrono_literals;

// Folders made one below the other right after the watch starts, as a first write makes them: the
// watch may look for them while they are being made, and must follow them down all the same. The
// file's creation is then seen, however the making and the looking interleave.
TEST(FolderWatcherTest, FileInFoldersMadeWhileTheWatchStartsIsSeen) {
    testing::TempRoot root;
    constexpr int kRounds = 300;
    int missed = 0;
    for (int round = 0; round < kRounds; ++round) {
        const auto file = root.path() / std::to_string(round) / "Library/Preferences/domain.plist";
        std::mutex mutex;
        std::condition_variable told;
        bool changed = false;
        FolderWatcher watcher({file}, [&] {
            std::lock_guard lock(mutex);
            changed = std::filesystem::exists(file);
            told.notify_all();
        });
        ASSERT_TRUE(watcher.running());

        testing::writeBytes(file, "made");

        std::unique_lock lock(mutex);
        missed += told.wait_for(lock, 10s, [&] { return changed; }) ? 0 : 1;
    }
    EXPECT_EQ(missed, 0) << "of " << kRounds << " files";
}

}  // namespace
}  // namespace corvane::detail
