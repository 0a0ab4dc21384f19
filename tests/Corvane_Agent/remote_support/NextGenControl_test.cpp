#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/PinnedProcess.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"
#include "platform/workspace/Workspace.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"
#include "tests/support/FakeScreenModes.h"
#include "tests/support/RecordingSystemLogSink.h"
#include "tests/support/StubTools.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;
constexpr const char* kRunnerId = "com.brimlow.Corvane-Vorn.RemoteSupport";

// Beyond any pid_max: a launch's identifier that pins no process of the machine, so that nothing
// done to the launched runner reaches one.
constexpr pid_t kNoSuchProcess = 0x7ffffff0;

// Running applications as the test sets them; launches are recorded and make the application
// run.
class ScriptedWorkspace : public workspace::Workspace {
  public:
    std::vector<workspace::RunningApplication> runningApplications() override { return running; }
    Result<pid_t> openApplication(const fs::path& bundle) override {
        opened.push_back(bundle);
        running.push_back({kNoSuchProcess, kRunnerId, "Corvane Remote Support", bundle});
        return kNoSuchProcess;
    }
    bool terminate(const workspace::RunningApplication&) override { return false; }

    std::vector<workspace::RunningApplication> running;
    std::vector<fs::path> opened;
};

// A `sleep` of the test's own, ended and reaped when the test ends.
class Sleeper {
  public:
    Sleeper() {
        process::SpawnRequest request;
        request.arguments = {"/bin/sleep", "600"};
        child_ = std::move(process::spawn(request)).value();
    }
    ~Sleeper() {
        child_->sendSignal(SIGKILL);
        child_->wait();
    }
    pid_t pid() const { return child_->pid(); }
    // Ended by a signal, once it is reaped.
    bool killed() { return child_->wait().bySignal; }

  private:
    std::unique_ptr<process::ChildProcess> child_;
};

class NextGenControlTest : public RemoteServiceTest {
  protected:
    NextGenControlTest() { previousSink_ = systemlog::installSink(syslog_); }
    ~NextGenControlTest() override { systemlog::installSink(previousSink_); }

    std::shared_ptr<NextGenUtility> makeUtility(
        std::string consoleUser = "root", std::shared_ptr<workspace::Workspace> workspace = {}) {
        NextGenEnvironment environment;
        environment.clock = &clock_;
        environment.processes = runner_;
        environment.workspace = workspace ? std::move(workspace) : workspace_;
        environment.consoleUser = [consoleUser] { return consoleUser; };
        environment.isSessionActive = [this] { return sessionActive_; };
        environment.service = [this] { return service_; };
        environment.hardware = std::make_shared<HardwareUtil>(
            HardwareEnvironment{nullptr, [] { return std::string("arm64"); }, screen_});
        environment.currentResolution = [this] { return resolution_; };
        environment.userTasks = std::make_shared<asuser::WorkerTaskRunner>(
            corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH));
        return std::make_shared<NextGenUtility>(environment);
    }
    // The application of the agent's own bundle, or a copy of it elsewhere.
    void addRunner(pid_t pid, bool own = true) {
        const fs::path program =
            own ? root_.path() /
                      "Applications/Corvane Agent.app/Contents/remote/Corvane Remote "
                      "Support.app/Contents/MacOS/Corvane Remote Support"
                : fs::path(
                      "/opt/copy/Corvane Remote Support.app/Contents/MacOS/Corvane Remote "
                      "Support");
        workspace_->running.push_back({pid, kRunnerId, "Corvane Remote Support", program});
    }

    std::shared_ptr<ScriptedWorkspace> workspace_ = std::make_shared<ScriptedWorkspace>();
    std::shared_ptr<process::SystemProcessRunner> runner_ =
        std::make_shared<process::SystemProcessRunner>(clock_);
    std::shared_ptr<corvane::testing::RecordingSystemLogSink> syslog_ =
        std::make_shared<corvane::testing::RecordingSystemLogSink>();
    bool sessionActive_ = true;
    std::string resolution_;
    std::shared_ptr<corvane::testing::FakeScreenModes> screen_ =
        std::make_shared<corvane::testing::FakeScreenModes>(
            screen::ScreenMode{1280, 800},
            std::vector<screen::ScreenMode>{{1920, 1080}, {1280, 800}});

  private:
    std::shared_ptr<systemlog::Sink> previousSink_;
};

TEST_F(NextGenControlTest, LaunchReusesOrStartsTheApplication) {
    enum class Start { connected, notConnected, noObject, notRunning, copyElsewhere };
    const struct {
        Start start;
        std::vector<std::string> journal;
        std::vector<std::string> made;
        std::size_t opened;
    } cases[] = {
        {Start::connected, {}, {}, 0},
        {Start::notConnected, {"v2: initNextGenRemote"}, {}, 0},
        {Start::noObject, {}, {"v2 startNow=true forPermission=true"}, 0},
        {Start::notRunning, {}, {"v2 startNow=true forPermission=true"}, 1},
        // Another bundle's copy is not this agent's application: its own is started.
        {Start::copyElsewhere, {}, {"v2 startNow=true forPermission=true"}, 1},
    };
    for (const auto& [start, journalLines, made, opened] : cases) {
        SCOPED_TRACE(static_cast<int>(start));
        workspace_->running.clear();
        workspace_->opened.clear();
        service_->dropNextGenRemoteSocket();
        if (start != Start::noObject) {
            service_->createNextGenRemoteSocket(false);
            static_cast<RecordingSession&>(*service_->nexGenRemoteSupportSocket()).socket =
                start != Start::notConnected;
        }
        const auto before = service_->nexGenRemoteSupportSocket();
        if (start != Start::notRunning) {
            addRunner(kNoSuchProcess, start != Start::copyElsewhere);
        }
        factory_->made.clear();
        journal().clear();

        if (start == Start::notRunning) {
            // Left by an earlier run: the launch must not take it for the new run's.
            root_.writeFile(
                "Library/Application Support/CorvaneVornMac/Logs/RemoteSupport/CorvaneRsPort.txt",
                "1234");
        }
        const auto startedAt = clock_.now();
        makeUtility()->launchRemoteSupportApp(true);

        EXPECT_EQ(journal(), journalLines);
        EXPECT_EQ(factory_->made, made);
        ASSERT_EQ(workspace_->opened.size(), opened);
        if (start == Start::notRunning) {
            EXPECT_EQ(
                workspace_->opened[0],
                root_.path() /
                    "Applications/Corvane Agent.app/Contents/remote/Corvane Remote Support.app");
            // The old object was dropped: the service made a fresh one.
            EXPECT_NE(service_->nexGenRemoteSupportSocket(), before);
            // A launch that left no runner to hold waits for no port file.
            EXPECT_EQ(clock_.now(), startedAt);
            EXPECT_EQ(clock_.pendingCount(), 0u);
        }
    }
}

// Launches a `sleep` of the test's own as the runner, ended and reaped with the workspace.
class SleepingWorkspace : public workspace::Workspace {
  public:
    ~SleepingWorkspace() override { endRunner(); }
    std::vector<workspace::RunningApplication> runningApplications() override { return {}; }
    Result<pid_t> openApplication(const fs::path&) override {
        process::SpawnRequest request;
        request.arguments = {"/bin/sleep", "600"};
        runner = std::move(process::spawn(request)).value();
        return runner->pid();
    }
    bool terminate(const workspace::RunningApplication&) override { return false; }
    void endRunner() {
        if (runner) {
            runner->sendSignal(SIGKILL);
            runner->wait();
        }
    }

    std::unique_ptr<process::ChildProcess> runner;
};

// The launched runner's port file is looked for on the clock, never by the launching thread:
// the session made for the launch connects once the file appears; a runner that ends first, or
// one that writes none within the bound, leaves it unconnected and says so.
TEST_F(NextGenControlTest, LaunchedSessionConnectsOnceThePortFileAppears) {
    enum class Then { writesPortFile, runnerEnds, writesNothing };
    const struct {
        Then then;
        std::vector<std::string> journal;
        std::string logged;
    } cases[] = {
        {Then::writesPortFile, {"v2: initNextGenRemote"}, ""},
        {Then::runnerEnds,
         {},
         "[V2 REMOTE] The remote-support application ended before it wrote its port file"},
        {Then::writesNothing,
         {},
         "[V2 REMOTE] The remote-support application wrote no port file within 60 seconds"},
    };
    const fs::path portFile = root_.path() /
                              "Library/Application Support/CorvaneVornMac/Logs/RemoteSupport" /
                              limits::kRemoteSupportPortFile;
    fs::create_directories(portFile.parent_path());
    for (const auto& one : cases) {
        SCOPED_TRACE(static_cast<int>(one.then));
        const auto workspace = std::make_shared<SleepingWorkspace>();
        const auto startedAt = clock_.now();
        const auto utility = makeUtility("root", workspace);
        utility->launchRemoteSupportApp(false);
        EXPECT_EQ(clock_.now(), startedAt) << "the launching thread waited";
        ASSERT_NE(service_->nexGenRemoteSupportSocket(), nullptr) << "made at once";
        static_cast<RecordingSession&>(*service_->nexGenRemoteSupportSocket()).socket = false;
        journal().clear();

        switch (one.then) {
            case Then::writesPortFile:
                root_.writeFile(portFile.lexically_relative(root_.path()), "1234");
                clock_.advance(limits::kPortFilePoll);
                break;
            case Then::runnerEnds:
                workspace->endRunner();
                clock_.advance(limits::kPortFilePoll);
                break;
            case Then::writesNothing:
                clock_.advance(limits::kPortFileWait);
                break;
        }
        ASSERT_TRUE(eventually([&] {
            drain();
            return journal() == one.journal && (one.logged.empty() || log_->contains(one.logged));
        })) << ::testing::PrintToString(journal());
        fs::remove(portFile);
    }
}

TEST_F(NextGenControlTest, KillProcessReportsTheOutcome) {
    Sleeper sleeper;
    const auto startedAt = clock_.now();
    makeUtility()->killProcess(sleeper.pid());
    EXPECT_TRUE(sleeper.killed());
    EXPECT_EQ(clock_.now() - startedAt, std::chrono::seconds(1));
    const std::string pid = std::to_string(sleeper.pid());
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "[V2 REMOTE] Process with PID " + pid + " terminated successfully."));

    makeUtility()->killProcess(sleeper.pid());
    EXPECT_TRUE(
        log_->has(LogLevel::INFO, "[V2 REMOTE] Failed to terminate process with PID " + pid + "."));
}

TEST_F(NextGenControlTest, EndingTheSessionRestoresForgetsAndKills) {
    for (const bool terminate : {false, true}) {
        SCOPED_TRACE(terminate);
        Sleeper application;
        Sleeper copyElsewhere;
        workspace_->running.clear();
        addRunner(application.pid());
        addRunner(copyElsewhere.pid(), false);
        service_->createNextGenRemoteSocket(false);
        service_->addPeerId("peer");
        resolution_ = "1920x1080";
        screen_->switchTo({1280, 800});

        makeUtility()->endNextGenRemoteSession(terminate);

        EXPECT_EQ(screen_->current(), (screen::ScreenMode{1920, 1080}));
        EXPECT_TRUE(service_->peerIds().empty());
        EXPECT_EQ(service_->nexGenRemoteSupportSocket(), nullptr);
        EXPECT_EQ(
            log_->contains("[V2 REMOTE] Process with PID " + std::to_string(application.pid())),
            terminate);
        EXPECT_FALSE(
            log_->contains("[V2 REMOTE] Process with PID " + std::to_string(copyElsewhere.pid())));
    }
    // Without a saved resolution nothing is switched.
    resolution_.clear();
    const auto switches = screen_->switches().size();
    makeUtility()->endNextGenRemoteSession(false);
    EXPECT_EQ(screen_->switches().size(), switches);
}

// The runner's user has left the console: it is no longer among the console user's applications,
// and still the session's end kills the runner that was launched, with that user's rights.
TEST_F(NextGenControlTest, EndingTheSessionKillsTheLaunchedRunnerAfterItsUserLeft) {
    class LeftUsersWorkspace : public workspace::Workspace {
      public:
        ~LeftUsersWorkspace() override {
            if (runner) {
                runner->sendSignal(SIGKILL);
                runner->wait();
            }
        }
        std::vector<workspace::RunningApplication> runningApplications() override { return {}; }
        Result<pid_t> openApplication(const fs::path&) override {
            process::SpawnRequest request;
            request.arguments = {"sleep", "600"};
            request.resolution = process::Resolution::likeEnv;
            request.runAs = process::userWithOwnEnvironment("nobody").value();
            runner = std::move(process::spawn(request)).value();
            return runner->pid();
        }
        bool terminate(const workspace::RunningApplication&) override { return false; }

        std::unique_ptr<process::ChildProcess> runner;
    };
    const auto workspace = std::make_shared<LeftUsersWorkspace>();
    const auto utility = makeUtility("", workspace);
    utility->launchRemoteSupportApp(false);
    ASSERT_TRUE(workspace->runner);
    const std::string pid = std::to_string(workspace->runner->pid());
    // Until the child has become nobody's, it is not the user's to end.
    const auto pinned = process::PinnedProcess::pin(workspace->runner->pid());
    ASSERT_TRUE(pinned);
    ASSERT_TRUE(eventually([&] {
        const auto ids = pinned.value()->ids();
        return ids && ids->real == 65534 && ids->effective == 65534 && ids->saved == 65534;
    }));

    utility->endNextGenRemoteSession(true);

    ASSERT_TRUE(eventually([&] { return !pinned.value()->alive(); }));
    const auto ended = workspace->runner->wait();
    EXPECT_TRUE(ended.bySignal);
    EXPECT_EQ(ended.status, SIGKILL);
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "[V2 REMOTE] Process with PID " + pid + " terminated successfully."));
    workspace->runner.reset();
}

TEST_F(NextGenControlTest, StartUpWithoutDataFolderOnlyTellsTheSystemLog) {
    Sleeper application;
    addRunner(application.pid());
    makeUtility()->checkLogFileAndLaunchFlutter(true);
    drain();
    EXPECT_TRUE(application.killed());
    EXPECT_EQ(syslog_->lines(), std::vector<std::string>{"Corvane Vorn directory not found."});
    EXPECT_FALSE(fs::exists(root_.dataFolder()));
    EXPECT_TRUE(workspace_->opened.empty());
}

TEST_F(NextGenControlTest, StartUpPreparesTheLogFolderAndLaunchesWhilePermissionUnknown) {
    fs::create_directories(root_.dataFolder());
    const struct {
        std::optional<bool> permission;
        bool sessionActive;
        bool launches;
    } cases[] = {
        {std::nullopt, true, true}, {false, true, true},          {true, true, false},
        {false, false, false},      {std::nullopt, false, false},
    };
    for (const auto& [permission, active, launches] : cases) {
        SCOPED_TRACE(std::to_string(permission.value_or(2)) + " " + std::to_string(active));
        workspace_->running.clear();
        workspace_->opened.clear();
        if (permission) {
            UserDefaults::standard().set("RemotePermissionStatusForFlutterAgent", *permission);
        } else {
            UserDefaults::standard().remove("RemotePermissionStatusForFlutterAgent");
        }
        sessionActive_ = active;
        const auto utility = makeUtility("nobody");
        utility->checkLogFileAndLaunchFlutter(true);
        drain();
        EXPECT_EQ(workspace_->opened.size(), launches ? 1u : 0u);
    }
    const fs::path folder = root_.dataFolder() / "Logs/RemoteSupport";
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_EQ(status.st_uid, 65534u);  // nobody, as whom the application runs
    EXPECT_TRUE(syslog_->lines().empty());
}

}  // namespace
}  // namespace corvane::remote_support::testing
