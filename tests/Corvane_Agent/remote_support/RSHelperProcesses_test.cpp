#include "Corvane_Agent/remote_support/RSHelperProcesses.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

#include "platform/asuser/WorkerTaskRunner.h"
#include "tests/Corvane_Agent/remote_support/ServiceReplies.h"
#include "tests/support/MainLoop.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The real workspace over /proc with "nobody" at the console, narrowed to the processes this
// test started: a quit request must reach nothing else.
class StartedOnlyWorkspace : public workspace::Workspace {
  public:
    StartedOnlyWorkspace()
        : real_([] { return std::string("nobody"); }, "/proc", {},
                std::make_shared<asuser::WorkerTaskRunner>(
                    corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH))) {}
    std::vector<workspace::RunningApplication> runningApplications() override {
        auto all = real_.runningApplications();
        std::erase_if(all, [this](const auto& application) {
            return started.count(application.processIdentifier) == 0;
        });
        return all;
    }
    Result<pid_t> openApplication(const fs::path& bundle) override {
        return real_.openApplication(bundle);
    }
    bool terminate(const workspace::RunningApplication& application) override {
        terminated.push_back(application.processIdentifier);
        return real_.terminate(application);
    }

    std::set<pid_t> started;
    std::vector<pid_t> terminated;

  private:
    workspace::ProcWorkspace real_;
};

std::string inflatedProcessList(const std::string& gzip) {
    z_stream stream{};
    inflateInit2(&stream, 15 + 16);
    std::string out(1 << 20, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return result == Z_STREAM_END ? out : "<not gzip>";
}

class ProcessCommandsTest : public ::testing::Test {
  protected:
    // The console user may run the bundles' programs.
    ProcessCommandsTest() {
        fs::permissions(root_.path(), fs::perms::owner_all | fs::perms::group_read |
                                          fs::perms::group_exec | fs::perms::others_read |
                                          fs::perms::others_exec);
    }
    ~ProcessCommandsTest() override {
        for (const pid_t pid : children_) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // A bundle whose program is a copy of sleep, and its process.
    pid_t startApplication(const std::string& name, const std::string& identifier) {
        const fs::path contents = root_.path() / (name + ".app") / "Contents";
        fs::create_directories(contents / "MacOS");
        const fs::path program = contents / "MacOS" / name;
        if (!fs::exists(program)) {
            fs::copy_file("/bin/sleep", program);
            std::ofstream(contents / "Info.plist")
                << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                   "<key>CFBundleIdentifier</key><string>"
                << identifier << "</string><key>CFBundleName</key><string>" << name
                << "</string></dict></plist>\n";
        }
        return start(program);
    }
    // Started as "nobody", the console user.
    pid_t start(const fs::path& program) {
        std::vector<std::string> arguments = {"/usr/bin/setpriv", "--reuid=65534",  "--regid=65534",
                                              "--clear-groups",   program.string(), "300"};
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
        children_.push_back(pid);
        workspace_->started.insert(pid);
        // Listed once the program has replaced the spawned copy of the test.
        corvane::testing::pumpMainUntil([&] {
            std::error_code error;
            return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", error) ==
                   fs::canonical(program);
        });
        return pid;
    }
    // Whether `pid` has ended (and is reaped now).
    bool ended(pid_t pid) {
        int status = 0;
        return corvane::testing::pumpMainUntil(
            [&] { return waitpid(pid, &status, WNOHANG) == pid; });
    }
    bool running(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }
    void command(const std::string& text, RemoteReplies& replies) {
        helper_.handleProcessCommand(serviceCommand(text, "p1"), replies);
    }
    // The list of the reply: its header checked against its length.
    nlohmann::json listOf(const RecordedReplies::Reply& reply, const std::string& header) {
        EXPECT_EQ(reply.data.substr(0, header.size()), header);
        const std::string count = reply.data.substr(header.size(), 5);
        const std::string gzip = reply.data.substr(header.size() + 5);
        EXPECT_EQ(std::stoul(count), gzip.size());
        const std::string text = inflatedProcessList(gzip);
        if (text != "[]") {
            EXPECT_NE(text.find("\n    \"name\""), std::string::npos) << "pretty-printed";
        }
        return nlohmann::json::parse(text);
    }
    std::set<pid_t> pidsOf(const nlohmann::json& list) {
        std::set<pid_t> pids;
        for (const auto& entry : list) {
            pids.insert(entry.at("pid").get<pid_t>());
        }
        return pids;
    }
    void advance(std::chrono::milliseconds by) {
        clock_.advance(by);
        repliesQueue_->sync([] {});
    }

    corvane::testing::TempRoot root_;
    ManualClock clock_;
    std::shared_ptr<StartedOnlyWorkspace> workspace_ = std::make_shared<StartedOnlyWorkspace>();
    RSHelperProcesses helper_{workspace_, clock_, getpid()};
    std::shared_ptr<RecordedReplies> relay_ = std::make_shared<RecordedReplies>(false);
    // The relay's queue, kept past the relay for a test that drops it.
    const std::shared_ptr<DispatchQueue> repliesQueue_ = relay_->queue;
    std::vector<pid_t> children_;
};

TEST_F(ProcessCommandsTest, ListIsGzipJsonWithExactLength) {
    const pid_t dummy = startApplication("Dummy", "com.example.dummy");
    start("/bin/sleep");  // no bundle, no window: not an application
    command("PS:LT", *relay_);
    ASSERT_EQ(relay_->replies.size(), 1u);
    ASSERT_TRUE(relay_->replies[0].binary);
    const auto list = listOf(relay_->replies[0], "PS:LT");
    EXPECT_EQ(list, nlohmann::json::parse(R"([{"name": "Dummy", "packageName": "com.example.dummy",
                                               "pid": )" +
                                          std::to_string(dummy) + R"(, "type": "None"}])"));

    const auto nextGen = std::make_shared<RecordedReplies>(true);
    helper_.handleProcessCommand(
        serviceCommand("PS:LT", "p2", FlutterSubMsgType::RemoteSupportMessageRequest), *nextGen);
    ASSERT_EQ(nextGen->replies.size(), 1u);
    EXPECT_FALSE(nextGen->replies[0].binary);
    EXPECT_EQ(nextGen->replies[0].code, "TM-PS:LT");
    EXPECT_EQ(nextGen->replies[0].peer, "p2");
    EXPECT_EQ(nextGen->replies[0].type, FlutterMsgType::RemoteSupport);
    EXPECT_EQ(listOf(nextGen->replies[0], "TM-PS:LT"), list);
}

TEST_F(ProcessCommandsTest, QuitOneAsksThatApplicationAndListsAgainASecondLater) {
    const pid_t dummy = startApplication("Dummy", "com.example.dummy");
    const pid_t plain = start("/bin/sleep");
    for (const std::string& text : {std::string("PS:KLabc"), "PS:KL" + std::to_string(plain),
                                    std::string("PS:KL99999999999"), std::string("PS:KL")}) {
        SCOPED_TRACE(text);
        relay_->replies.clear();
        command(text, *relay_);
        EXPECT_TRUE(workspace_->terminated.empty());
        advance(999ms);
        EXPECT_TRUE(relay_->replies.empty());
        advance(1ms);
        ASSERT_EQ(relay_->replies.size(), 1u) << "the list still comes";
        EXPECT_EQ(pidsOf(listOf(relay_->replies[0], "PS:LT")), std::set<pid_t>{dummy});
    }
    EXPECT_TRUE(running(plain));

    relay_->replies.clear();
    command("PS:KL" + std::to_string(dummy), *relay_);
    EXPECT_EQ(workspace_->terminated, std::vector<pid_t>{dummy});
    ASSERT_TRUE(ended(dummy));
    advance(1s);
    ASSERT_EQ(relay_->replies.size(), 1u);
    EXPECT_TRUE(listOf(relay_->replies[0], "PS:LT").empty());
}

TEST_F(ProcessCommandsTest, QuitAllSparesTheRunnerAndTheAgent) {
    const pid_t first = startApplication("Dummy", "com.example.dummy");
    const pid_t second = startApplication("Dummy", "com.example.dummy");
    const pid_t runner =
        startApplication("Corvane Remote Support", "com.brimlow.Corvane-Vorn.RemoteSupport");
    const pid_t agent = startApplication("Agent", "com.example.agent");
    RSHelperProcesses helper(workspace_, clock_, agent);
    helper.handleProcessCommand(serviceCommand("PS:KA"), *relay_);
    EXPECT_TRUE(ended(first));
    EXPECT_TRUE(ended(second));
    EXPECT_TRUE(running(runner));
    EXPECT_TRUE(running(agent));
    EXPECT_TRUE(relay_->replies.empty());
    advance(1s);
    ASSERT_EQ(relay_->replies.size(), 1u);
    EXPECT_EQ(pidsOf(listOf(relay_->replies[0], "PS:LT")), (std::set<pid_t>{runner, agent}));
}

TEST_F(ProcessCommandsTest, LaterListIsDroppedWithTheSession) {
    command("PS:KA", *relay_);
    std::weak_ptr<RecordedReplies> gone = relay_;
    relay_.reset();
    advance(1s);
    EXPECT_TRUE(gone.expired());
}

}  // namespace
}  // namespace corvane::remote_support::testing
