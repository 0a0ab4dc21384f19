#include "tests/support/guard/SuiteRun.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

#include "tests/support/guard/CaseTracker.h"
#include "tests/support/guard/GuardLimits.h"
#include "tests/support/guard/ProcessTable.h"

namespace corvane::testing::guard {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

void writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void say(const std::string& message) {
    writeAll("\ncorvane_test_guard: " + message + "\n");
}

// Passes what the test wrote on to the guard's own output; false at its end.
bool passOutput(int from, CaseTracker& cases) {
    char buffer[65536];
    const ssize_t count = ::read(from, buffer, sizeof buffer);
    if (count < 0) {
        return errno == EINTR || errno == EAGAIN;
    }
    const std::string_view piece(buffer, static_cast<std::size_t>(count));
    cases.read(piece);
    writeAll(piece);
    return count > 0;
}

// Debian 12's C library declares pidfd_open() without C linkage for C++.
int processDescriptor(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

void reapChildren() {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

// The signals that end the guard: it passes the end on to everything below it first.
sigset_t endingSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaddset(&signals, signal);
    }
    return signals;
}

// The test's process: its output into `output`, ended with the guard.
pid_t startTest(const std::vector<std::string>& command, int output, const sigset_t& unblocked) {
    std::vector<char*> argv;
    for (const auto& argument : command) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    const pid_t guardPid = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) {
        return pid;
    }
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != guardPid) {
        ::_exit(127);
    }
    ::sigprocmask(SIG_UNBLOCK, &unblocked, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::dup2(output, STDOUT_FILENO);
    ::dup2(output, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    const std::string failure =
        "corvane_test_guard: cannot run " + command.front() + ": " + std::strerror(errno) + "\n";
    (void)!::write(STDERR_FILENO, failure.data(), failure.size());
    ::_exit(127);
}

}  // namespace

// Gives what a test that ended by itself left below the guard a short while to end on its own: a
// helper process that watches its parent (a web engine's zygote, say) ends soon after it.
void letDescendantsSettle() {
    const auto settled = Clock::now() + kDescendantsSettle;
    while (!descendantsOf(::getpid(), listProcesses()).empty() && Clock::now() < settled) {
        reapChildren();
        std::this_thread::sleep_for(kEndingPoll);
    }
}

std::vector<std::string> endDescendants() {
    std::vector<std::string> ended;
    std::set<pid_t> asked;
    const auto start = Clock::now();
    for (;;) {
        const auto living = descendantsOf(::getpid(), listProcesses());
        if (living.empty()) {
            break;
        }
        if (Clock::now() > start + kEndingLimit) {
            say("could not end " + std::to_string(living.size()) + " processes");
            break;
        }
        const bool graceOver = Clock::now() > start + kTestEndingGrace;
        for (const pid_t pid : living) {
            if (asked.insert(pid).second) {
                ended.push_back(std::to_string(pid) + " " + commandLineOf(pid));
                ::kill(pid, SIGTERM);
            } else if (graceOver) {
                ::kill(pid, SIGKILL);
            }
        }
        reapChildren();
        std::this_thread::sleep_for(kEndingPoll);
    }
    reapChildren();
    return ended;
}

int runGuarded(std::chrono::seconds limit, const std::string& name,
               const std::vector<std::string>& command) {
    // Orphans below the guard become its children rather than init's, so none escapes it.
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    // A killed test runner leaves the guard's output without a reader: a write then fails rather
    // than ending the guard before it has ended what it guards.
    ::signal(SIGPIPE, SIG_IGN);
    const sigset_t signals = endingSignals();
    sigset_t before;
    ::sigprocmask(SIG_BLOCK, &signals, &before);
    const int signalEvents = ::signalfd(-1, &signals, SFD_CLOEXEC);
    // The test runner's end, however it ends (SIGKILL too), ends the guard's test as an
    // interruption does; one that ended just before the guard asked for that is taken the same
    // way.
    const pid_t runner = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    if (::getppid() != runner) {
        ::kill(::getpid(), SIGHUP);
    }

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        say("cannot make a pipe: " + std::string(std::strerror(errno)));
        return 1;
    }
    const pid_t test = startTest(command, output[1], signals);
    ::close(output[1]);
    if (test < 0) {
        say("cannot start " + name);
        return 1;
    }
    const int testEnd = processDescriptor(test);

    CaseTracker cases;
    const auto deadline = Clock::now() + limit;
    int status = 0;
    int exitStatus = -1;
    bool outputOpen = true;
    // Said once what the test left is ended: the output may have no reader left, or a slow one.
    std::string verdict;
    while (exitStatus < 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms) {
            verdict = name + " did not end within " + std::to_string(limit.count()) + " s " +
                      (cases.running().empty() ? "after its last test case ended"
                                               : "in the test case " + cases.running()) +
                      ": it is ended";
            exitStatus = 124;
            break;
        }
        pollfd watched[] = {{outputOpen ? output[0] : -1, POLLIN, 0},
                            {testEnd, POLLIN, 0},
                            {signalEvents, POLLIN, 0}};
        // Without a process descriptor (a kernel before 5.3) the test's end is looked for often.
        const auto wait = testEnd < 0 ? std::min(left, kTestEndPoll) : left;
        if (::poll(watched, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
            say("cannot wait: " + std::string(std::strerror(errno)));
            exitStatus = 1;
            break;
        }
        if (watched[0].revents != 0) {
            outputOpen = passOutput(output[0], cases);
        }
        if (watched[2].revents != 0) {
            signalfd_siginfo received{};
            (void)!::read(signalEvents, &received, sizeof received);
            verdict = name + " was interrupted by signal " + std::to_string(received.ssi_signo);
            exitStatus = 128 + static_cast<int>(received.ssi_signo);
            break;
        }
        const bool mayHaveEnded = watched[1].revents != 0 || testEnd < 0;
        if (mayHaveEnded && ::waitpid(test, &status, testEnd < 0 ? WNOHANG : 0) == test) {
            exitStatus = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            if (WIFSIGNALED(status)) {
                verdict = name + " was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                          strsignal(WTERMSIG(status)) + ")";
            }
        }
    }

    if (verdict.empty()) {
        letDescendantsSettle();
    }
    const auto left = endDescendants();
    if (!verdict.empty()) {
        say(verdict);
    }
    if (!left.empty()) {
        std::string list;
        for (const auto& process : left) {
            list += "\n  " + process.substr(0, 300);
        }
        say(name + " left these processes running; they are ended:" + list);
        // A test that passes but leaves something running has not cleaned up after itself.
        if (exitStatus == 0) {
            say(name + " fails: it passed but left processes running");
            exitStatus = 1;
        }
    }
    // Every writer of the output has ended, but a process may have handed its end on outside
    // the guard's reach: the rest is read for a bounded time.
    const auto lastOutput = Clock::now() + kLastOutputLimit;
    while (outputOpen && Clock::now() < lastOutput) {
        pollfd watched{output[0], POLLIN, 0};
        if (::poll(&watched, 1, 100) > 0) {
            outputOpen = passOutput(output[0], cases);
        }
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return exitStatus;
}

}  // namespace corvane::testing::guard
