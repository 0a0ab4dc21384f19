#include "Corvane_Agent/script_jobs/PrivateFolderCopy.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "tests/support/FolderFlood.h"
#include "tests/support/LinkSwapper.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kUser = 65534;
constexpr const char* kSecret = "ROOT-ONLY-SECRET";

mode_t modeOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every regular file below `folder` by its relative path, with its content.
std::map<std::string, std::string> filesBelow(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[entry.path().lexically_relative(folder).string()] = readAll(entry.path());
        }
    }
    return files;
}

// A "Logs" folder of root's with a file, a root-only subfolder and the user's "RemoteSupport",
// and a root-only secret beside it, in a root folder that the user may pass through.
class PrivateFolderCopyTest : public ::testing::Test {
  protected:
    PrivateFolderCopyTest() {
        ::chmod(root_.path().c_str(), 0755);
        fs::create_directories(logs() / "System");
        ::chmod((logs() / "System").c_str(), 0700);
        fs::create_directories(userFolder());
        std::ofstream(logs() / "vorn_log_1.txt") << "AGENT-LINE\n";
        std::ofstream(logs() / "System/journal.log") << "JOURNAL\n";
        std::ofstream(userFolder() / "CorvaneRsPort.txt") << "USER-PORT\n";
        std::ofstream(secret()) << kSecret;
        ::chmod(secret().c_str(), 0600);
        EXPECT_EQ(::chown(userFolder().c_str(), kUser, kUser), 0);
        EXPECT_EQ(::chown((userFolder() / "CorvaneRsPort.txt").c_str(), kUser, kUser), 0);
    }

    fs::path logs() const { return root_.path() / "Logs"; }
    fs::path userFolder() const { return logs() / "RemoteSupport"; }
    fs::path secret() const { return root_.path() / "secret"; }
    fs::path copy() const { return root_.path() / "copy"; }

    FolderCopyBounds bounds() const {
        return {1000, 1024 * 1024,     16 * 1024 * 1024, 8, &clock_, clock_.now() + 1h,
                1000, 16 * 1024 * 1024};
    }

    testing::TempRoot root_;
    ManualClock clock_;
};

TEST_F(PrivateFolderCopyTest, TakesFoldersAndRegularFilesPrivatelyAndLeavesOutEverythingElse) {
    fs::create_symlink(secret(), logs() / "linked.txt");
    fs::create_symlink(secret(), userFolder() / "linked.txt");
    ASSERT_EQ(::mkfifo((logs() / "fifo.txt").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((userFolder() / "fifo.txt").c_str(), 0644), 0);
    // A second name of root's file in the user's folder (made here by root; a user can make one
    // where the kernel allows it) is left out; root's own second names are root's.
    ASSERT_EQ(::link(secret().c_str(), (userFolder() / "hard.txt").c_str()), 0);
    ASSERT_EQ(::link((logs() / "vorn_log_1.txt").c_str(), (logs() / "second.txt").c_str()), 0);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = (userFolder() / "socket").string();
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    const auto copied = copyFolderPrivately(logs(), copy(), bounds());
    ::close(listener);

    ASSERT_TRUE(copied.ok()) << copied.error().description;
    EXPECT_EQ(filesBelow(copy()), (std::map<std::string, std::string>{
                                      {"vorn_log_1.txt", "AGENT-LINE\n"},
                                      {"second.txt", "AGENT-LINE\n"},
                                      {"System/journal.log", "JOURNAL\n"},
                                      {"RemoteSupport/CorvaneRsPort.txt", "USER-PORT\n"}}));
    EXPECT_EQ(copied->files, 4u);
    EXPECT_EQ(copied->leftOut, 6u);
    EXPECT_FALSE(copied->stopped);
    for (const auto& entry : fs::recursive_directory_iterator(copy())) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        EXPECT_EQ(modeOf(entry.path()), entry.is_directory() ? 0700u : 0600u) << entry.path();
    }
    EXPECT_EQ(modeOf(copy()), 0700u);
}

TEST_F(PrivateFolderCopyTest, AFileTheUserKeepsSwappingForALinkIsNeverReadThroughTheLink) {
    const testing::LinkSwapper swapper(userFolder() / "CorvaneRsPort.txt", secret(), kUser);
    std::size_t linkSeen = 0;
    for (int run = 0; run < 300; ++run) {
        fs::remove_all(copy());
        const auto copied = copyFolderPrivately(logs(), copy(), bounds());
        ASSERT_TRUE(copied.ok()) << copied.error().description;
        for (const auto& [name, content] : filesBelow(copy())) {
            ASSERT_EQ(content.find(kSecret), std::string::npos) << name << " in run " << run;
        }
        linkSeen += copied->leftOut > 0 ? 1 : 0;
    }
    EXPECT_GT(linkSeen, 0u) << "the race was never met";
}

TEST_F(PrivateFolderCopyTest, BoundsAndTheDeadlineStopTheCopy) {
    std::ofstream(logs() / "big.txt") << std::string(5000, 'x');
    using Files = std::map<std::string, std::string>;
    const auto totalBytes = [](const Files& files) {
        std::size_t total = 0;
        for (const auto& [name, content] : files) {
            total += content.size();
        }
        return total;
    };
    struct Case {
        const char* name;
        FolderCopyBounds bounds;
        std::function<void(const Files&)> check;
    };
    const auto later = bounds().deadline;
    const Case cases[] = {
        {"one file's bytes",
         {1000, 1000, 1 << 20, 8, &clock_, later, 1000, 1 << 20},
         [](const Files& files) {
             EXPECT_EQ(files.size(), 4u);
             EXPECT_EQ(files.at("big.txt"), std::string(1000, 'x'));
         }},
        {"all bytes",
         {1000, 1 << 20, 100, 8, &clock_, later, 1000, 1 << 20},
         [&](const Files& files) { EXPECT_LE(totalBytes(files), 100u); }},
        {"items",
         {1, 1 << 20, 1 << 20, 8, &clock_, later, 1000, 1 << 20},
         [](const Files& files) { EXPECT_LE(files.size(), 1u); }},
        {"depth",
         {1000, 1 << 20, 1 << 20, 0, &clock_, later, 1000, 1 << 20},
         [](const Files& files) {
             EXPECT_EQ(files, (Files{{"vorn_log_1.txt", "AGENT-LINE\n"},
                                     {"big.txt", std::string(5000, 'x')}}));
         }},
        {"deadline",
         {1000, 1 << 20, 1 << 20, 8, &clock_, clock_.now(), 1000, 1 << 20},
         [](const Files& files) { EXPECT_TRUE(files.empty()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(copy());
        const auto copied = copyFolderPrivately(logs(), copy(), c.bounds);
        ASSERT_TRUE(copied.ok());
        EXPECT_TRUE(copied->stopped || copied->leftOut > 0);
        c.check(filesBelow(copy()));
    }
}

TEST_F(PrivateFolderCopyTest, TheUsersFolderCannotCrowdOutTheAgentsLogsOrSmuggleInRootsFiles) {
    ASSERT_TRUE(testing::floodFolder(userFolder(), 100'000, 5));
    // A root-only file under its one name, renamed into the user's folder.
    ASSERT_EQ(::rename(secret().c_str(), (userFolder() / "renamed-secret").c_str()), 0);
    ASSERT_EQ(::chown(logs().c_str(), 0, 0), 0);

    namespace limits = script_job_limits;
    const FolderCopyBounds bounds{limits::kLogCopyMaxItems,
                                  limits::kLogCopyMaxFileBytes,
                                  limits::kLogCopyMaxTotalBytes,
                                  limits::kLogCopyMaxDepth,
                                  &clock_,
                                  clock_.now() + 1h,
                                  limits::kLogCopyUserFolderMaxItems,
                                  limits::kLogCopyUserFolderMaxBytes};
    const auto copied = copyFolderPrivately(logs(), copy(), bounds);
    ASSERT_TRUE(copied.ok()) << copied.error().description;
    EXPECT_TRUE(copied->stopped);
    const auto files = filesBelow(copy());
    EXPECT_EQ(files.at("vorn_log_1.txt"), "AGENT-LINE\n");
    EXPECT_EQ(files.at("System/journal.log"), "JOURNAL\n");
    EXPECT_EQ(files.count("RemoteSupport/renamed-secret"), 0u);
    std::size_t fromUser = 0;
    std::uint64_t bytes = 0;
    for (const auto& [name, content] : files) {
        EXPECT_EQ(content.find(kSecret), std::string::npos) << name;
        fromUser += name.starts_with("RemoteSupport/") ? 1 : 0;
        bytes += content.size();
    }
    EXPECT_LE(fromUser, limits::kLogCopyUserFolderMaxItems);
    // Five terabytes of holes cost no more than a block each.
    EXPECT_LE(bytes, 64u * 1024);
}

TEST_F(PrivateFolderCopyTest, NoSourceFolderOrAnExistingDestinationIsAnError) {
    EXPECT_FALSE(copyFolderPrivately(root_.path() / "missing", copy(), bounds()).ok());
    fs::create_symlink(logs(), root_.path() / "linked-logs");
    EXPECT_FALSE(copyFolderPrivately(root_.path() / "linked-logs", copy(), bounds()).ok());
    fs::create_directory(copy());
    EXPECT_FALSE(copyFolderPrivately(logs(), copy(), bounds()).ok());
}

}  // namespace
}  // namespace corvane
