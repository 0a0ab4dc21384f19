#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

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

// When the test runner itself is killed, its guards stay; the run's check then asks them to end
// with SIGTERM, and each passes that on to what lies below it: a daemon that a test started with
// a cleaned environment, which the check cannot recognise itself, ends cleanly.
TEST(SuiteGuardTest, RunCheckEndsADaemonWithACleanedEnvironmentThroughItsGuard) {
    char folder[] = "/tmp/corvane-guard-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const fs::path started = fs::path(folder) / "started";
    const fs::path ended = fs::path(folder) / "ended-by-sigterm";
    const std::string mark = "CORVANE_TEST_RUN=guard-term-test-" + std::to_string(::getpid());
    const std::string daemon =
        "trap 'echo > \"$0\"; exit 0' TERM; echo > \"$1\"; while :; do sleep 0.1; done";
    const pid_t guard =
        startProgram({CORVANE_TEST_GUARD_PATH, "600", "Fixture", "--", "sh", "-c",
                      "setsid -f env -i sh -c \"$0\" \"$1\" \"$2\" >/dev/null 2>&1; exec sleep 600",
                      daemon, ended.string(), started.string()},
                     {mark});
    ASSERT_GT(guard, 0);
    for (int tries = 0; tries < 3000 && !fs::exists(started); ++tries) {
        ::usleep(10000);
    }
    ASSERT_TRUE(fs::exists(started));

    // Its own temporary folder: the check must not take other tests' roots for this run's.
    const auto found =
        runProgram({CORVANE_TEST_GUARD_PATH, "--leftovers", mark, std::to_string(::getpid())},
                   {std::string("TMPDIR=") + folder});
    EXPECT_EQ(found.status, 1) << found.output;
    EXPECT_TRUE(fs::exists(ended)) << found.output;
    int status = 0;
    EXPECT_EQ(::waitpid(guard, &status, 0), guard);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace corvane::testing
