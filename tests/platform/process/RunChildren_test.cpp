#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/process/Descendants.h"
#include "platform/process/ProcessRunner.h"
#include "platform/process/SessionBusDaemon.h"

// What the agent's run starts besides the programs it runs to their end: its own session bus, and
// whatever is left running when the run ends.
namespace corvane::process {
namespace {

using namespace std::chrono_literals;

// The "SigBlk" line of /proc/PID/status: the process's blocked signals, in hexadecimal.
std::string blockedSignalsOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return line.substr(line.find_first_not_of(" \t", 7));
        }
    }
    return "";
}

bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    // A zombie ("Z") has ended; only its parent has not reaped it yet.
    return std::getline(stat, line) && line.substr(line.rfind(')') + 2, 1) != "Z";
}

// The quit signals blocked on this thread, as every thread of the agent has them, for the object's
// lifetime.
class QuitSignalsBlocked {
  public:
    QuitSignalsBlocked() {
        sigset_t quit;
        sigemptyset(&quit);
        for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
            sigaddset(&quit, signal);
        }
        pthread_sigmask(SIG_BLOCK, &quit, &previous_);
    }
    ~QuitSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

  private:
    sigset_t previous_;
};

TEST(SessionBusDaemon, StartsWithNoSignalBlockedServesItsAddressAndStops) {
    QuitSignalsBlocked blocked;
    auto bus = SessionBusDaemon::start();
    ASSERT_TRUE(bus) << bus.error().description;
    const pid_t pid = (*bus)->pid();
    EXPECT_EQ(blockedSignalsOf(pid), "0000000000000000");

    SystemProcessRunner runner(Clock::system());
    RunRequest ask;
    ask.arguments = {"dbus-send",
                     "--bus=" + (*bus)->address(),
                     "--print-reply",
                     "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus",
                     "org.freedesktop.DBus.GetId"};
    ask.resolution = Resolution::likeEnv;
    ask.timeout = 10s;
    const auto answer = runner.run(ask);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->termination, Termination{}) << answer->output;

    (*bus)->stop();
    EXPECT_FALSE(running(pid));
    EXPECT_NE(::kill(pid, 0), 0) << "reaped";
}

// A shell that leaves two sleeps running, one of them in a session of its own as a launched
// application is; it prints that one's process ID.
TEST(EndDescendants, EndsWhatRunsInTheSessionAndLeavesLaunchedApplications) {
    SpawnRequest request;
    request.arguments = {"sh", "-c",
                         "sleep 60 & setsid sleep 60 </dev/null >/dev/null 2>&1 & echo $!; "
                         "trap '' TERM; wait"};
    request.resolution = Resolution::likeEnv;
    auto shell = spawn(request);
    ASSERT_TRUE(shell);
    std::string printed;
    for (int look = 0; look < 500 && printed.find('\n') == std::string::npos; ++look) {
        char piece[64];
        const ssize_t got = ::read((*shell)->output(), piece, sizeof piece);
        if (got > 0) {
            printed.append(piece, static_cast<std::size_t>(got));
        }
        std::this_thread::sleep_for(10ms);
    }
    const pid_t launched = std::stoi(printed);
    std::vector<pid_t> found;
    for (int look = 0; look < 500 && found.size() < 2; ++look) {
        found = descendantsInSession(::getpid());
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(found.size(), 2u) << "the shell and its sleep, not the launched one";
    EXPECT_EQ(found.front(), (*shell)->pid());
    EXPECT_EQ(std::count(found.begin(), found.end(), launched), 0);

    // The shell ignores SIGTERM: it is killed once the grace is over.
    endDescendants(300ms);
    EXPECT_EQ((*shell)->wait(), (Termination{.status = SIGKILL, .bySignal = true}));
    EXPECT_FALSE(running(found.back()));
    EXPECT_TRUE(running(launched));
    ::kill(launched, SIGKILL);
}

}  // namespace
}  // namespace corvane::process
