#include "Corvane_Agent/remote_support/ShellTerminals.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;

std::string procFile(pid_t pid, const char* name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/" + name);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string statusLine(pid_t pid, const std::string& key) {
    std::istringstream status(procFile(pid, "status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

// The console user of these tests: nobody, with a home folder of the test's own.
class ConsoleShellTest : public ::testing::Test {
  protected:
    ConsoleShellTest() {
        fs::create_directories(home_);
        EXPECT_EQ(chown(home_.c_str(), 65534, 65534), 0);
        fs::permissions(root_.path(),
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    }
    ~ConsoleShellTest() override { log_->uninstall(); }

    ShellTerminalEnvironment environment() {
        ShellTerminalEnvironment env;
        env.consoleUser = [this] { return user_; };
        env.passwordEntry = [this](const std::string& user) -> std::optional<PasswordEntry> {
            lookedUp_.push_back(user);
            return entry_;
        };
        return env;
    }

    corvane::testing::TempRoot root_;
    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
    fs::path home_ = root_.path() / "home";
    std::string user_ = "nobody";
    std::optional<PasswordEntry> entry_ = PasswordEntry{"nobody", 65534, 65534, home_, "/bin/sh"};
    std::vector<std::string> lookedUp_;
};

TEST(UserShell, EntryShellOrBash) {
    EXPECT_EQ(getUserShell(PasswordEntry{"u", 1, 1, "/h", "/bin/zsh"}), "/bin/zsh");
    EXPECT_EQ(getUserShell(PasswordEntry{"u", 1, 1, "/h", ""}), "/bin/bash");
    EXPECT_EQ(getUserShell(std::nullopt), "/bin/bash");
    const auto root = systemPasswordEntry("root");
    ASSERT_TRUE(root.has_value());
    EXPECT_EQ(root->uid, 0u);
    EXPECT_FALSE(systemPasswordEntry("no-such-user-here").has_value());
}

TEST_F(ConsoleShellTest, LoginShellRunsAsTheConsoleUserInItsHome) {
    const auto before = fs::current_path();
    ShellTerminals terminals(environment());
    const auto terminal =
        std::dynamic_pointer_cast<ShellTerminal>(terminals.createTerminal([](const auto&) {}));
    ASSERT_TRUE(terminal);
    const pid_t pid = terminal->pid();
    ASSERT_TRUE(corvane::testing::pumpMainUntil([&] {
        return procFile(pid, "cmdline") == std::string("-sh\0", 4);
    })) << "a login shell without arguments";
    EXPECT_EQ(lookedUp_, std::vector<std::string>{"nobody"});
    EXPECT_EQ(statusLine(pid, "Uid"), "\t65534\t65534\t65534\t65534");
    EXPECT_EQ(statusLine(pid, "Gid"), "\t65534\t65534\t65534\t65534");
    EXPECT_EQ(statusLine(pid, "Groups"), "\t65534 ");
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd"), home_);
    const std::string environment = procFile(pid, "environ");
    for (const std::string& variable :
         {"HOME=" + home_.string(), std::string("USER=nobody"), std::string("LOGNAME=nobody"),
          std::string("SHELL=/bin/sh"), std::string("TERM=xterm-256color")}) {
        EXPECT_NE(environment.find(std::string(1, '\0') + variable + '\0'), std::string::npos)
            << variable;
    }
    EXPECT_EQ(fs::current_path(), before) << "the agent's folder is its own";
    terminal->terminate();
    ASSERT_TRUE(
        corvane::testing::pumpMainUntil([&] { return log_->contains("processTerminated"); }));
}

TEST_F(ConsoleShellTest, NoShellWithoutConsoleUserOrEntry) {
    struct Case {
        const char* name;
        std::string user;
        bool entry;
        const char* line;
    };
    const Case cases[] = {
        {"no console user", "", true, "No user at the console: no shell started"},
        {"failed lookup", "nobody", false, "No password entry for the console user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        user_ = c.user;
        if (!c.entry) {
            entry_.reset();
        }
        ShellTerminals terminals(environment());
        EXPECT_EQ(terminals.createTerminal([](const auto&) {}), nullptr);
        EXPECT_TRUE(log_->contains(c.line));
    }
}

}  // namespace
}  // namespace corvane::remote_support::testing
