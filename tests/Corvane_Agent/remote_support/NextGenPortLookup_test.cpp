#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "platform/process/ListeningSockets.h"
#include "platform/process/Process.h"
#include "platform/workspace/Workspace.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/RunnerBundle.h"
#include "tests/support/StubTools.h"

namespace corvane::remote_support {
namespace {

namespace fs = std::filesystem;

// The fake remote-support application, started through a link whose name begins "Corvane" so
// that lsof names it so; it listens on 127.0.0.1 as the test's own user.
class FakeRemoteSupportApp {
  public:
    explicit FakeRemoteSupportApp(const fs::path& root) {
        const fs::path folder =
            root / "Library/Application Support/CorvaneVornMac/Logs/RemoteSupport";
        fs::create_directories(folder);
        const fs::path link = root / "CorvaneRsApp";
        fs::create_symlink("/usr/bin/node", link);
        process::SpawnRequest request;
        request.arguments = {"env", "NODE_PATH=/usr/share/nodejs", link.string(),
                             CORVANE_PEERS_DIR "/fake-remote-support-app.js", folder.string()};
        request.resolution = process::Resolution::likeEnv;
        request.discardErrorOutput = true;
        child_ = std::move(process::spawn(request)).value();
        char c;
        fd_set readable;
        while (true) {
            FD_ZERO(&readable);
            FD_SET(child_->output(), &readable);
            timeval limit{20, 0};
            if (::select(child_->output() + 1, &readable, nullptr, nullptr, &limit) <= 0 ||
                ::read(child_->output(), &c, 1) != 1 || c == '\n') {
                break;
            }
            port_ += c;
        }
    }
    ~FakeRemoteSupportApp() {
        child_->sendSignal(SIGKILL);
        child_->wait();
    }
    const std::string& port() const { return port_; }

  private:
    std::unique_ptr<process::ChildProcess> child_;
    std::string port_;
};

// The built runner in its bundle under `root`, started as the test's own user; its engine is the
// fake remote-support application, which listens through a link whose name begins "Corvane" as
// the impostor's does, and writes its port into a folder of its own.
class RealRunner {
  public:
    // Puts the runner with its engine into the bundle; returns the runner's program.
    static fs::path install(const fs::path& root) {
        const fs::path folder = root / "runner-logs";
        fs::create_directories(folder);
        const fs::path engine = root / "engine.sh";
        std::ofstream(engine) << "#!/bin/sh\nfolder='" << folder.string()
                              << "'\nln -sf /usr/bin/node \"$folder/CorvaneRsApp\"\n"
                                 "exec env NODE_PATH=/usr/share/nodejs \"$folder/CorvaneRsApp\" '"
                              << corvane::testing::peersFolder()
                              << "/fake-remote-support-app.js' \"$folder\" --engine\n";
        fs::permissions(engine, fs::perms::owner_all);
        return corvane::testing::installRunnerBundle(root, CORVANE_RUNNER_PROGRAM, engine);
    }

    // Starts the runner that install() put under `root`.
    explicit RealRunner(const fs::path& root) {
        const fs::path program =
            root / corvane::testing::kRunnerBundle / "Contents/MacOS/Corvane Remote Support";
        process::SpawnRequest request;
        request.arguments = {"env", "QT_QPA_PLATFORM=offscreen", program.string()};
        request.resolution = process::Resolution::likeEnv;
        request.discardErrorOutput = true;
        child_ = std::move(process::spawn(request)).value();
        const fs::path portFile = root / "runner-logs/CorvaneRsPort.txt";
        for (int tries = 0; tries < 2000 && port_.empty(); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::ifstream(portFile) >> port_;
        }
    }
    ~RealRunner() {
        child_->sendSignal(SIGKILL);
        child_->wait();
    }
    const std::string& port() const { return port_; }

  private:
    std::unique_ptr<process::ChildProcess> child_;
    std::string port_;
};

// A socket table that cannot be read.
class UnreadableSockets : public process::ListeningSockets {
  public:
    Result<std::vector<process::ListenerOwner>> ownersOf(std::uint16_t) override {
        return Error{process::kListeningSocketsDomain, 5, "The socket table cannot be read"};
    }
};

class NextGenPortLookupTest : public ::testing::Test {
  protected:
    std::string lookUp(const std::string& consoleUser,
                       std::shared_ptr<HelperProxySource> helper = nullptr,
                       std::shared_ptr<process::ListeningSockets> listeners = nullptr) {
        NextGenEnvironment environment;
        environment.clock = &helper_.clock;
        environment.applicationBundle =
            (helper_.root.path() / corvane::testing::kRunnerBundle).string();
        environment.listeners = std::move(listeners);
        environment.helper =
            helper ? helper
                   : std::shared_ptr<HelperProxySource>(std::shared_ptr<void>(), &helper_.remote);
        environment.consoleUser = [consoleUser] { return consoleUser; };
        corvane::testing::CallWaiter<std::string> waiter;
        NextGenUtility(environment).getUnusedPortFromFile(waiter.completion());
        const auto port = waiter.wait();
        EXPECT_EQ(waiter.completions(), 1);
        return port.value_or("<none>");
    }

    corvane::testing::HelperTestBed helper_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

// A program of the console user's that lsof names "Corvane…" is not the runner: the link is not
// opened to it. The runner of the bundle, found through the kernel's socket table, is taken.
TEST_F(NextGenPortLookupTest, OnlyTheBundlesRunnerIsTakenWhateverListensUnderItsName) {
    RealRunner::install(helper_.root.path());
    FakeRemoteSupportApp impostor(helper_.root.path());
    ASSERT_FALSE(impostor.port().empty());
    EXPECT_EQ(lookUp("root"), "");
    EXPECT_TRUE(log_->contains("[V2 REMOTE] Refusing the listener on port " + impostor.port() +
                               ": process "));
    EXPECT_TRUE(log_->contains(" is not the remote-support runner"));
    // The refused listener is named among what the lookup saw.
    EXPECT_TRUE(log_->contains("[V2 REMOTE] No unused port found among the listeners: "));
    EXPECT_TRUE(log_->contains(":" + impostor.port() + " (LISTEN)"));
    // And whether a runner of this agent's own was running to be found.
    EXPECT_TRUE(log_->contains("; this agent launched no runner"));

    RealRunner runner(helper_.root.path());
    ASSERT_FALSE(runner.port().empty());
    EXPECT_EQ(lookUp("root"), runner.port());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2 REMOTE] Found unused port: " + runner.port()));

    // Another user's listener is not taken, nor one whose owner cannot be told.
    EXPECT_EQ(lookUp("nobody"), "");
    EXPECT_EQ(lookUp("root", nullptr, std::make_shared<UnreadableSockets>()), "");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "[V2 REMOTE] Refusing the listener on port " +
                                               runner.port() +
                                               ": The socket table cannot be read"));

    // A runner program that others may change proves nothing.
    fs::permissions(helper_.root.path() / corvane::testing::kRunnerBundle /
                        "Contents/MacOS/Corvane Remote Support",
                    fs::perms::others_write, fs::perm_options::add);
    EXPECT_EQ(lookUp("root"), "");
    EXPECT_TRUE(
        log_->contains(": the remote-support runner is missing, not root's or writable by "
                       "others"));
}

// The workspace that launches as the console user, remembering what it launched so that the test
// can end it.
class LaunchRememberingWorkspace : public workspace::ProcWorkspace {
  public:
    LaunchRememberingWorkspace() : ProcWorkspace([] { return std::string("root"); }) {}
    ~LaunchRememberingWorkspace() override {
        for (const pid_t pid : launched) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    Result<pid_t> openApplication(const fs::path& bundle) override {
        auto pid = ProcWorkspace::openApplication(bundle);
        if (pid) {
            launched.push_back(pid.value());
        }
        return pid;
    }
    std::vector<pid_t> launched;
};

// A loopback connection to `port`; -1 when none can be made.
int connectedTo(const std::string& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(port)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// The port the runners' engine writes, once a fresh one is there (at most 20 s).
std::string freshPort(const fs::path& root) {
    std::string port;
    for (int tries = 0; tries < 2000 && port.empty(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::ifstream(root / "runner-logs/CorvaneRsPort.txt") >> port;
    }
    return port;
}

// The link talks only to the runner this agent launched, whose other end of a connection the
// kernel names: a listener of the user's own, the genuine runner program started by the user
// included, is refused before anything is sent on the connection.
TEST_F(NextGenPortLookupTest, TheLinkIsTakenOnlyToTheRunnerThisAgentLaunched) {
    const fs::path root = helper_.root.path();
    RealRunner::install(root);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const auto launches = std::make_shared<LaunchRememberingWorkspace>();
    RemoteServiceEnvironment serviceEnvironment;
    serviceEnvironment.clock = &helper_.clock;
    serviceEnvironment.sessions = std::make_shared<testing::RecordingSessionFactory>();
    const auto service = std::make_shared<RemoteService>(serviceEnvironment);
    NextGenEnvironment environment;
    environment.clock = &helper_.clock;
    environment.applicationBundle = (root / corvane::testing::kRunnerBundle).string();
    environment.workspace = launches;
    environment.consoleUser = [] { return std::string("root"); };
    environment.service = [service] { return service; };
    const auto utility = std::make_shared<NextGenUtility>(environment);

    // Before any launch nothing is taken.
    FakeRemoteSupportApp impostor(root);
    const int toImpostor = connectedTo(impostor.port());
    ASSERT_GE(toImpostor, 0);
    EXPECT_EQ(utility->refusalOfLinkPeer(toImpostor),
              "no remote-support runner launched by this agent runs");

    utility->launchRemoteSupportApp(false);
    ::unsetenv("QT_QPA_PLATFORM");
    ASSERT_EQ(launches->launched.size(), 1u);
    const std::string launchedPort = freshPort(root);
    ASSERT_FALSE(launchedPort.empty());
    const int toLaunched = connectedTo(launchedPort);
    ASSERT_GE(toLaunched, 0);
    EXPECT_EQ(utility->refusalOfLinkPeer(toLaunched), std::nullopt);

    // The same program, started by the user with a listener of their own.
    fs::remove(root / "runner-logs/CorvaneRsPort.txt");
    RealRunner usersOwn(root);
    ASSERT_FALSE(usersOwn.port().empty());
    ASSERT_NE(usersOwn.port(), launchedPort);
    for (const int fd : {toImpostor, connectedTo(usersOwn.port())}) {
        ASSERT_GE(fd, 0);
        const auto refusal = utility->refusalOfLinkPeer(fd);
        ASSERT_TRUE(refusal);
        EXPECT_TRUE(refusal->ends_with(" is not the remote-support runner this agent launched"))
            << *refusal;
        ::close(fd);
    }

    // Once the launched runner has ended, nothing is taken any more.
    ::kill(launches->launched.front(), SIGKILL);
    ::waitpid(launches->launched.front(), nullptr, 0);
    EXPECT_EQ(utility->refusalOfLinkPeer(toLaunched),
              "no remote-support runner launched by this agent runs");
    ::close(toLaunched);
}

TEST_F(NextGenPortLookupTest, WithoutUserOrHelperTheLookupGivesNothing) {
    EXPECT_EQ(lookUp(""), "");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "[V2 REMOTE] Unable to get username"));

    auto unreachable = std::make_shared<corvane::testing::CountingProxySource>();
    EXPECT_EQ(lookUp("root", unreachable), "");
    EXPECT_EQ(unreachable->calls, 1);
    EXPECT_TRUE(log_->contains("[V2 REMOTE] Error executing script: "));
}

}  // namespace
}  // namespace corvane::remote_support
