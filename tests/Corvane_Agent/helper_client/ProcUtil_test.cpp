#include "Corvane_Agent/helper_client/ProcUtil.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <future>

#include "platform/process/Process.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(ProcUtilShell, CommandOutputIsReturnedAsText) {
    struct Case {
        const char* command;
        std::string expected;
    };
    for (const Case& c :
         {Case{"echo a; echo b >&2", "a\nb\n"}, Case{"echo only >&2", "only\n"}, Case{"true", ""},
          Case{"printf 'ok\\377'", ""}, Case{"printf 'caf\\303\\251'", "caf\xc3\xa9"}}) {
        EXPECT_EQ(ProcUtil::runShellCommand(c.command), c.expected) << c.command;
    }
}

TEST(ProcUtilShell, CommandStillRunningAtItsTimeoutIsEndedWithWhatItPrinted) {
    testing::TempRoot root;
    const fs::path marker = root.path() / "printed";
    ManualClock clock;
    process::SystemProcessRunner runner(clock);
    auto output = std::async(std::launch::async, [&] {
        return ProcUtil::runShellCommand(
            "echo started; touch '" + marker.string() + "'; sleep 30; echo never", runner, 5s);
    });
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(marker) && clock.pendingCount() > 0; }));
    clock.advance(5s);
    EXPECT_EQ(output.get(), "started\n");
}

class ProcUtilKill : public ::testing::Test {
  protected:
    void TearDown() override { recorder_->uninstall(); }

    testing::HelperTestBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(ProcUtilKill, ProcessIsEndedThroughTheHelper) {
    auto sleeper = process::spawn(process::SpawnRequest{{"/bin/sleep", "30"}});
    ASSERT_TRUE(sleeper.ok());
    ProcUtil::killProcess(std::to_string(sleeper.value()->pid()), bed_.remote);

    const process::Termination ended = sleeper.value()->wait();
    EXPECT_EQ(ended, (process::Termination{SIGTERM, true}));
    EXPECT_TRUE(testing::pumpMainUntil(
        [&] { return recorder_->has(LogLevel::INFO, "Output killProcess: success()"); }, 30s));
}

TEST_F(ProcUtilKill, ProcessIdentifiersOtherThanADecimalAboveOneAreRefused) {
    testing::CountingProxySource helper;
    for (const char* pid : {"0", "1", "-1", "12a", "", " 12", "+12", "99999999999"}) {
        ProcUtil::killProcess(pid, helper);
        EXPECT_TRUE(recorder_->has(
            LogLevel::WARN,
            std::string("killProcess refused, not a process identifier above 1: ") + pid))
            << pid;
    }
    EXPECT_EQ(helper.calls, 0);
}

TEST_F(ProcUtilKill, UnreachableHelperIsLoggedAndTheCallReturns) {
    bed_.root.writeFile("Library/PrivilegedHelperTools/" + testing::kHelperLabel, "installed");
    bed_.root.writeFile("Library/LaunchDaemons/" + testing::kHelperLabel + ".plist", "installed");
    ProcUtil::killProcess("4242", bed_.remote);
    bool logged = false;
    for (const auto& entry : recorder_->entries()) {
        logged =
            logged || (entry.level == LogLevel::INFO &&
                       entry.message.rfind("Error killProcess: Helper connection error. ", 0) == 0);
    }
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace corvane
