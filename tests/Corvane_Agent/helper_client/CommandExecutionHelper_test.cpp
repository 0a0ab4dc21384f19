#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "platform/process/Process.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperTestBed;
using testing::waitUntil;

struct RunOutcome {
    std::string output;
    bool ran = false;
    std::int64_t status = 0;
};

// What one runner reported: its completions and its output lines.
class RunRecorder {
  public:
    void attach(CommandExecutionHelper& runner) {
        runner.completion = [state = state_, caller = std::this_thread::get_id()](
                                const std::string& output, bool ran, std::int64_t status) {
            std::lock_guard lock(state->mutex);
            state->outcomes.push_back(RunOutcome{output, ran, status});
            state->onCallerThread = std::this_thread::get_id() == caller;
            state->onMainThread = isMainThread();
            state->changed.notify_all();
        };
        runner.onOutput = [state = state_](const std::string& line) {
            std::lock_guard lock(state->mutex);
            state->lines.push_back(line);
            state->changed.notify_all();
        };
    }
    std::optional<RunOutcome> wait(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, limit, [&] { return !state_->outcomes.empty(); });
        return state_->outcomes.empty() ? std::nullopt : std::optional(state_->outcomes.front());
    }
    bool waitForLine(const std::string& line) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, 30s, [&] {
            return std::find(state_->lines.begin(), state_->lines.end(), line) !=
                   state_->lines.end();
        });
    }
    std::size_t completions() const {
        std::lock_guard lock(state_->mutex);
        return state_->outcomes.size();
    }
    bool onCallerThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->onCallerThread;
    }
    bool onMainThread() const {
        std::lock_guard lock(state_->mutex);
        return state_->onMainThread;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable changed;
        std::vector<RunOutcome> outcomes;  // guarded by mutex
        std::vector<std::string> lines;    // guarded by mutex
        bool onCallerThread = false;       // guarded by mutex
        bool onMainThread = false;         // guarded by mutex
    };
    const std::shared_ptr<State> state_ = std::make_shared<State>();
};

bool processGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

class CommandExecutionHelperTest : public ::testing::Test {
  protected:
    CommandExecutionHelperTest() { fs::create_directories(bed_.root.dataFolder()); }
    void TearDown() override {
        recorder_->uninstall();
        const std::string log = bed_.helperLog();
        for (const char* marker :
             {"ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"}) {
            EXPECT_EQ(log.find(marker), std::string::npos) << log;
        }
    }

    // A runner on the bed's clock and helper, reporting to `record`.
    std::shared_ptr<CommandExecutionHelper> runner(RunRecorder& record, double timeout = 30) {
        auto made = CommandExecutionHelper::create(bed_.clock, bed_.remote);
        made->timeout = timeout;
        record.attach(*made);
        return made;
    }

    // Drops the test's reference and waits until the runner is gone: its helper call has
    // replied and nothing of the run uses the bed any more.
    static bool released(std::shared_ptr<CommandExecutionHelper>& runner) {
        std::weak_ptr<CommandExecutionHelper> watched = runner;
        runner.reset();
        return waitUntil([&] { return watched.expired(); });
    }

    std::string script(const std::string& name, const std::string& content) {
        bed_.root.writeFile(name, content);
        return (bed_.root.path() / name).string();
    }

    fs::path temporaryFolder() const { return CustomFileManager::temporaryDirectory().value(); }

    bool temporaryFolderEmpty() const { return fs::is_empty(temporaryFolder()); }

    HelperTestBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(CommandExecutionHelperTest, ScriptOutputIsCollectedLineByLineUpToItsExitStatus) {
    struct Case {
        const char* content;
        const char* output;
        std::int64_t status;
    };
    for (const Case& c :
         {Case{"printf 'one\\n\\ntwo\\n'; echo; echo three; exit 3", "one\ntwo\nthree\n", 3},
          Case{"printf result", "result\n", 0}}) {
        SCOPED_TRACE(c.content);
        RunRecorder record;
        auto run = runner(record);
        run->run({"sh", script("script.sh", c.content)});
        const auto outcome = record.wait();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->output, c.output);
        EXPECT_TRUE(outcome->ran);
        EXPECT_EQ(outcome->status, c.status);
        EXPECT_FALSE(record.onMainThread());
        EXPECT_TRUE(temporaryFolderEmpty());
        ASSERT_TRUE(released(run));
        EXPECT_EQ(record.completions(), 1u);
    }
    struct stat status {};
    ASSERT_EQ(::stat(temporaryFolder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Initializing CommandLineTool"));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Deinitializing CommandLineTool"));
    // Nothing is ended after a normal exit.
    EXPECT_EQ(bed_.helperLog().find("\"kill\""), std::string::npos);
}

TEST_F(CommandExecutionHelperTest, LineWrittenInTwoPartsArrivesWhole) {
    const fs::path go = bed_.root.path() / "go";
    RunRecorder record;
    auto run = runner(record);
    run->run({"sh", script("script.sh", "printf 'first\\nhal'; while [ ! -e '" + go.string() +
                                            "' ]; do sleep 0.01; done; printf 'f\\n'")});
    ASSERT_TRUE(record.waitForLine("first"));
    // "hal" came in the same piece as "first": it has been read, without its line feed.
    std::ofstream(go).flush();
    const auto outcome = record.wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->output, "first\nhalf\n");
    EXPECT_EQ(outcome->status, 0);
    ASSERT_TRUE(released(run));
}

TEST_F(CommandExecutionHelperTest, TimeoutEndsTheRunAndTheCommandOnTheManualClock) {
    const fs::path pidFile = bed_.root.path() / "child.pid";
    RunRecorder record;
    auto run = runner(record, 2);
    run->run({"sh", "-c", "echo $$ > '" + pidFile.string() + "'; echo started; exec sleep 60"});
    ASSERT_TRUE(record.waitForLine("started"));
    const pid_t child = testing::readPid(pidFile);
    ASSERT_GT(child, 1);

    bed_.clock.advance(2s);
    const auto outcome = record.wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->output, "started\n");
    EXPECT_TRUE(outcome->ran);
    EXPECT_EQ(outcome->status, CommandExecutionHelper::kTimedOutStatus);
    EXPECT_TRUE(recorder_->has(LogLevel::ERROR, "Command timed out after 2.0 seconds"));
    EXPECT_TRUE(temporaryFolderEmpty());
    EXPECT_TRUE(waitUntil([&] { return processGone(child); }));
    EXPECT_TRUE(bed_.waitForHelperLog("[\"kill\", \"" + std::to_string(child) + "\"]"));
    ASSERT_TRUE(released(run));
    EXPECT_EQ(record.completions(), 1u);
}

TEST_F(CommandExecutionHelperTest, OnlyTheHelpersFirstLineNamesTheProcessToEnd) {
    auto bystander = process::spawn(process::SpawnRequest{{"/bin/sleep", "60"}});
    ASSERT_TRUE(bystander.ok());
    const pid_t other = bystander.value()->pid();
    const fs::path pidFile = bed_.root.path() / "child.pid";
    const std::string spoof = "MDMCommandLineHelperProcessId:" + std::to_string(other);
    RunRecorder record;
    auto run = runner(record, 5);
    run->run(
        {"sh", "-c", "echo $$ > '" + pidFile.string() + "'; echo " + spoof + "; exec sleep 60"});
    ASSERT_TRUE(record.waitForLine(spoof));
    const pid_t own = testing::readPid(pidFile);

    bed_.clock.advance(5s);
    const auto outcome = record.wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->status, CommandExecutionHelper::kTimedOutStatus);
    EXPECT_TRUE(waitUntil([&] { return processGone(own); }));
    EXPECT_FALSE(bystander.value()->tryWait().has_value());
    bystander.value()->sendSignal(SIGKILL);
    bystander.value()->wait();
    EXPECT_EQ(bed_.helperLog().find("[\"kill\", \"" + std::to_string(other) + "\"]"),
              std::string::npos);
    ASSERT_TRUE(released(run));
}

TEST_F(CommandExecutionHelperTest, NoHelperCompletesBeforeRunReturns) {
    fs::remove(bed_.source.helperProgram);
    RunRecorder record;
    auto run = runner(record);
    run->run({"true"});
    ASSERT_EQ(record.completions(), 1u);
    const auto outcome = record.wait(0ms);
    EXPECT_EQ(outcome->output.rfind("Launch error: Helper installation error. ", 0), 0u)
        << outcome->output;
    EXPECT_FALSE(outcome->ran);
    EXPECT_EQ(outcome->status, CommandExecutionHelper::kLaunchErrorStatus);
    EXPECT_TRUE(record.onCallerThread());
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST_F(CommandExecutionHelperTest, HelperKilledDuringTheRunCompletesAtOnceWithStatus2) {
    testing::RunningHelper helper(bed_.root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    bed_.root.writeFile("Library/LaunchDaemons/" + testing::kHelperLabel + ".plist", "any job");
    const fs::path pidFile = bed_.root.path() / "child.pid";
    RunRecorder record;
    auto run = runner(record);
    run->run({"sh", "-c", "echo $$ > '" + pidFile.string() + "'; echo started; exec sleep 30"});
    ASSERT_TRUE(record.waitForLine("started"));

    helper.kill();
    const auto outcome = record.wait();
    testing::killSleeper(pidFile);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->output, "Helper connection error. The connection to " +
                                   testing::kHelperLabel + " was invalidated");
    EXPECT_FALSE(outcome->ran);
    EXPECT_EQ(outcome->status, CommandExecutionHelper::kToolErrorStatus);
    EXPECT_TRUE(temporaryFolderEmpty());
    ASSERT_TRUE(released(run));
}

TEST_F(CommandExecutionHelperTest, RunsStartedInTheSameMillisecondUseFilesOfTheirOwn) {
    ASSERT_TRUE(CustomFileManager::temporaryDirectory().ok());
    const fs::path planted = temporaryFolder() / "clt_2024-01-01 00:00:00.000.txt";
    std::ofstream(planted) << "planted";
    RunRecorder first;
    RunRecorder second;
    auto one = runner(first);
    auto two = runner(second);
    one->run({"true"});
    two->run({"true"});
    ASSERT_TRUE(first.wait().has_value());
    ASSERT_TRUE(second.wait().has_value());
    ASSERT_TRUE(released(one));
    ASSERT_TRUE(released(two));

    const std::string folder = Url::fileURL(temporaryFolder()).absoluteString();
    for (const char* suffix : {"-2", "-3"}) {
        EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Logging command output to " + folder +
                                                       "/clt_2024-01-01%2000:00:00.000" + suffix +
                                                       ".txt"))
            << suffix;
    }
    EXPECT_EQ(testing::readFile(planted), "planted");
}

// A helper whose asynchronous call appends `content` to the output file and replies at once,
// as when the runner missed the file's last events.
class FileWritingHelper : public HelperProxySource, public HelperProtocol {
  public:
    explicit FileWritingHelper(std::string content) : content_(std::move(content)) {}
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        return std::shared_ptr<HelperProtocol>(std::shared_ptr<HelperProtocol>{}, this);
    }
    void executeScriptAt(std::vector<std::string>, std::function<void(HelperScriptReply)>,
                         HelperCallOptions) override {}
    void executeAsyncCommandAt(std::vector<std::string>, const Url& outputFilePath,
                               std::function<void(HelperAsyncReply)> then,
                               HelperCallOptions) override {
        std::ofstream(outputFilePath.filePath(), std::ios::app) << content_;
        then(HelperAsyncReply{4242, std::nullopt, 5});
    }

  private:
    const std::string content_;
};

TEST_F(CommandExecutionHelperTest, ReplyEndsARunWhoseExitLineWasNotReadWithItsStatus) {
    FileWritingHelper helper("MDMCommandLineHelperProcessId:4242\nlast words");
    ManualClock clock;
    RunRecorder record;
    auto run = CommandExecutionHelper::create(clock, helper);
    record.attach(*run);
    run->run({"anything"});
    const auto outcome = record.wait();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->output, "last words\n");
    EXPECT_TRUE(outcome->ran);
    EXPECT_EQ(outcome->status, 5);
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Process launched, PID 4242"));
    ASSERT_TRUE(released(run));
}

// A helper that writes a whole run into the output file while another thread strikes the run's
// time-out, and replies at once: three events reach the runner at about the same moment.
class CoincidingHelper : public HelperProxySource, public HelperProtocol {
  public:
    CoincidingHelper(ManualClock& clock, bool strikeFirst)
        : clock_(clock), strikeFirst_(strikeFirst) {}
    Result<std::shared_ptr<HelperProtocol>> getRemote() override {
        return std::shared_ptr<HelperProtocol>(std::shared_ptr<HelperProtocol>{}, this);
    }
    // The kill at a time-out lands here and goes no further.
    void executeScriptAt(std::vector<std::string>, std::function<void(HelperScriptReply)>,
                         HelperCallOptions) override {}
    void executeAsyncCommandAt(std::vector<std::string>, const Url& outputFilePath,
                               std::function<void(HelperAsyncReply)> then,
                               HelperCallOptions) override {
        // Whichever starts first mostly wins; each order is taken in turn.
        std::atomic<bool> first{false};
        std::thread timeout([&] {
            if (!strikeFirst_) {
                while (!first.load()) {
                    std::this_thread::yield();
                }
            }
            first = true;
            clock_.advance(1s);
        });
        while (strikeFirst_ && !first.load()) {
            std::this_thread::yield();
        }
        std::ofstream(outputFilePath.filePath(), std::ios::app)
            << "MDMCommandLineHelperProcessId:4242\ndone\nProcess terminated with exit code: 0\n";
        first = true;
        timeout.join();
        then(HelperAsyncReply{4242, std::nullopt, 0});
    }

  private:
    ManualClock& clock_;
    const bool strikeFirst_;
};

TEST_F(CommandExecutionHelperTest, EachRunCompletesOnceWhenItsTimeoutCoincidesWithItsEnd) {
    for (int round = 0; round < 40; ++round) {
        ManualClock clock;
        CoincidingHelper helper(clock, round % 2 == 0);
        RunRecorder record;
        auto run = CommandExecutionHelper::create(clock, helper);
        run->timeout = 1;
        record.attach(*run);
        run->run({"echo", "done"});
        ASSERT_TRUE(record.wait().has_value());
        ASSERT_TRUE(released(run));
        ASSERT_EQ(record.completions(), 1u) << round;
        const auto outcome = record.wait();
        EXPECT_TRUE(outcome->status == 0 || outcome->status == -100) << outcome->status;
        EXPECT_TRUE(outcome->output == "done\n" || outcome->output.empty()) << outcome->output;
    }
    EXPECT_TRUE(temporaryFolderEmpty());
}

TEST(CommandExecutionHelperText, ExitCodesAndSecondsAreReadAndWrittenAsTheHelperAndLogHaveThem) {
    const std::pair<const char*, std::int64_t> exitLines[] = {
        {"Process terminated with exit code: 3", 3},
        {"resultProcess terminated with exit code: 0", 0},
        {"Process terminated with exit code: 15 later", 15},
        {"Process terminated with exit code:", 0},
        {"Process terminated with exit code: x", 0},
        {"Process terminated with exit code: 99999999999999999999999", 0},
    };
    for (const auto& [line, status] : exitLines) {
        EXPECT_EQ(CommandExecutionHelper::parseExitCode(line), status) << line;
    }
    const std::pair<double, const char*> seconds[] = {
        {2, "2.0"}, {1800, "1800.0"}, {2.5, "2.5"}, {0.1, "0.1"}};
    for (const auto& [value, text] : seconds) {
        EXPECT_EQ(CommandExecutionHelper::formatSeconds(value), text);
    }
}

}  // namespace
}  // namespace corvane
