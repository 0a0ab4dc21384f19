#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "helper_tool/ScriptPlacement.h"
#include "platform/syslog/SystemLog.h"
#include "tests/support/FileReads.h"
#include "tests/support/RecordingSystemLogSink.h"
#include "tests/support/TempRoot.h"

namespace corvane::helper {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kOtherUserId = 65534;

// A user's folder ("home/alice", the user's own) and a folder of root's ("etc/cron.d") under a
// throw-away root, and the agent's downloads to place.
class FilePlacementTest : public ::testing::Test {
  protected:
    FilePlacementTest() {
        previousSink_ = systemlog::installSink(syslog_);
        fs::create_directories(userFolder());
        fs::create_directories(rootsFolder());
        fs::create_directories(root_.path() / "downloads");
        EXPECT_EQ(::chown(userFolder().c_str(), kOtherUserId, kOtherUserId), 0);
    }
    ~FilePlacementTest() override { systemlog::installSink(previousSink_); }

    fs::path userFolder() const { return root_.path() / "home/alice"; }
    fs::path rootsFolder() const { return root_.path() / "etc/cron.d"; }
    std::string download(const std::string& name) const {
        const fs::path file = root_.path() / "downloads" / name;
        std::ofstream(file) << "* * * * * root the server's content\n";
        return file.string();
    }
    // A link at `at` to `target`, made by `owner`.
    static void link(const fs::path& target, const fs::path& at, uid_t owner) {
        fs::create_symlink(target, at);
        EXPECT_EQ(::lchown(at.c_str(), owner, owner), 0);
    }
    bool rootsFolderIsEmpty() const { return fs::is_empty(rootsFolder()); }

    testing::TempRoot root_;
    std::shared_ptr<testing::RecordingSystemLogSink> syslog_ =
        std::make_shared<testing::RecordingSystemLogSink>();
    std::shared_ptr<systemlog::Sink> previousSink_;
};

TEST_F(FilePlacementTest, LinkThatAnotherUserCouldHaveMadeRefusesThePlacement) {
    const fs::path user = userFolder();
    link(rootsFolder(), user / "Drop", kOtherUserId);
    link(rootsFolder(), user / "RootsLink", 0);
    link("../../etc/cron.d", user / "Up", kOtherUserId);
    std::ofstream(user / "file") << "a file";
    const struct {
        const char* name;
        fs::path destination;
        const char* says;
    } cases[] = {
        {"the user's link", user / "Drop/job", "is a link that another user could have made"},
        {"root's link in the user's folder", user / "RootsLink/job",
         "is a link that another user could have made"},
        {"a relative link", user / "Up/job", "is a link that another user could have made"},
        {"a file on the way", user / "file/job", "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = download("job");
        const auto placed = placeFile(source, c.destination.string());
        ASSERT_FALSE(placed.ok());
        EXPECT_EQ(placed.error().domain, kPlacementErrorDomain);
        EXPECT_NE(placed.error().description.find("Could not place " + c.destination.string()),
                  std::string::npos)
            << placed.error().description;
        EXPECT_NE(placed.error().description.find(c.says), std::string::npos)
            << placed.error().description;
        EXPECT_TRUE(fs::exists(source));
        EXPECT_TRUE(rootsFolderIsEmpty());
    }
}

// Root's own links in folders that root alone may write are followed, as a merged /usr's "/bin".
TEST_F(FilePlacementTest, RootsLinkInARootOnlyFolderIsFollowed) {
    const fs::path system = root_.path() / "system";
    fs::create_directories(system / "usr/bin");
    fs::create_directories(system / "usr/lib");
    ASSERT_EQ(::chmod(system.c_str(), 0755), 0);
    link("usr/bin", system / "bin", 0);
    link(system / "usr/lib", system / "lib", 0);
    for (const char* folder : {"bin", "lib"}) {
        SCOPED_TRACE(folder);
        const auto placed = placeFile(download("tool"), (system / folder / "tool").string());
        ASSERT_TRUE(placed.ok()) << placed.error().description;
        EXPECT_EQ(testing::readFile(system / "usr" / folder / "tool"),
                  "* * * * * root the server's content\n");
    }
}

// The user swaps their folder for a link to root's folder and back, over and over, while files
// are placed into it: each placement lands in the user's folder or is refused, never in root's.
TEST_F(FilePlacementTest, FolderTurnedIntoALinkDuringPlacementsNeverLeadsElsewhere) {
    const fs::path drop = userFolder() / "Drop";
    const fs::path moved = userFolder() / "Drop.real";
    fs::create_directories(drop);
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done) {
            fs::rename(drop, moved);
            link(rootsFolder(), drop, kOtherUserId);
            fs::remove(drop);
            fs::rename(moved, drop);
        }
    });
    int placedCount = 0;
    int refusedCount = 0;
    for (int i = 0; i < 300; ++i) {
        const std::string name = "job" + std::to_string(i);
        const std::string source = download(name);
        const auto placed = placeFile(source, (drop / name).string());
        if (placed.ok()) {
            ++placedCount;
        } else {
            ++refusedCount;
            EXPECT_TRUE(fs::exists(source)) << placed.error().description;
        }
    }
    done = true;
    user.join();
    EXPECT_TRUE(rootsFolderIsEmpty());
    EXPECT_EQ(std::distance(fs::directory_iterator(drop), fs::directory_iterator()), placedCount);
    EXPECT_EQ(placedCount + refusedCount, 300);
}

}  // namespace
}  // namespace corvane::helper
