#include "platform/process/ListeningSockets.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include "tests/support/TempRoot.h"

namespace corvane::process {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTableHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
    "inode\n";

// A folder shaped like /proc: port 8080 (1F90) listened on over IPv4 by process 10 (running
// "runner") and over IPv6 by its child 20 (running "engine"); an established connection on the
// same port and a listener on another port belong to process 30.
class ProcListeningSocketsTest : public ::testing::Test {
  protected:
    ProcListeningSocketsTest() {
        fs::create_directories(proc_ / "net");
        std::ofstream(proc_ / "net/tcp")
            << kTableHeading
            << "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
               "0 111 1\n"
               "   1: 0100007F:1F90 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000 "
               "0 222 1\n"
               "   2: 0100007F:1F91 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000 "
               "0 444 1\n";
        std::ofstream(proc_ / "net/tcp6")
            << kTableHeading
            << "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 "
               "0A 00000000:00000000 00:00000000 00000000  1001 0 333 1\n";
        process(10, 1, 1000, "runner", {"socket:[111]", "/dev/null"});
        process(20, 10, 1001, "engine", {"socket:[333]"});
        process(30, 1, 1000, "other", {"socket:[222]", "socket:[444]"});
    }

    void process(int pid, int parent, int uid, const std::string& program,
                 const std::vector<std::string>& descriptors) {
        const fs::path folder = proc_ / std::to_string(pid);
        fs::create_directories(folder / "fd");
        std::ofstream(folder / "status") << "Name:\t" << program << "\nPPid:\t" << parent
                                         << "\nUid:\t" << uid << "\t" << uid << "\t0\t0\n";
        std::ofstream(programs_ / program) << program;
        fs::create_symlink(programs_ / program, folder / "exe");
        for (std::size_t fd = 0; fd < descriptors.size(); ++fd) {
            fs::create_symlink(descriptors[fd], folder / "fd" / std::to_string(fd));
        }
    }
    FileIdentity identity(const std::string& program) const {
        struct stat status {};
        EXPECT_EQ(::stat((programs_ / program).c_str(), &status), 0);
        return {status.st_dev, status.st_ino};
    }

    corvane::testing::TempRoot root_;
    fs::path proc_ = root_.path() / "proc";
    fs::path programs_ = [this] {
        fs::create_directories(root_.path() / "programs");
        return root_.path() / "programs";
    }();
};

TEST_F(ProcListeningSocketsTest, EveryListenerOfThePortWithItsProgramAndItsParents) {
    ProcListeningSockets sockets(proc_);
    const auto owners = sockets.ownersOf(8080);
    ASSERT_TRUE(owners) << owners.error().description;
    std::map<pid_t, ListenerOwner> byPid;
    for (const auto& owner : owners.value()) {
        byPid[owner.pid] = owner;
    }
    ASSERT_EQ(byPid.size(), 2u) << "the established connection's owner is no listener";
    EXPECT_EQ(byPid[10].uid, 1000u);
    EXPECT_EQ(byPid[10].program, identity("runner"));
    EXPECT_EQ(byPid[10].parentProgram, std::nullopt) << "process 1 is not in the folder";
    EXPECT_EQ(byPid[20].uid, 1001u);
    EXPECT_EQ(byPid[20].program, identity("engine"));
    EXPECT_EQ(byPid[20].parentProgram, identity("runner"));

    const auto none = sockets.ownersOf(9999);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none.value().empty());
}

TEST_F(ProcListeningSocketsTest, AListenerWhoseProcessIsNotSeenOrAnUnreadableTableIsAnError) {
    fs::remove_all(proc_ / "20");
    const auto unseen = ProcListeningSockets(proc_).ownersOf(8080);
    ASSERT_FALSE(unseen);
    EXPECT_EQ(unseen.error().description, "A listener's process cannot be found");

    fs::remove(proc_ / "net/tcp");
    const auto unreadable = ProcListeningSockets(proc_).ownersOf(8081);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().description, "The socket table cannot be read");
}

// Hands each reader of the FIFO `path` the next of `contents`, one per opening, the next only once
// the last reader has closed it; gives up on a reader that does not come within ten seconds.
std::thread serveInTurn(const fs::path& path, std::vector<std::string> contents) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
    const int closes = ::inotify_init1(IN_CLOEXEC);
    EXPECT_GE(::inotify_add_watch(closes, path.c_str(), IN_CLOSE_NOWRITE), 0);
    return std::thread([path, closes, contents = std::move(contents)] {
        const auto waitForReader = [&] {
            for (int tries = 0; tries < 1000; ++tries) {
                const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0 || errno != ENXIO) {
                    return fd;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return -1;
        };
        for (const std::string& content : contents) {
            const int fd = waitForReader();
            if (fd < 0) {
                break;
            }
            EXPECT_EQ(::write(fd, content.data(), content.size()),
                      static_cast<ssize_t>(content.size()));
            ::close(fd);
            pollfd closed{closes, POLLIN, 0};
            alignas(inotify_event) char event[sizeof(inotify_event) + NAME_MAX + 1];
            if (::poll(&closed, 1, 10000) != 1 || ::read(closes, event, sizeof event) <= 0) {
                break;
            }
        }
        ::close(closes);
    });
}

TEST_F(ProcListeningSocketsTest, AListenerClosedWhileTheProcessesAreReadIsNoListenerAnyMore) {
    // Process 20 ended with its listener between the table's reading and the processes'.
    fs::remove_all(proc_ / "20");
    fs::remove(proc_ / "net/tcp6");
    std::thread table = serveInTurn(
        proc_ / "net/tcp6",
        {std::string(kTableHeading) +
             "   0: 00000000000000000000000001000000:1F90 00000000000000000000000000000000:0000 "
             "0A 00000000:00000000 00:00000000 00000000  1001 0 333 1\n",
         kTableHeading});
    const auto owners = ProcListeningSockets(proc_).ownersOf(8080);
    table.join();
    ASSERT_TRUE(owners) << owners.error().description;
    ASSERT_EQ(owners.value().size(), 1u);
    EXPECT_EQ(owners.value()[0].pid, 10);
}

}  // namespace
}  // namespace corvane::process
