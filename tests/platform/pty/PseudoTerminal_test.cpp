#include "platform/pty/PseudoTerminal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>

namespace corvane::pty {
namespace {

using namespace std::chrono_literals;

// What a terminal printed and how its program ended, as the reader thread reports them.
class TerminalRecord {
  public:
    PseudoTerminal::Output output() {
        return [this](const std::vector<std::uint8_t>& bytes) {
            std::lock_guard lock(mutex_);
            text_.append(bytes.begin(), bytes.end());
            changed_.notify_all();
        };
    }
    PseudoTerminal::Ended ended() {
        return [this](int status) {
            std::lock_guard lock(mutex_);
            status_ = status;
            changed_.notify_all();
        };
    }
    bool waitForText(const std::string& fragment, std::size_t from = 0) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 30s, [&] {
            return text_.size() > from && text_.find(fragment, from) != std::string::npos;
        });
    }
    std::optional<int> waitForEnd() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 30s, [&] { return status_.has_value(); });
        return status_;
    }
    std::size_t size() {
        std::lock_guard lock(mutex_);
        return text_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    std::optional<int> status_;
};

StartRequest shell(std::vector<std::string> arguments = {}) {
    StartRequest request;
    request.program = "/bin/sh";
    request.processName = "sh";
    request.arguments = std::move(arguments);
    request.environment = {"PATH=/usr/bin:/bin", "TERM=xterm-256color", "PS1=$ "};
    return request;
}

std::vector<std::uint8_t> typed(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(PseudoTerminal, StartsAtZeroSizeUntilResized) {
    TerminalRecord record;
    auto terminal = PseudoTerminal::start(shell(), record.output(), record.ended());
    ASSERT_TRUE(terminal) << terminal.error().description;
    ASSERT_TRUE(terminal.value()->write(typed("stty size; echo done-1\n")));
    ASSERT_TRUE(record.waitForText("0 0\r\ndone-1"));
    ASSERT_TRUE(terminal.value()->resize(100, 40));
    const std::size_t before = record.size();
    ASSERT_TRUE(terminal.value()->write(typed("stty size; echo done-2\n")));
    ASSERT_TRUE(record.waitForText("40 100\r\ndone-2", before));
}

TEST(PseudoTerminal, ExitIsReportedAndReaped) {
    TerminalRecord record;
    auto terminal = PseudoTerminal::start(shell(), record.output(), record.ended());
    ASSERT_TRUE(terminal);
    const pid_t pid = terminal.value()->pid();
    ASSERT_TRUE(terminal.value()->write(typed("echo bye; exit 3\n")));
    const auto status = record.waitForEnd();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
    EXPECT_TRUE(record.waitForText("bye"));
    EXPECT_TRUE(terminal.value()->hasEnded());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid))) << "no zombie";
    EXPECT_FALSE(terminal.value()->write(typed("echo\n")));
    terminal.value()->resize(10, 10);  // a stored terminal may still be resized
    terminal.value()->end();
}

TEST(PseudoTerminal, EndHangsUpAndKillsWhatStays) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        int signal;
    };
    const Case cases[] = {
        {"plain shell", {}, SIGHUP},
        {"ignores hang-up", {"-c", "trap '' HUP; echo ready; while :; do sleep 1; done"}, SIGKILL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRecord record;
        auto request = shell(c.arguments);
        request.hangUpGrace = 100ms;
        auto terminal = PseudoTerminal::start(request, record.output(), record.ended());
        ASSERT_TRUE(terminal);
        if (!c.arguments.empty()) {
            ASSERT_TRUE(record.waitForText("ready"));
        }
        terminal.value()->end();
        const auto status = record.waitForEnd();
        ASSERT_TRUE(status.has_value());
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(WTERMSIG(*status), c.signal);
    }
}

TEST(PseudoTerminal, ProgramThatCannotRunEndsWith127) {
    TerminalRecord record;
    auto request = shell();
    request.program = "/nonexistent/shell";
    auto terminal = PseudoTerminal::start(request, record.output(), record.ended());
    ASSERT_TRUE(terminal);
    const auto status = record.waitForEnd();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 127);
}

TEST(PseudoTerminal, WorkingDirectoryIsTheChildsOnly) {
    TerminalRecord record;
    const auto before = std::filesystem::current_path();
    auto request = shell();
    request.workingDirectory = "/usr";
    auto terminal = PseudoTerminal::start(request, record.output(), record.ended());
    ASSERT_TRUE(terminal);
    ASSERT_TRUE(terminal.value()->write(typed("pwd\n")));
    EXPECT_TRUE(record.waitForText("/usr\r\n"));
    EXPECT_EQ(std::filesystem::current_path(), before);
}

}  // namespace
}  // namespace corvane::pty
