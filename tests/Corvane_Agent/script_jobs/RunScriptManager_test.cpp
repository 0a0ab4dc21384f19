#include "Corvane_Agent/script_jobs/RunScriptManager.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>

#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "platform/dispatch/FileWatchSource.h"
#include "platform/process/Process.h"
#include "shared/HelperProtocol.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/script_jobs/TrackingHelper.h"
#include "tests/support/ProcessThreads.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HelperTestBed;
using testing::TrackingHelper;
using testing::waitUntil;

struct Ack {
    std::string rowId;
    std::string jobId;
    bool success = false;
    std::optional<std::string> message;
    std::optional<std::string> remotePolling;
};

// The acknowledgements the runs handed to the job engine.
class AckRecorder {
  public:
    ScriptJobServices::AckScheduler scheduler() {
        return [this](const std::string& rowId, const std::string& jobId, bool success,
                      const std::optional<std::string>& message,
                      const std::optional<std::string>& remotePolling) {
            std::lock_guard lock(mutex_);
            acks_.push_back(Ack{rowId, jobId, success, message, remotePolling});
            changed_.notify_all();
        };
    }
    std::optional<Ack> waitFor(const std::string& jobId) {
        std::unique_lock lock(mutex_);
        std::optional<Ack> found;
        changed_.wait_for(lock, 30s, [&] {
            for (const Ack& ack : acks_) {
                if (ack.jobId == jobId) {
                    found = ack;
                }
            }
            return found.has_value();
        });
        return found;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return acks_.size();
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Ack> acks_;  // guarded by mutex_
};

class RunScriptManagerTest : public ::testing::Test {
  protected:
    void TearDown() override {
        // A runner lives until its completion has acknowledged and started the file's removal.
        EXPECT_TRUE(waitUntil([&] {
            return std::all_of(runners_.begin(), runners_.end(),
                               [](const auto& runner) { return runner.expired(); });
        }));
        EXPECT_TRUE(waitUntil([&] { return helper_.idle(); }));
        log_->uninstall();
        const std::string helperLog = bed_.helperLog();
        for (const char* marker :
             {"ERROR: AddressSanitizer", "runtime error:", "ThreadSanitizer"}) {
            EXPECT_EQ(helperLog.find(marker), std::string::npos) << helperLog;
        }
    }

    ScriptJobServices services() {
        ScriptJobServices made;
        made.clock = &bed_.clock;
        made.helper = &helper_;
        made.scheduleJobAck = acks_.scheduler();
        made.isShellAvailable = [this] { return shellAvailable_.load(); };
        made.scriptTimeoutPreference = [this] { return scriptTimeoutPreference_; };
        made.deleteFileUsingRoot = [this](const std::string& path) {
            CustomFileManager::deleteFileUsingRoot(path, helper_);
        };
        RunScriptTagActions tags;
        tags.sendDeviceInfo = [] {};
        made.tags = std::make_shared<RunScriptTagProcessor>(std::move(tags));
        return made;
    }

    std::shared_ptr<RunScriptManager> runner(std::int64_t timeoutMinutes = 0) {
        auto made = RunScriptManager::create(services());
        made->setTimeout(timeoutMinutes);
        runners_.push_back(made);
        return made;
    }

    void run(const std::string& text, const std::string& jobId, std::int64_t timeoutMinutes = 0) {
        runner(timeoutMinutes)->runScript(text, kFolder, jobId, "row-" + jobId);
    }

    fs::path scriptFolder() const { return bed_.root.dataFolder() / "components/launchhd"; }
    fs::path scriptFile(const std::string& name) const {
        return scriptFolder() / ("Custom_Script_" + name + ".sh");
    }
    fs::path marker(const std::string& name) const { return bed_.root.path() / name; }
    // A shell command that leaves the marker file `name`.
    std::string touch(const std::string& name) const {
        return "touch '" + marker(name).string() + "'";
    }

    static constexpr const char* kFolder =
        "/Library/Application Support/CorvaneVornMac/components/launchhd/";

    HelperTestBed bed_;
    TrackingHelper helper_{bed_.remote};
    AckRecorder acks_;
    std::atomic<bool> shellAvailable_{true};
    std::optional<std::int64_t> scriptTimeoutPreference_;
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
    std::vector<std::weak_ptr<RunScriptManager>> runners_;
};

TEST(ScriptJobText, LinesSplitAtEveryBreakIntoTagAndScriptLines) {
    using Lines = std::vector<std::string>;
    struct Case {
        const char* text;
        Lines tags;
        Lines script;
    };
    const Case cases[] = {
        {"echo a\necho b", {}, {"echo a\necho b"}},
        {"echo a<br/>", {}, {"echo a", ""}},
        {"", {}, {""}},
        {"echo x !#corvane<br/>echo y<br/><br/>!#corvane USBMode Block",
         {"echo x !#corvane", "!#corvane USBMode Block"},
         {"echo y", ""}},
        {"!#corvane HMAC Stop<br/>!#corvane GetNextJob",
         {"!#corvane HMAC Stop", "!#corvane GetNextJob"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto split = RunScriptManager::splitJobText(c.text);
        EXPECT_EQ(split.tagLines, c.tags);
        EXPECT_EQ(split.scriptLines, c.script);
    }
}

TEST_F(RunScriptManagerTest, TagOnlyJobIsAcknowledgedAtOnceWithoutAScript) {
    run("!#corvane PollingMechanism LongPoll<br/>!#corvane unknown", "T1");
    ASSERT_EQ(acks_.count(), 1u);
    const auto ack = acks_.waitFor("T1");
    EXPECT_EQ(ack->rowId, "row-T1");
    EXPECT_TRUE(ack->success);
    EXPECT_EQ(ack->message, std::nullopt);
    EXPECT_EQ(ack->remotePolling, "remotepolling=LongPoll");

    runner()->runScript("!#corvane unknown", kFolder, std::string("T2"), std::nullopt);
    EXPECT_EQ(acks_.count(), 1u);
    EXPECT_FALSE(fs::exists(scriptFolder()));
}

TEST_F(RunScriptManagerTest, OutputIsAcknowledgedUnderTheHeaderItsStatusPicks) {
    struct Case {
        const char* jobId;
        std::string text;
        std::string message;
        std::optional<std::string> remotePolling;
    };
    const Case cases[] = {
        {"E1", "# SECRET-TOKEN-42<br/>echo word; exit 3", "=====Runscript Error===== word\n",
         std::nullopt},
        {"E2", "echo fine", "=====Runscript Output===== fine\n", std::nullopt},
        {"E3", "true", "=====Script Executed with No Output===== ", std::nullopt},
        {"E4", "!#corvane PollingMechanism APNs<br/>",
         "=====Script Executed with No Output===== ", "remotepolling=APNs"},
        // The file holds the lines joined by line feeds, with none after the last.
        {"E5", "cat \"$0\"<br/>echo two", "=====Runscript Output===== cat \"$0\"\necho twotwo\n",
         std::nullopt},
        {"E6", "fi", "=====Runscript Error===== SCRIPT_PATH: 1: Syntax error: \"fi\" unexpected\n",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobId);
        run(c.text, c.jobId);
        const auto ack = acks_.waitFor(c.jobId);
        ASSERT_TRUE(ack.has_value());
        EXPECT_TRUE(ack->success);
        EXPECT_EQ(ack->message, c.message);
        EXPECT_EQ(ack->remotePolling, c.remotePolling);
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(scriptFile(c.jobId)); }));
    }
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "completed \u2013 success: true, exitCode: 3, output: word\n"));
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "Deleted runScript file at: " + scriptFile("E1").string()));
    // The script's text reaches neither log, only its length and digest.
    EXPECT_FALSE(log_->contains("SECRET-TOKEN-42"));
    EXPECT_EQ(bed_.helperLog().find("SECRET-TOKEN-42"), std::string::npos);
    EXPECT_TRUE(log_->contains("Script content to execute:  35 bytes, SHA-256 "));
}

TEST_F(RunScriptManagerTest, PlantedFileIsReplacedAndUnplaceableScriptsNeverRun) {
    // A file another user planted, and a link, where the script goes.
    fs::create_directories(scriptFolder());
    std::ofstream(scriptFile("P1")) << touch("planted-ran");
    ::chmod(scriptFile("P1").c_str(), 0777);
    std::ofstream(marker("link-target")) << "untouched";
    fs::create_symlink(marker("link-target"), scriptFile("P2"));
    fs::create_directory(scriptFile("D1"));

    run("echo real", "P1");
    run("echo linked", "P2");
    EXPECT_EQ(acks_.waitFor("P1")->message, "=====Runscript Output===== real\n");
    EXPECT_EQ(acks_.waitFor("P2")->message, "=====Runscript Output===== linked\n");
    EXPECT_FALSE(fs::exists(marker("planted-ran")));
    EXPECT_EQ(testing::readFile(marker("link-target")), "untouched");

    struct Case {
        const char* jobId;
        const char* reason;
    };
    const Case refused[] = {
        {"../x", "Invalid file name \"../x\""},
        {"a/b", "Invalid file name \"a/b\""},
        {"D1", "Could not remove"},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.jobId);
        run(touch("refused-ran"), c.jobId);
        const auto ack = acks_.waitFor(c.jobId);
        ASSERT_TRUE(ack.has_value());
        EXPECT_FALSE(ack->success);
        EXPECT_EQ(ack->message->rfind(std::string("Error saving script to file: ") + c.reason, 0),
                  0u)
            << *ack->message;
        EXPECT_EQ(ack->remotePolling, std::nullopt);
    }
    EXPECT_TRUE(fs::is_directory(scriptFile("D1")));
    EXPECT_FALSE(fs::exists(marker("refused-ran")));
    EXPECT_FALSE(fs::exists(bed_.root.dataFolder() / "components/x"));
}

TEST_F(RunScriptManagerTest, NoHelperToBeHadFailsThePlacement) {
    fs::remove(bed_.source.helperProgram);
    run(touch("ran"), "N1");
    const auto ack = acks_.waitFor("N1");
    ASSERT_TRUE(ack.has_value());
    EXPECT_FALSE(ack->success);
    EXPECT_EQ(ack->message->rfind("Error saving script to file: Helper installation error. ", 0),
              0u)
        << *ack->message;
    EXPECT_FALSE(fs::exists(marker("ran")));
}

// Run only by the test below, in a process of its own: it gives up root before anything else
// and has the helper place a script, as the agent running as the user does.
TEST(RunScriptManagerChild, DISABLED_PlacesAScriptAfterDroppingRoot) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    // Root's group stays: through it the agent's user reaches the helper's socket.
    ASSERT_EQ(::setgroups(0, nullptr), 0);
    ASSERT_EQ(::setuid(nobody->pw_uid), 0);
    HelperRemote remote(Clock::system(), HelperInstallSource{});
    std::promise<Result<std::string>> placed;
    CustomFileManager::placeScriptUsingRoot(
        "Custom_Script_R1.sh", "echo from child",
        [&](Result<std::string> result) { placed.set_value(std::move(result)); }, remote);
    auto future = placed.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    const Result<std::string> result = future.get();
    ASSERT_TRUE(result.ok()) << result.error().description;
    // Neither the script nor its folder lets this user change what root runs.
    EXPECT_LT(::open(result.value().c_str(), O_WRONLY), 0);
    EXPECT_EQ(errno, EACCES);
    const std::string other = (fs::path(result.value()).parent_path() / "Custom_Script_R2.sh");
    EXPECT_LT(::open(other.c_str(), O_WRONLY | O_CREAT, 0700), 0);
    EXPECT_EQ(errno, EACCES);
}

TEST_F(RunScriptManagerTest, ScriptIsRootsInARootOnlyFolderAlsoForACallerThatDroppedRoot) {
    run("echo first", "R0");  // installs and starts the helper
    ASSERT_TRUE(acks_.waitFor("R0").has_value());
    fs::permissions(bed_.root.path(), fs::perms(0755));
    auto child = process::spawn(process::SpawnRequest{
        {testing::selfExecutable().string(), "--gtest_also_run_disabled_tests",
         "--gtest_filter=RunScriptManagerChild.DISABLED_PlacesAScriptAfterDroppingRoot"}});
    ASSERT_TRUE(child.ok());
    const process::Termination ended = child.value()->wait();
    EXPECT_EQ(ended, (process::Termination{0, false}));

    struct stat file {};
    ASSERT_EQ(::lstat(scriptFile("R1").c_str(), &file), 0);
    EXPECT_TRUE(S_ISREG(file.st_mode));
    EXPECT_EQ(file.st_uid, 0u);
    EXPECT_EQ(file.st_mode & 07777, 0700u);
    EXPECT_EQ(testing::readFile(scriptFile("R1")), "echo from child");
    struct stat folder {};
    ASSERT_EQ(::lstat(scriptFolder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, 0u);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
}

TEST_F(RunScriptManagerTest, TimeoutOfTheJobThePreferenceOrTheDefaultStopsTheScript) {
    struct Case {
        const char* jobId;
        std::int64_t jobMinutes;
        std::optional<std::int64_t> preference;
        std::chrono::seconds stopsAt;
        const char* sentence;
    };
    const Case cases[] = {
        {"T10", 10, 5, 600s, "Process terminated due to exceeding the 10-minute timeout."},
        {"T5", 0, 5, 300s, "Process terminated due to exceeding the 5-minute timeout."},
        {"T30", 0, std::nullopt, 1800s,
         "Process terminated due to exceeding the 30-minute timeout."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.jobId);
        scriptTimeoutPreference_ = c.preference;
        const std::string pidFile = marker(std::string(c.jobId) + ".pid").string();
        run("echo $$ > '" + pidFile + "'; exec sleep 3600", c.jobId, c.jobMinutes);
        ASSERT_TRUE(waitUntil([&] { return testing::readPid(pidFile) > 1; }));
        bed_.clock.advance(c.stopsAt - 1s);
        EXPECT_FALSE(log_->contains("Command timed out after"));
        bed_.clock.advance(1s);
        const auto ack = acks_.waitFor(c.jobId);
        ASSERT_TRUE(ack.has_value());
        EXPECT_TRUE(ack->success);
        EXPECT_EQ(ack->message, std::string("=====Runscript Warning===== \n") + c.sentence);
        const std::string seconds = std::to_string(c.stopsAt.count()) + ".0";
        EXPECT_TRUE(log_->has(LogLevel::ERROR, "Command timed out after " + seconds + " seconds"));
        EXPECT_TRUE(log_->contains("exitCode: -100,"));
        testing::killSleeper(pidFile);
        EXPECT_TRUE(waitUntil([&] { return !fs::exists(scriptFile(c.jobId)); }));
        log_->uninstall();
        log_ = testing::RecordingLogWriter::install();
    }
}

TEST_F(RunScriptManagerTest, TimedOutOutputThatRepeatsOneLineIsReportedAsOutput) {
    auto formatter = runner(10);
    std::string repeated;
    for (int line = 0; line < 100; ++line) {
        repeated += "still waiting for the volume\n";
    }
    const std::string different = "one\ntwo things\nthree more words\nfour\nfive\n";
    const std::string sentence = "Process terminated due to exceeding the 10-minute timeout.";
    EXPECT_EQ(formatter->formatScriptOutput(repeated, -100),
              "=====Runscript Output===== " + repeated + "\n" + sentence);
    EXPECT_EQ(formatter->formatScriptOutput(different, -100),
              "=====Runscript Warning===== " + different + "\n" + sentence);
    EXPECT_EQ(formatter->formatScriptOutput("", -100), "=====Runscript Warning===== \n" + sentence);

    // Only the start of endless output is examined and acknowledged, never half a character.
    const std::string endless =
        std::string(script_job_limits::kMaxKeptScriptOutputBytes - 1, 'x') + "\xC3\xA9" + repeated;
    EXPECT_EQ(formatter->formatScriptOutput(endless, 0),
              "=====Runscript Output===== " +
                  endless.substr(0, script_job_limits::kMaxKeptScriptOutputBytes - 1));
}

TEST_F(RunScriptManagerTest, ShellMissingFailsTheAcknowledgementAndNothingRuns) {
    shellAvailable_ = false;
    run(touch("ran"), "F1");
    auto ack = acks_.waitFor("F1");
    ASSERT_TRUE(ack.has_value());
    EXPECT_FALSE(ack->success);
    EXPECT_EQ(ack->message, "Invalid shell command: Invalid shell command");
    EXPECT_TRUE(waitUntil(
        [&] { return log_->has(LogLevel::WARN, "Invalid shell command: Invalid shell command"); }));
    EXPECT_FALSE(fs::exists(marker("ran")));
}

TEST_F(RunScriptManagerTest, HelperLostDuringTheRunFailsTheAcknowledgementWithoutPolling) {
    testing::RunningHelper helper(bed_.root.path());
    ASSERT_TRUE(helper.ready()) << helper.log();
    bed_.root.writeFile("Library/LaunchDaemons/" + testing::kHelperLabel + ".plist", "any job");
    const std::string pidFile = marker("F2.pid").string();
    run("!#corvane PollingMechanism LongPoll<br/>echo $$ > '" + pidFile + "'; exec sleep 30", "F2");
    ASSERT_TRUE(waitUntil([&] { return testing::readPid(pidFile) > 1; }));
    helper.kill();
    const auto ack = acks_.waitFor("F2");
    testing::killSleeper(pidFile);
    ASSERT_TRUE(ack.has_value());
    EXPECT_FALSE(ack->success);
    EXPECT_EQ(ack->message,
              "=====Runscript Error===== Helper connection error. The connection to " +
                  testing::kHelperLabel + " was invalidated");
    EXPECT_EQ(ack->remotePolling, std::nullopt);
}

TEST_F(RunScriptManagerTest, AppStoreRunIsNamedByTheClockAndAcknowledgesNothing) {
    bed_.clock.setNow(ManualClock::defaultStart() + 250ms);
    runner()->runScript("echo \"$0\" > '" + marker("name").string() + "'", kFolder, std::nullopt,
                        std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !testing::readFile(marker("name")).empty(); }));
    EXPECT_EQ(testing::readFile(marker("name")),
              scriptFile("appstore_script_1704067200.25").string() + "\n");
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(scriptFolder()); }));
    EXPECT_EQ(acks_.count(), 0u);
}

TEST_F(RunScriptManagerTest, TwoJobsAtOnceRunInFilesOfTheirOwn) {
    const auto waitFor = [&](const char* name) {
        return "while [ ! -e '" + marker(name).string() + "' ]; do sleep 0.01; done";
    };
    run(touch("one") + "; " + waitFor("two") + "; echo one", "C1");
    run(touch("two") + "; " + waitFor("one") + "; echo two", "C2");
    EXPECT_EQ(acks_.waitFor("C1")->message, "=====Runscript Output===== one\n");
    EXPECT_EQ(acks_.waitFor("C2")->message, "=====Runscript Output===== two\n");
    EXPECT_TRUE(waitUntil([&] { return fs::is_empty(scriptFolder()); }));
}

TEST_F(RunScriptManagerTest, FileAlreadyInTheFolderRunsAndIsAcknowledged) {
    fs::create_directories(scriptFolder());
    const fs::path file = scriptFolder() / "downloaded.sh";
    std::ofstream(file) << "echo downloaded";
    ::chmod(file.c_str(), 0755);
    RunScriptManager::starter(services())
        ->multilineRunScriptUsingAsyncCommand(file.string(), std::nullopt, "row-D", "D");
    const auto ack = acks_.waitFor("D");
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->rowId, "row-D");
    EXPECT_EQ(ack->message, "=====Runscript Output===== downloaded\n");
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(file); }));
}

TEST_F(RunScriptManagerTest, ManyJobsLeaveNoThreadBehind) {
    run("echo warm", "W0");
    ASSERT_TRUE(acks_.waitFor("W0").has_value());
    const std::size_t before = testing::threadCount();
    // In batches the helper's socket backlog holds; each job's output file is named by the clock.
    constexpr int kBatches = 4;
    constexpr int kBatchJobs = 50;
    for (int batch = 0; batch < kBatches; ++batch) {
        for (int job = batch * kBatchJobs; job < (batch + 1) * kBatchJobs; ++job) {
            bed_.clock.advance(1ms);
            run("echo " + std::to_string(job), "M" + std::to_string(job));
        }
        for (int job = batch * kBatchJobs; job < (batch + 1) * kBatchJobs; ++job) {
            const auto ack = acks_.waitFor("M" + std::to_string(job));
            ASSERT_TRUE(ack.has_value());
            EXPECT_EQ(ack->message, "=====Runscript Output===== " + std::to_string(job) + "\n");
        }
    }
    EXPECT_EQ(testing::threadsNamed(FileWatchSource::kReaderThreadName), 1u);
    // The queue workers the burst needed end once idle; nothing else the jobs started stays.
    EXPECT_TRUE(waitUntil([&] { return testing::threadCount() <= before; }))
        << testing::threadCount() << " threads, " << before << " before the jobs";
}

}  // namespace
}  // namespace corvane
