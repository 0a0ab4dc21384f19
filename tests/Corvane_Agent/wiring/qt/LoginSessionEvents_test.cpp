#include "Corvane_Agent/wiring/qt/core/LoginSessionEvents.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/shell/DisplayAttach.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "tests/platform/ui/qt/FakeLogind.h"
#include "tests/support/StubTools.h"
#include "tests/support/TempRoot.h"
#include "tests/support/bus/PrivateSessionBus.h"
#include "tests/support/qt/QtTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using testing::processEventsUntil;

// Records the start over and the steps before it; the agent goes on as if the start had failed.
class RecordingSelfExec : public process::SelfExec {
  public:
    Error execAgain(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& variables) override {
        add("exec " + std::to_string(arguments.size()));
        for (const auto& variable : variables) {
            add(variable);
        }
        return Error{"test", ENOEXEC, "recorded"};
    }
    void add(std::string step) {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }
    std::vector<std::string> steps() {
        std::lock_guard lock(mutex_);
        return steps_;
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> steps_;  // guarded by mutex_
};

// Sets a variable (none: unsets it) for the test's length.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
        }
        set(value);
    }
    ~ScopedVariable() { set(previous_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    void set(const std::optional<std::string>& value) {
        if (value) {
            setenv(name_, value->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> previous_;
};

// The agent's session wiring against a fake session manager on a private bus given as the system
// bus, with the agent started without a display.
class LoginSessionEventsTest : public ::testing::Test {
  protected:
    LoginSessionEventsTest() {
        deps_.setLaunchArguments({"/opt/Corvane Agent"});
        deps_.setSelfExec(exec_);
        // The session's authority file is read by the built worker, into the data folder.
        deps_.setUserTasks(std::make_shared<asuser::WorkerTaskRunner>(
            testing::reachableProgram(CORVANE_USER_WORKER_PATH)));
        std::filesystem::create_directories(root_.dataFolder());
        deps_.displayAttach().setTerminationSteps([this] { exec_->add("terminate"); });
    }
    ~LoginSessionEventsTest() override {
        source_.reset();
        testing::settleWindows();
    }

    // Starts the events; the fake answers the source's first reads while the test processes
    // events.
    void start() {
        std::atomic<bool> done{false};
        std::thread starter([&] {
            source_ = startLoginSessionEvents(deps_);
            done = true;
        });
        processEventsUntil([&] { return done.load(); });
        starter.join();
        ASSERT_TRUE(source_);
    }
    // Gives a change that should move nothing the time to arrive.
    void settle() {
        processEventsUntil([] { return false; }, 300ms);
    }

    testing::TempRoot root_;
    ScopedVariable display_{"DISPLAY", std::nullopt};
    ScopedVariable marker_{kDisplayAttachedVariable, std::nullopt};
    testing::PrivateSessionBus bus_;
    ScopedVariable systemBus_{"DBUS_SYSTEM_BUS_ADDRESS", bus_.address().toStdString()};
    ScopedVariable sessionBus_{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
    testing::FakeLogind logind_{bus_.connect("logind")};
    std::shared_ptr<RecordingSelfExec> exec_ = std::make_shared<RecordingSelfExec>();
    AgentDeps deps_;
    std::shared_ptr<ui::qt::LogindSessionSource> source_;
};

TEST_F(LoginSessionEventsTest, HeadlessAgentMovesOntoTheX11SessionThatAppearsOnSeat0Once) {
    const std::string authority = (root_.path() / "run/user/0/gdm/Xauthority").string();
    root_.writeFile("run/user/0/gdm/Xauthority", "cookie");
    root_.writeFile("proc/4242/environ", std::string("XAUTHORITY=") + authority + '\0' +
                                             "DBUS_SESSION_BUS_ADDRESS=unix:path=/bus" + '\0');
    logind_.addSession("g1", {"gdm", "greeter", true, false, "x11", ":0", 4000, 120});
    logind_.setActiveSession("g1");
    start();
    settle();
    EXPECT_TRUE(exec_->steps().empty());

    logind_.addSession("c2", {.name = "root", .type = "x11", .display = ":5", .leader = 4242});
    logind_.setActiveSession("c2");
    ASSERT_TRUE(processEventsUntil([&] { return exec_->steps().size() >= 6; }));
    logind_.setSessionProperty("c2", "Display", ":6");
    settle();
    EXPECT_EQ(exec_->steps(),
              (std::vector<std::string>{
                  "terminate", "exec 1", "DISPLAY=:5",
                  "XAUTHORITY=" + (root_.dataFolder() / "Staging/Xauthority").string(),
                  "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/0/bus",
                  std::string(kDisplayAttachedVariable) + "=1"}));
}

TEST_F(LoginSessionEventsTest, TextSessionOfTheFakeConsoleUserLeavesTheAgentHeadless) {
    // The session the installed agent's tests give it: a user session without a type.
    logind_.addSession("c1", {.name = "root"});
    logind_.setActiveSession("c1");
    start();
    settle();
    EXPECT_EQ(deps_.consoleUser(), "root");
    EXPECT_TRUE(exec_->steps().empty());
}

}  // namespace
}  // namespace corvane
