#include "Corvane_Agent/shell/DisplayAttach.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/asuser/WorkerTaskRunner.h"
#include "tests/support/FileReads.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/support/UnixSockets.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

constexpr pid_t kLeader = 4242;

// The real worker, with a change made to the user's files just before each task: what the user
// may do between the agent's look at a path and the worker's read of it.
class ChangingRunner : public asuser::UserTaskRunner {
  public:
    Result<asuser::UserTaskReply> perform(const std::string& user, const asuser::UserTask& task,
                                          const asuser::UserTaskLimits& limits) override {
        if (beforeTask) {
            beforeTask();
        }
        return worker_.perform(user, task, limits);
    }
    std::function<void()> beforeTask;

  private:
    asuser::WorkerTaskRunner worker_{testing::reachableProgram(CORVANE_USER_WORKER_PATH)};
};

// Records what would replace the program, and the steps taken before it.
class RecordingSelfExec : public process::SelfExec {
  public:
    explicit RecordingSelfExec(std::vector<std::string>& steps) : steps_(steps) {}
    Error execAgain(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& variables) override {
        steps_.push_back("exec");
        this->arguments.push_back(arguments);
        this->variables.push_back(variables);
        return Error{"test", ENOEXEC, "recorded"};
    }
    std::vector<std::vector<std::string>> arguments;
    std::vector<std::vector<std::string>> variables;

  private:
    std::vector<std::string>& steps_;
};

std::string homeOfRoot() {
    const passwd* entry = getpwuid(0);
    return entry != nullptr ? entry->pw_dir : "";
}

ui::SeatSession x11Session() {
    return {.exists = true,
            .id = "c2",
            .sessionClass = "user",
            .type = "x11",
            .display = ":5",
            .leader = kLeader,
            .uid = 0,
            .active = true};
}

class DisplayAttachTest : public ::testing::Test {
  protected:
    DisplayAttachTest() {
        fs::create_directories(privateFolder());
        ::chmod(privateFolder().c_str(), 0700);
    }
    // The leader's environment, as /proc under the root folder shows it.
    void leaderEnvironment(const std::vector<std::string>& variables) {
        std::string text;
        for (const auto& variable : variables) {
            text += variable + '\0';
        }
        root_.writeFile("proc/" + std::to_string(kLeader) + "/environ", text);
    }
    // A listening socket of root's, as a session bus is.
    fs::path busSocket() {
        const fs::path path = root_.path() / "run/user/0/bus";
        fs::create_directories(path.parent_path());
        busSocket_ = testing::boundUnixSocket(path, SOCK_CLOEXEC);
        EXPECT_GE(busSocket_, 0);
        return path;
    }
    ~DisplayAttachTest() override {
        if (busSocket_ >= 0) {
            ::close(busSocket_);
        }
    }
    fs::path authorityFile(uid_t owner) {
        const fs::path file = root_.path() / "run/user/0/gdm/Xauthority";
        root_.writeFile(file.lexically_relative(root_.path()), "cookie");
        EXPECT_EQ(chown(file.c_str(), owner, 0), 0);
        return file;
    }
    DisplayAttach& attach(bool startedWithDisplay = false) {
        attach_.emplace(DisplayAttach::Needs{
            .exec = exec_,
            .arguments = {"/opt/Corvane Agent", "reopen"},
            .processes = root_.path() / "proc",
            .startedWithDisplay = startedWithDisplay,
            .log = [this](const std::string& line) { steps_.push_back(line); },
            .userTasks = runner_,
            .privateFolder = [this]() -> Result<fs::path> { return privateFolder(); },
        });
        attach_->setTerminationSteps([this] { steps_.push_back("terminate"); });
        return *attach_;
    }

    fs::path privateFolder() const { return root_.path() / "private"; }
    std::string copyVariable() const {
        return "XAUTHORITY=" + (privateFolder() / "Xauthority").string();
    }

    testing::TempRoot root_;
    std::shared_ptr<ChangingRunner> runner_ = std::make_shared<ChangingRunner>();
    std::vector<std::string> steps_;
    RecordingSelfExec exec_{steps_};
    std::optional<DisplayAttach> attach_;
    int busSocket_ = -1;
};

TEST_F(DisplayAttachTest, X11SessionEndsTheRunAndStartsTheProgramAgainOnItsDisplayOnce) {
    const fs::path authority = authorityFile(0);
    const std::string bus =
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + busSocket().string() + ",guid=1";
    leaderEnvironment({"HOME=/root", "XAUTHORITY=" + authority.string(), bus});
    attach().seatSessionChanged(x11Session());
    attach_->seatSessionChanged(x11Session());
    auto later = x11Session();
    later.id = "c3";
    attach_->seatSessionChanged(later);

    EXPECT_EQ(steps_, (std::vector<std::string>{
                          "Graphical session on seat0: restarting on display :5", "terminate",
                          "exec", "Cannot restart on display :5: recorded"}));
    ASSERT_EQ(exec_.arguments.size(), 1u);
    EXPECT_EQ(exec_.arguments[0], (std::vector<std::string>{"/opt/Corvane Agent", "reopen"}));
    EXPECT_EQ(exec_.variables[0],
              (std::vector<std::string>{"DISPLAY=:5", copyVariable(), bus,
                                        std::string(kDisplayAttachedVariable) + "=1"}));
    // The copy is root's alone; the user's file is not handed to the program.
    EXPECT_EQ(testing::readFile(privateFolder() / "Xauthority"), "cookie");
    struct stat status {};
    ASSERT_EQ(::stat((privateFolder() / "Xauthority").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(status.st_uid, 0u);
}

// A display that did not answer at the start answers later: the run ends and the program starts
// again in the same environment but for what the caller replaces, once.
TEST_F(DisplayAttachTest, DisplayThatAnswersLateEndsTheRunAndStartsTheProgramAgainOnce) {
    attach(true).displayAnswered(":7", {"DBUS_SESSION_BUS_ADDRESS="});
    attach_->displayAnswered(":7", {});
    EXPECT_EQ(steps_,
              (std::vector<std::string>{"X display :7 answers: restarting on it", "terminate",
                                        "exec", "Cannot restart on display :7: recorded"}));
    ASSERT_EQ(exec_.variables.size(), 1u);
    EXPECT_EQ(exec_.variables[0], (std::vector<std::string>{"DBUS_SESSION_BUS_ADDRESS="}));
}

TEST_F(DisplayAttachTest, VariablesComeFromTheSessionItsLeaderOrTheUsersDefaults) {
    const std::string ownAuthority = authorityFile(0).string();
    const std::string foreignAuthority = root_.path() / "foreign-Xauthority";
    root_.writeFile("foreign-Xauthority", "cookie");
    ASSERT_EQ(chown(foreignAuthority.c_str(), 1, 1), 0);
    // root's own file, where one exists: the test does not write into a real home folder.
    const std::string homeFile = homeOfRoot() + "/.Xauthority";
    const std::vector<std::string> homeAuthority = fs::is_regular_file(homeFile)
                                                       ? std::vector<std::string>{copyVariable()}
                                                       : std::vector<std::string>{};
    const std::string defaultBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus";
    const std::string ownBus = "DBUS_SESSION_BUS_ADDRESS=unix:path=" + busSocket().string();
    const auto withDefaults = [&](std::string display) {
        std::vector<std::string> variables = {std::move(display)};
        variables.insert(variables.end(), homeAuthority.begin(), homeAuthority.end());
        variables.push_back(defaultBus);
        return variables;
    };
    const struct {
        const char* name;
        const char* type;
        const char* display;
        std::vector<std::string> environment;
        std::vector<std::string> expected;
    } cases[] = {
        {"wayland takes XWayland's display",
         "wayland",
         "",
         {"DISPLAY=:1", "XAUTHORITY=" + ownAuthority, ownBus},
         {"DISPLAY=:1", copyVariable(), ownBus}},
        {"no authority or bus in the leader's environment",
         "x11",
         ":5",
         {"DISPLAY=:9"},
         withDefaults("DISPLAY=:5")},
        {"another user's file as authority",
         "x11",
         ":5",
         {"XAUTHORITY=" + foreignAuthority},
         withDefaults("DISPLAY=:5")},
        {"a bus that runs a program",
         "x11",
         ":5",
         {"DBUS_SESSION_BUS_ADDRESS=unixexec:path=/bin/sh,argv1=-c", "XAUTHORITY=" + ownAuthority},
         {"DISPLAY=:5", copyVariable(), defaultBus}},
        {"a bus on another machine",
         "x11",
         ":5",
         {"DBUS_SESSION_BUS_ADDRESS=tcp:host=example.com,port=1"},
         withDefaults("DISPLAY=:5")},
        {"a bus path that is no socket",
         "x11",
         ":5",
         {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + ownAuthority},
         withDefaults("DISPLAY=:5")},
        {"no environment at all", "x11", ":5", {}, withDefaults("DISPLAY=:5")},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        steps_.clear();
        exec_.variables.clear();
        leaderEnvironment(each.environment);
        auto session = x11Session();
        session.type = each.type;
        session.display = each.display;
        attach().seatSessionChanged(session);
        auto expected = each.expected;
        expected.push_back(std::string(kDisplayAttachedVariable) + "=1");
        ASSERT_EQ(exec_.variables.size(), 1u);
        EXPECT_EQ(exec_.variables[0], expected);
    }
}

TEST_F(DisplayAttachTest, OtherSessionsAndAStartWithADisplayMoveNothing) {
    leaderEnvironment({"DISPLAY=:1"});
    const auto with = [](auto change) {
        auto session = x11Session();
        change(session);
        return session;
    };
    const struct {
        const char* name;
        ui::SeatSession session;
    } cases[] = {
        {"none", ui::SeatSession{}},
        {"greeter", with([](auto& s) { s.sessionClass = "greeter"; })},
        {"inactive", with([](auto& s) { s.active = false; })},
        {"text console", with([](auto& s) { s.type = "tty"; })},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        attach().seatSessionChanged(each.session);
    }
    attach(true).seatSessionChanged(x11Session());
    EXPECT_TRUE(steps_.empty()) << steps_.front();
}

TEST_F(DisplayAttachTest, AnAuthoritySwappedAfterTheLookIsReadAsTheUserOrNotAtAll) {
    // The session is user 65534's, whose authority file is theirs until they swap it.
    const fs::path authority = root_.path() / "home/Xauthority";
    root_.writeFile("home/Xauthority", "cookie");
    ::chmod(root_.path().c_str(), 0755);
    ::chmod(authority.parent_path().c_str(), 0777);
    ASSERT_EQ(::chown(authority.c_str(), 65534, 65534), 0);
    const fs::path secret = root_.path() / "root-only";
    root_.writeFile("root-only", "ROOT-SECRET");
    ::chmod(secret.c_str(), 0600);
    leaderEnvironment({"XAUTHORITY=" + authority.string()});
    auto session = x11Session();
    session.uid = 65534;

    const struct {
        const char* name;
        std::function<void()> swap;
    } cases[] = {
        {"a FIFO", [&] { ::mkfifo(authority.c_str(), 0666); }},
        {"a link to a root-only file", [&] { fs::create_symlink(secret, authority); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        steps_.clear();
        fs::remove(authority);
        root_.writeFile("home/Xauthority", "cookie");
        ASSERT_EQ(::chown(authority.c_str(), 65534, 65534), 0);
        runner_->beforeTask = [&] {
            fs::remove(authority);
            each.swap();
        };
        attach().seatSessionChanged(session);
        ASSERT_EQ(steps_.size(), 1u) << ::testing::PrintToString(steps_);
        EXPECT_TRUE(
            steps_[0].starts_with("Graphical session on seat0: its X authority cannot be "
                                  "read ("))
            << steps_[0];
        EXPECT_TRUE(steps_[0].ends_with("): staying headless")) << steps_[0];
        EXPECT_TRUE(exec_.arguments.empty());
        EXPECT_FALSE(fs::exists(privateFolder() / "Xauthority"));
    }
}

TEST_F(DisplayAttachTest, SessionWithoutADisplayIsLoggedOnceAndLeft) {
    leaderEnvironment({"XAUTHORITY=/x"});
    auto session = x11Session();
    session.display = "";
    attach().seatSessionChanged(session);
    attach_->seatSessionChanged(session);
    EXPECT_EQ(steps_, (std::vector<std::string>{
                          "Graphical session on seat0 has no X display: staying headless"}));
    EXPECT_TRUE(exec_.arguments.empty());
}

}  // namespace
}  // namespace corvane
