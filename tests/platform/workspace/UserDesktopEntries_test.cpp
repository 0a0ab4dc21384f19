#include "platform/workspace/UserDesktopEntries.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/workspace/DesktopEntryList.h"
#include "platform/workspace/WorkspaceLimits.h"
#include "tests/platform/workspace/DesktopEntryText.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

// The user's folders read as the user would have them read: by the worker program, run as
// "nobody" (uid 65534), on a home that nobody owns and fills with whatever a user can make.
namespace corvane::workspace {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

using testing::applicationEntry;

class UserDesktopEntriesTest : public ::testing::Test {
  protected:
    UserDesktopEntriesTest() {
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
        fs::create_directories(applications());
    }

    fs::path home() const { return root_.path() / "home/nobody"; }
    fs::path applications() const { return home() / ".local/share/applications"; }
    void write(const fs::path& file, const std::string& content) const {
        root_.writeFile(fs::relative(file, root_.path()), content);
    }
    // Everything under the home becomes nobody's, as a user's own files are.
    void handHomeToNobody() const {
        for (const auto& item : fs::recursive_directory_iterator(home())) {
            ASSERT_EQ(::lchown(item.path().c_str(), kNobody, kNobody), 0) << item.path();
        }
        ASSERT_EQ(::lchown(home().c_str(), kNobody, kNobody), 0);
    }
    // What the worker answered as nobody; fails the test when it did not answer.
    std::string scanAsNobody() {
        const auto reply = runner_.run("nobody", kUserDesktopEntriesTask, home().string());
        EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : errorDescription(reply.error()));
        return reply.ok() ? reply.value() : std::string();
    }
    std::vector<DesktopApplication> listOf(const std::string& reply) {
        auto list = readDesktopEntryList(reply);
        EXPECT_TRUE(list.has_value()) << reply;
        return list.value_or(std::vector<DesktopApplication>{});
    }

    testing::TempRoot root_;
    asuser::WorkerTaskRunner runner_{testing::reachableProgram(CORVANE_USER_WORKER_PATH)};
};

// A FIFO where an entry or an application's metadata should be is no file to read: the scan
// passes over it and answers with the rest.
TEST_F(UserDesktopEntriesTest, FifosAsEntryAndAsMetadataArePassedOver) {
    write(applications() / "tool.desktop", applicationEntry("Name=Tool\nExec=tool"));
    ASSERT_EQ(::mkfifo((applications() / "pipe.desktop").c_str(), 0644), 0);
    const fs::path flatpak = home() / ".local/share/flatpak";
    write(flatpak / "exports/share/applications/org.example.App.desktop",
          applicationEntry("Name=App\nExec=flatpak run org.example.App"));
    const fs::path metainfo = flatpak / "app/org.example.App/current/active/files/share/metainfo";
    fs::create_directories(metainfo);
    ASSERT_EQ(::mkfifo((metainfo / "org.example.App.metainfo.xml").c_str(), 0644), 0);
    handHomeToNobody();

    const auto list = listOf(scanAsNobody());
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Tool");
    EXPECT_EQ(list[0].path, ".local/share/applications/tool.desktop");
    EXPECT_EQ(list[1].name, "App");
    EXPECT_EQ(list[1].version, std::nullopt);
}

// The user's links are followed as the user: one to a root-only file, or into another account's
// closed folder, reads nothing, so none of that content reaches the list.
TEST_F(UserDesktopEntriesTest, LinksToFilesTheUserCannotReadGiveNothing) {
    write(root_.path() / "etc/secret",
          applicationEntry("Name=SECRET\nExec=SECRET") + "<release version=\"SECRET\"/>");
    fs::permissions(root_.path() / "etc/secret", fs::perms::owner_read | fs::perms::owner_write);
    write(root_.path() / "home/other/private/x.desktop", applicationEntry("Name=SECRET\nExec=x"));
    ASSERT_EQ(::chown((root_.path() / "home/other/private").c_str(), 12345, 12345), 0);
    fs::permissions(root_.path() / "home/other/private", fs::perms::owner_all);

    fs::create_symlink(root_.path() / "etc/secret", applications() / "shadow.desktop");
    fs::create_symlink(root_.path() / "home/other/private/x.desktop",
                       applications() / "other.desktop");
    const fs::path flatpak = home() / ".local/share/flatpak";
    write(flatpak / "exports/share/applications/org.example.App.desktop",
          applicationEntry("Name=App\nExec=app"));
    const fs::path metainfo = flatpak / "app/org.example.App/current/active/files/share/metainfo";
    fs::create_directories(metainfo);
    fs::create_symlink(root_.path() / "etc/secret", metainfo / "org.example.App.metainfo.xml");
    // The user's own link to the user's own entry is followed.
    write(home() / "tools/mine.desktop", applicationEntry("Name=Mine\nExec=mine"));
    fs::create_symlink("../../../tools/mine.desktop", applications() / "mine.desktop");
    handHomeToNobody();

    const std::string reply = scanAsNobody();
    EXPECT_EQ(reply.find("SECRET"), std::string::npos) << reply;
    const auto list = listOf(reply);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, "Mine");
    EXPECT_EQ(list[1].name, "App");
    EXPECT_EQ(list[1].version, std::nullopt);
}

// The memory the process holds at its peak (VmHWM), in bytes.
std::size_t highWaterBytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stoul(line.substr(6)) * 1024;
        }
    }
    return 0;
}

// What the scan of `home` adds to its process's peak memory, run in a child that drops to nobody
// as the worker does; the child's peak is first reset to what it holds after the fork. None when
// the child did not report.
std::optional<std::size_t> scanPeakGrowthAsNobody(const fs::path& home) {
    int channel[2];
    if (::pipe(channel) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::ofstream("/proc/self/clear_refs") << "5";
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0) {
            ::_exit(2);
        }
        const std::size_t before = highWaterBytes();
        const std::string reply = userDesktopEntries(home.string());
        const std::size_t growth = highWaterBytes() - before;
        const bool written = ::write(channel[1], &growth, sizeof growth) == sizeof growth;
        ::_exit(written && !reply.empty() ? 0 : 1);
    }
    ::close(channel[1]);
    std::size_t growth = 0;
    const bool read = ::read(channel[0], &growth, sizeof growth) == sizeof growth;
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return growth;
}

// 4,000 hard links of one sparse entry the size of the read bound, its name filling it: the scan
// looks at a bounded number of names, keeps each name bounded, holds one entry at a time, and
// replies within the list's bound.
TEST_F(UserDesktopEntriesTest, HardLinkedSparseEntriesStayWithinTheScansBounds) {
    const fs::path sparse = home() / "sparse.desktop";
    write(sparse, "[Desktop Entry]\nType=Application\nExec=x\nName=");
    fs::resize_file(sparse, limits::kDesktopEntryMaxBytes);
    for (int index = 0; index < 4000; ++index) {
        fs::create_hard_link(sparse, applications() / ("e" + std::to_string(index) + ".desktop"));
    }
    handHomeToNobody();

    const std::string reply = scanAsNobody();
    EXPECT_LE(reply.size(), limits::kApplicationListMaxBytes);
    const auto list = listOf(reply);
    EXPECT_GT(list.size(), 100u);
    EXPECT_LE(list.size(), limits::kApplicationFolderMaxEntries);
    std::size_t held = 0;
    for (const auto& application : list) {
        EXPECT_LE(application.name.size(), limits::kDesktopEntryNameMaxBytes);
        held += application.name.size() + application.desktopId.size() + application.path.size();
    }
    EXPECT_LE(held, limits::kApplicationListMaxBytes);

    const auto growth = scanPeakGrowthAsNobody(home());
    ASSERT_TRUE(growth.has_value());
    EXPECT_LE(*growth, limits::kUserScanPeakMemoryBytes);
}

}  // namespace
}  // namespace corvane::workspace
