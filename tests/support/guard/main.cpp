// The test runner's guard around every test process:
//   corvane_test_guard LIMIT_SECONDS NAME -- PROGRAM [ARGUMENTS...]
//     runs one test process under a time limit and ends everything it left running;
//   corvane_test_guard --leftovers NAME=VALUE RUN_STARTER_PID
//     after a whole run: lists and ends what the run left running, and fails if it found any.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/guard/GuardLimits.h"
#include "tests/support/guard/Leftovers.h"
#include "tests/support/guard/ProcessTable.h"
#include "tests/support/guard/SuiteRun.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: corvane_test_guard LIMIT_SECONDS NAME -- PROGRAM [ARGUMENTS...]\n"
                 "       corvane_test_guard --leftovers NAME=VALUE RUN_STARTER_PID\n");
    return 2;
}

// Those of `pids` that still run (a zombie has ended; its parent has only not reaped it yet).
std::vector<pid_t> stillRunning(const std::vector<pid_t>& pids) {
    using namespace corvane::testing::guard;
    const auto table = listProcesses();
    std::vector<pid_t> running;
    for (const pid_t pid : pids) {
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [&](const ProcessEntry& e) { return e.pid == pid; });
        if (entry != table.end() && !entry->ended) {
            running.push_back(pid);
        }
    }
    return running;
}

int reportLeftovers(const std::string& mark, pid_t runStarter) {
    using namespace corvane::testing::guard;
    const auto left = leftoversOf(mark, runStarter);
    // SIGTERM first: a guard among them passes the end on to what lies below it, a daemon that a
    // test started with a cleaned environment among them.
    for (const pid_t pid : left) {
        std::printf("The test run left this process running; it is ended: %d %s\n", pid,
                    commandLineOf(pid).substr(0, 300).c_str());
        ::kill(pid, SIGTERM);
    }
    const auto graceEnd = std::chrono::steady_clock::now() + kRunEndingGrace;
    auto running = stillRunning(left);
    while (!running.empty() && std::chrono::steady_clock::now() < graceEnd) {
        std::this_thread::sleep_for(kEndingPoll);
        running = stillRunning(running);
    }
    for (const pid_t pid : running) {
        ::kill(pid, SIGKILL);
    }
    return left.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 3 && arguments[0] == "--leftovers") {
        return reportLeftovers(arguments[1], static_cast<pid_t>(std::atol(arguments[2].c_str())));
    }
    if (arguments.size() < 4 || arguments[2] != "--") {
        return usage();
    }
    const long limit = std::atol(arguments[0].c_str());
    if (limit <= 0) {
        return usage();
    }
    return corvane::testing::guard::runGuarded(
        std::chrono::seconds(limit), arguments[1],
        std::vector<std::string>(arguments.begin() + 3, arguments.end()));
}
