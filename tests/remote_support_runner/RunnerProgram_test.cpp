#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/process/Process.h"
#include "tests/support/FileReads.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/ProcessEnd.h"
#include "tests/support/RunnerBundle.h"
#include "tests/support/TempRoot.h"
#include "tests/support/x11/ManagedWindows.h"

namespace corvane::runner {
namespace {

namespace fs = std::filesystem;
using Window = corvane::testing::ManagedWindows::Window;

// The runner answers an outside process: the test waits for what it writes, for at most 60 s (a
// Qt program under the sanitizers starts slowly on a loaded machine).
template <typename Condition>
bool runnerEventually(Condition condition) {
    for (int round = 0; round < 1200; ++round) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return condition();
}

class RunnerProgramTest : public ::testing::Test {
  protected:
    // Starts the installed runner on `display` with the engine asking `calls`.
    std::unique_ptr<process::ChildProcess> startRunner(const std::string& display,
                                                       const std::vector<std::string>& calls) {
        {
            std::ofstream file(root_.path() / "calls");
            for (const auto& call : calls) {
                file << call << "\n";
            }
        }
        process::SpawnRequest request;
        // A session bus that is named but not there: with none named, the toolkit would start one
        // of its own for the display, which outlives the runner.
        request.arguments = {
            "env",
            "QT_QPA_PLATFORM=offscreen",
            "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (root_.path() / "no-bus").string(),
            "DISPLAY=" + display,
            "ENGINE_CALLS=" + (root_.path() / "calls").string(),
            "ENGINE_ANSWERS=" + (root_.path() / "answers").string(),
            "ENGINE_PID=" + (root_.path() / "engine.pid").string(),
            program_.string()};
        request.resolution = process::Resolution::likeEnv;
        request.discardErrorOutput = true;
        auto child = process::spawn(request);
        EXPECT_TRUE(child.ok());
        return child ? std::move(child).value() : nullptr;
    }

    std::vector<nlohmann::json> answers(std::size_t count) {
        std::vector<nlohmann::json> result;
        EXPECT_TRUE(runnerEventually([&] {
            std::ifstream file(root_.path() / "answers");
            result.clear();
            for (std::string line; std::getline(file, line);) {
                result.push_back(nlohmann::json::parse(line));
            }
            return result.size() >= count;
        }));
        return result;
    }

    pid_t enginePid() {
        pid_t pid = 0;
        EXPECT_TRUE(runnerEventually([&] {
            std::ifstream(root_.path() / "engine.pid") >> pid;
            return pid > 0;
        }));
        return pid;
    }

    static std::string readAll(process::ChildProcess& child) {
        std::string out;
        char buffer[256];
        ssize_t count;
        while ((count = ::read(child.output(), buffer, sizeof buffer)) > 0) {
            out.append(buffer, static_cast<std::size_t>(count));
        }
        return out;
    }

    static std::string call(int id, const std::string& channel, const std::string& method) {
        return nlohmann::json{{"id", id}, {"channel", channel}, {"method", method}}.dump();
    }

    corvane::testing::TempRoot root_;
    fs::path program_ = corvane::testing::installRunnerBundle(
        root_.path(), CORVANE_RUNNER_PROGRAM, CORVANE_PEERS_DIR "/scripted-engine.sh");
};

constexpr const char* kChannel = "samples.flutter.io/permission";
constexpr const char* kMethod = "GetScreenRecordPermission";

TEST_F(RunnerProgramTest, AnswersThePermissionFromTheDisplaysWindows) {
    const struct {
        std::vector<Window> windows;
        bool expected;
    } cases[] = {
        {{}, true},
        {{Window{std::nullopt}}, false},
        {{Window{"Terminal"}, Window{"Files"}}, true},
    };
    for (const auto& [windows, expected] : cases) {
        SCOPED_TRACE(windows.size());
        corvane::testing::PrivateDisplay display;
        ASSERT_FALSE(display.name().empty());
        corvane::testing::ManagedWindows manager(display.name());
        ASSERT_TRUE(manager.connected());
        manager.manage(windows);
        fs::remove(root_.path() / "answers");
        fs::remove(root_.path() / "engine.pid");

        auto runner = startRunner(display.name(),
                                  {call(1, kChannel, "Other"), call(2, "other/channel", kMethod),
                                   call(3, kChannel, kMethod)});
        ASSERT_TRUE(runner);
        const auto replies = answers(3);
        ASSERT_EQ(replies.size(), 3u);
        EXPECT_EQ(replies[0], nlohmann::json({{"id", 1}, {"error", "notImplemented"}}));
        EXPECT_EQ(replies[1], nlohmann::json({{"id", 2}, {"error", "notImplemented"}}));
        EXPECT_EQ(replies[2], nlohmann::json({{"id", 3}, {"result", expected}}));
        const pid_t engine = enginePid();

        runner->sendSignal(SIGTERM);
        runner->wait();
        EXPECT_EQ(readAll(*runner), expected ? "true\n" : "false\n");
        EXPECT_TRUE(runnerEventually([&] { return corvane::testing::processEnded(engine); }));
    }
}

TEST_F(RunnerProgramTest, WithoutDisplayTheAnswerIsFalse) {
    auto runner = startRunner(":1999", {call(1, kChannel, kMethod)});
    ASSERT_TRUE(runner);
    const auto replies = answers(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], nlohmann::json({{"id", 1}, {"result", false}}));
    const pid_t engine = enginePid();
    runner->sendSignal(SIGTERM);
    runner->wait();
    EXPECT_EQ(readAll(*runner), "false\n");
    EXPECT_TRUE(runnerEventually([&] { return corvane::testing::processEnded(engine); }));
}

TEST_F(RunnerProgramTest, KilledRunnerTakesItsEngineAlong) {
    corvane::testing::PrivateDisplay display;
    auto runner = startRunner(display.name(), {});
    ASSERT_TRUE(runner);
    const pid_t engine = enginePid();
    ASSERT_FALSE(corvane::testing::processEnded(engine));
    runner->sendSignal(SIGKILL);
    runner->wait();
    EXPECT_TRUE(runnerEventually([&] { return corvane::testing::processEnded(engine); }));
}

}  // namespace
}  // namespace corvane::runner
