#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/FileReads.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/guard/GuardLimits.h"

extern char** environ;

// The guard that the test runner puts around every test process, run as ctest runs it: what it
// reports, the status it ends with, and that nothing the guarded test started outlives it.
namespace corvane::testing {
namespace {

namespace fs = std::filesystem;

// Whether a process carries `entry` in its environment.
bool anyProcessCarries(const std::string& entry) {
    std::error_code error;
    for (const auto& folder : fs::directory_iterator("/proc", error)) {
        std::ifstream in(folder.path() / "environ", std::ios::binary);
        for (std::string text; std::getline(in, text, '\0');) {
            if (text == entry) {
                return true;
            }
        }
    }
    return false;
}

// Starts `arguments` with `mark` in its environment and its output a pipe that nobody reads any
// more, as a killed test runner leaves its guards.
pid_t startWithoutReader(std::vector<std::string> arguments, const std::string& mark) {
    arguments.insert(arguments.begin(), {"env", mark});
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[0]);
    ::close(output[1]);
    return started == 0 ? pid : -1;
}

// A daemon as a test may leave one: in a session of its own with a cleaned environment, so that
// only its guard can find it. Its program lies in `folder`; it writes its process ID to "started"
// there, and "ended-by-sigterm" when SIGTERM ends it. Returns the shell line that starts it.
std::string daemonLeftBehind(const fs::path& folder) {
    std::ofstream(folder / "daemon.sh")
        << "trap 'echo > \"$1/ended-by-sigterm\"; exit 0' TERM\n"
           "echo $$ > \"$1/started.new\"; mv \"$1/started.new\" \"$1/started\"\n"
           "while :; do sleep 0.1; done\n";
    return "setsid -f env -i sh " + (folder / "daemon.sh").string() + " " + folder.string() +
           " >/dev/null 2>&1";
}

// Waits for `path` to appear, at most `limit`.
bool appears(const fs::path& path, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        ::usleep(10000);
    }
    return true;
}

// Waits for the process to end, at most `limit`; true when it ended.
bool ends(pid_t pid, std::chrono::milliseconds limit) {
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0) {
        return errno == ESRCH;
    }
    pollfd watched{descriptor, POLLIN, 0};
    const bool ended = ::poll(&watched, 1, static_cast<int>(limit.count())) == 1;
    ::close(descriptor);
    return ended;
}

struct Guarded {
    const char* what;
    const char* limit;
    std::string script;  // run by sh; every process it starts carries the row's mark
    int status;
    std::vector<std::string> reported;
};

TEST(SuiteGuardTest, ReportsHowTheTestEndedAndLeavesNothingOfItRunning) {
    const std::string started = "echo '[ RUN      ] Fixture.Case';";
    const std::string ended = "echo '[       OK ] Fixture.Case (0 ms)';";
    const std::vector<Guarded> rows = {
        {"passes", "60", started + ended, 0, {"[       OK ] Fixture.Case"}},
        {"fails", "60", started + "exit 3", 3, {"[ RUN      ] Fixture.Case"}},
        {"crashes", "60", "kill -SEGV $$", 128 + 11, {"Fixture was ended by signal 11"}},
        {"hangs in a case",
         "1",
         started + "exec sleep 600",
         124,
         {"Fixture did not end within 1 s in the test case Fixture.Case: it is ended"}},
        {"hangs after its cases",
         "1",
         started + ended + "exec sleep 600",
         124,
         {"Fixture did not end within 1 s after its last test case ended"}},
        {"passes and leaves a process that soon ends by itself",
         "60",
         started + ended + "setsid -f sleep 0.5 >/dev/null",
         0,
         {"[       OK ] Fixture.Case"}},
        {"passes but leaves a daemon",
         "60",
         started + ended + "setsid -f sleep 600 >/dev/null",
         1,
         {"Fixture left these processes running; they are ended:\n  ",
          "Fixture fails: it passed but left processes running"}},
        {"leaves a daemon in a session of its own",
         "60",
         started + "setsid -f sleep 600 >/dev/null; exit 1",
         1,
         {"Fixture left these processes running; they are ended:\n  ", " sleep 600"}},
        {"hangs while its daemon runs",
         "1",
         started + "setsid -f sleep 600; exec sleep 600",
         124,
         {"in the test case Fixture.Case", "Fixture left these processes running"}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string mark =
            "CORVANE_GUARD_TEST_MARK=" + std::to_string(::getpid()) + "-" + std::to_string(i);
        const auto run = runProgram(
            {CORVANE_TEST_GUARD_PATH, row.limit, "Fixture", "--", "sh", "-c", row.script}, {mark});
        EXPECT_EQ(run.status, row.status) << run.output;
        for (const auto& text : row.reported) {
            EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
        }
        EXPECT_FALSE(anyProcessCarries(mark)) << run.output;
    }
}

TEST(SuiteGuardTest, FindsWhatAWholeRunLeftAndFailsForIt) {
    char folder[] = "/tmp/corvane-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string tmp = std::string("TMPDIR=") + folder;
    const std::string mark = "CORVANE_TEST_RUN=guard-test-" + std::to_string(::getpid());
    const std::string self = std::to_string(::getpid());

    EXPECT_EQ(runProgram({CORVANE_TEST_GUARD_PATH, "--leftovers", mark, self}, {tmp}).status, 0);

    // One still carries the run's mark; one started with a cleaned environment names a file of a
    // test root folder in its arguments.
    const fs::path root = fs::path(folder) / "corvane-test-abc123";
    fs::create_directories(root);
    std::ofstream(root / "helper.log") << "";
    ASSERT_EQ(runProgram({"sh", "-c", "setsid -f sleep 600 >/dev/null 2>&1"}, {mark}).status, 0);
    ASSERT_EQ(runProgram({"sh", "-c", "setsid -f env -i tail -f \"$0\" >/dev/null 2>&1",
                          (root / "helper.log").string()})
                  .status,
              0);
    const auto found = runProgram({CORVANE_TEST_GUARD_PATH, "--leftovers", mark, self}, {tmp});
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_EQ(std::count(found.output.begin(), found.output.end(), '\n'), 2) << found.output;
    EXPECT_NE(found.output.find("left this process running; it is ended"), std::string::npos)
        << found.output;
    EXPECT_EQ(runProgram({CORVANE_TEST_GUARD_PATH, "--leftovers", mark, self}, {tmp}).status, 0);
    fs::remove_all(folder);
}

// A guard whose test runner has gone stays (its runner is not its parent here); the run's check
// then asks it to end with SIGTERM, and it passes that on to what lies below it: a daemon that a
// test started with a cleaned environment, which the check cannot recognise itself, ends cleanly,
// though nobody reads the guard's output any more.
TEST(SuiteGuardTest, RunCheckEndsADaemonWithACleanedEnvironmentThroughItsGuard) {
    char folder[] = "/tmp/corvane-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path started = fs::path(folder) / "started";
    const fs::path ended = fs::path(folder) / "ended-by-sigterm";
    const std::string mark = "CORVANE_TEST_RUN=guard-term-test-" + std::to_string(::getpid());
    const pid_t guard = startWithoutReader(
        {CORVANE_TEST_GUARD_PATH, "600", "Fixture", "--", "sh", "-c",
         daemonLeftBehind(folder) + "; echo '[ RUN      ] Fixture.Case'; exec sleep 600"},
        mark);
    ASSERT_GT(guard, 0);
    ASSERT_TRUE(appears(started, std::chrono::seconds(30)));

    // Its own temporary folder: the check must not take other tests' roots for this run's.
    const auto found =
        runProgram({CORVANE_TEST_GUARD_PATH, "--leftovers", mark, std::to_string(::getpid())},
                   {std::string("TMPDIR=") + folder});
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_TRUE(fs::exists(ended)) << found.output;
    int status = 0;
    EXPECT_EQ(::waitpid(guard, &status, 0), guard);
    EXPECT_TRUE(WIFEXITED(status)) << "the guard was ended by signal " << WTERMSIG(status);
    fs::remove_all(folder);
}

// A test runner killed outright tells its guards nothing, and nobody reads their output any more:
// each guard still ends what its test left, the daemon by SIGTERM within the guard's grace.
TEST(SuiteGuardTest, KilledTestRunnerStillHasItsGuardsEndWhatTheyGuard) {
    char folder[] = "/tmp/corvane-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path started = fs::path(folder) / "started";
    const fs::path ended = fs::path(folder) / "ended-by-sigterm";
    const std::string mark = "CORVANE_GUARD_TEST_MARK=ctest-" + std::to_string(::getpid());
    std::ofstream(fs::path(folder) / "CTestTestfile.cmake")
        << "add_test([==[Fixture]==] [==[" << CORVANE_TEST_GUARD_PATH
        << "]==] 600 Fixture -- sh -c [==[" << daemonLeftBehind(folder)
        << "; while :; do echo '[ RUN      ] Fixture.Case'; sleep 0.1; done]==])\n";
    const pid_t ctest = startProgram({"ctest", "--test-dir", folder}, {mark});
    ASSERT_GT(ctest, 0);
    ASSERT_TRUE(appears(started, std::chrono::seconds(30)));
    const pid_t daemon = std::stoi(readFile(started));

    ASSERT_EQ(::kill(ctest, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(ctest, &status, 0), ctest);
    // The bound only stops a broken guard from hanging the test; the proof is how the daemon ended.
    EXPECT_TRUE(ends(daemon, guard::kEndingLimit));
    EXPECT_TRUE(fs::exists(ended)) << "the daemon was not asked to end with SIGTERM";
    const auto deadline = std::chrono::steady_clock::now() + guard::kEndingLimit;
    while (anyProcessCarries(mark) && std::chrono::steady_clock::now() < deadline) {
        ::usleep(10000);
    }
    EXPECT_FALSE(anyProcessCarries(mark)) << "the guard or its test outlived the runner";
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::testing
