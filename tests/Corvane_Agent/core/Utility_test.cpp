#include "Corvane_Agent/core/Utility.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/DataFolder.h"
#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using testing::modeOf;

namespace fs = std::filesystem;

TEST(Utility, SharedIsOneObjectForThreadsThatReachItTogether) {
    std::vector<Utility*> seen(8);
    std::vector<std::thread> threads;
    for (std::size_t index = 0; index < seen.size(); ++index) {
        threads.emplace_back([&seen, index] { seen[index] = &Utility::shared(); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto* instance : seen) {
        EXPECT_EQ(instance, seen.front());
    }
}

TEST(Utility, SharedStateStartsClearedAndKeepsWhatIsSet) {
    Utility utility;
    EXPECT_FALSE(utility.systemIsInSleepState());
    EXPECT_EQ(utility.currentResolution(), "");
    utility.setSystemIsInSleepState(true);
    utility.setCurrentResolution("1728x1117");
    EXPECT_TRUE(utility.systemIsInSleepState());
    EXPECT_EQ(utility.currentResolution(), "1728x1117");
}

TEST(Utility, FormatterMainIsGregorianAgainAfterACallerChangedItsCalendar) {
    Utility utility;
    utility.withFormatterMain([](DateFormatter& formatter) { formatter.setCalendar("buddhist"); });
    const auto text = utility.withFormatterMain([](DateFormatter& formatter) {
        formatter.setPattern("yyyy-MM-dd HH:mm:ss");
        return formatter.format(std::chrono::system_clock::time_point{});
    });
    EXPECT_EQ(text, "1970-01-01 00:00:00");
}

TEST(DataFolderURL, SameAddressWhetherOrNotTheFolderExistsAndNeverCreatesIt) {
    testing::TempRoot root;
    const auto before = Utility::dataFolderURL();
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(before->filePath(), root.dataFolder());
    EXPECT_TRUE(before->absoluteString().starts_with("file://"));
    EXPECT_TRUE(fs::is_directory(root.path() / "Library/Application Support"));
    EXPECT_FALSE(fs::exists(root.dataFolder()));

    fs::create_directories(root.dataFolder());
    const auto after = Utility::dataFolderURL();
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after->absoluteString(), before->absoluteString());
}

TEST(DataFolderURL, FailsWithAnErrorWhenApplicationSupportCannotBeMade) {
    testing::TempRoot root;
    root.writeFile("Library", "not a folder");
    const auto address = Utility::dataFolderURL();
    ASSERT_FALSE(address.ok());
    EXPECT_FALSE(address.error().description.empty());
}

TEST(DataFolderLayout, SubfoldersNeedTheDataFolderExceptTheLoginProfileStore) {
    testing::TempRoot root;
    for (const auto* entry : {&dataFolder::logs, &dataFolder::database, &dataFolder::documents,
                              &dataFolder::files, &dataFolder::wallpapers}) {
        const auto folder = dataFolder::ensure(*entry);
        ASSERT_FALSE(folder.ok()) << entry->relativePath;
        EXPECT_EQ(folder.error().description, dataFolder::notFoundMessage);
    }
    EXPECT_FALSE(fs::exists(root.dataFolder()));

    const auto glimt = dataFolder::ensure(dataFolder::glimt);
    ASSERT_TRUE(glimt.ok());
    EXPECT_EQ(*glimt, root.dataFolder() / "Glimt");
    EXPECT_TRUE(fs::is_directory(*glimt));
}

TEST(DataFolderLayout, FoldersGetTheirModesAndNothingIsWritableByOthers) {
    testing::TempRoot root;
    fs::create_directories(root.dataFolder());
    fs::create_directory(root.dataFolder() / "Logs");
    fs::permissions(root.dataFolder() / "Logs", fs::perms::all);
    for (const auto* entry : {&dataFolder::logs, &dataFolder::database, &dataFolder::documents,
                              &dataFolder::wallpapers}) {
        const auto folder = dataFolder::ensure(*entry);
        ASSERT_TRUE(folder.ok()) << entry->relativePath;
        EXPECT_EQ(modeOf(*folder), entry->folderMode) << entry->relativePath;
        EXPECT_EQ(entry->folderMode & 022, 0u);
        EXPECT_EQ(entry->fileMode & 022, 0u);
    }
    EXPECT_EQ(modeOf(root.dataFolder() / "DataBase"), 0700u);
}

}  // namespace
}  // namespace corvane
