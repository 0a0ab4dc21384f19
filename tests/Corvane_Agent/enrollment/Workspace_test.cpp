#include "Corvane_Agent/enrollment/Workspace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/DesktopUser.h"
#include "tests/Corvane_Agent/enrollment/OpenerStub.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The console user of these tests: the tests run as root, the opener must not.
constexpr const char* kWorkspaceUser = "nobody";
constexpr uid_t kWorkspaceUid = 65534;

// The opener stub of the console user, and "proc" as the session lookup reads it: a forwarded
// display of the user's (lower process ID), their local desktop session, and root's own display.
class WorkspaceTest : public ::testing::Test {
  protected:
    WorkspaceTest() {
        ::chmod(root_.path().c_str(), 0755);  // for the opener's dropped child
        writeProcess(50, kWorkspaceUid, {"DISPLAY=localhost:10.0", "XAUTHORITY=/tmp/forwarded"});
        writeProcess(100, kWorkspaceUid,
                     {"DISPLAY=:5", "XAUTHORITY=/run/user/65534/gdm/Xauthority",
                      "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus",
                      "LD_PRELOAD=/tmp/evil.so", "SESSION_ONLY=1"});
        writeProcess(20, 0, {"DISPLAY=:9", "XAUTHORITY=/root/.Xauthority"});
        ::setenv("CORVANE_AGENT_ONLY", "1", 1);
    }
    ~WorkspaceTest() override {
        ::unsetenv("CORVANE_AGENT_ONLY");
        log_->uninstall();
    }

    void writeProcess(int pid, uid_t uid, const std::vector<std::string>& environment) const {
        const fs::path folder = fs::path("proc") / std::to_string(pid);
        root_.writeFile(folder / "status", "Name:\tx\nUid:\t" + std::to_string(uid) + "\t" +
                                               std::to_string(uid) + "\t0\t0\n");
        std::string text;
        for (const auto& entry : environment) {
            text += entry + '\0';
        }
        root_.writeFile(folder / "environ", text);
    }

    std::string searchPath() const { return opener_.binFolder().string() + ":/usr/bin:/bin"; }

    DesktopWorkspace workspaceFor(const std::string& user) {
        return DesktopWorkspace(
            std::make_shared<process::SystemProcessRunner>(Clock::system()),
            [user] { return user; },
            [this](const std::string& name) {
                return process::desktopSessionOf(name, searchPath(), root_.path() / "proc");
            });
    }

    testing::TempRoot root_;
    testing::OpenerStub opener_{root_.path() / "opener", kWorkspaceUid, kWorkspaceUid};
    std::shared_ptr<testing::RecordingLogWriter> log_ = testing::RecordingLogWriter::install();
};

TEST_F(WorkspaceTest, OpensAsTheConsoleUserWithTheirSessionsVariablesOnly) {
    DesktopWorkspace workspace = workspaceFor(kWorkspaceUser);
    const auto address = Url::parse("https://mdm.example/page?id=1&name=R%26D;touch%20x");
    ASSERT_TRUE(address.has_value());
    ASSERT_TRUE(workspace.openURL(*address));
    EXPECT_TRUE(workspace.openFile("/tmp/a file; rm -rf x.mobileconfig"));

    const std::string record = opener_.opened();
    // nobody's home does not exist: the child starts in "/".
    EXPECT_NE(record.find("uid=65534 gid=65534 groups=65534 pwd=/\n"), std::string::npos);
    for (const std::string& line : std::vector<std::string>{
             "DISPLAY=:5",
             "XAUTHORITY=/run/user/65534/gdm/Xauthority",
             "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/user/65534/bus",
             "HOME=/nonexistent",
             "USER=nobody",
             "LOGNAME=nobody",
             "PATH=" + searchPath(),
             "argument=https://mdm.example/page?id=1&name=R%26D;touch%20x",
             "argument=/tmp/a file; rm -rf x.mobileconfig",
         }) {
        EXPECT_NE(record.find("\n" + line + "\n"), std::string::npos) << line;
    }
    for (const char* text :
         {"LD_PRELOAD", "SESSION_ONLY", "CORVANE_AGENT_ONLY", "CORVANE_ROOT", "localhost:10"}) {
        EXPECT_EQ(record.find(text), std::string::npos) << text;
    }
}

// A file may be a remote viewer's: its failure lines never name its path.
TEST_F(WorkspaceTest, NothingOpensWithoutAConsoleUsersDesktopOrAWorkingOpener) {
    struct Case {
        const char* name;
        std::string user;
        bool noSessions;
        const char* status;  // the opener's exit status
        std::string logged;
    };
    const std::string target = "/tmp/x";
    const std::vector<Case> cases = {
        {"no console user", "", false, nullptr, "Could not open a file: no console user"},
        {"unknown user", "nosuchuser-h24", false, nullptr,
         "Could not open a file: No such user: nosuchuser-h24"},
        {"root at the console", "root", false, nullptr,
         "Could not open a file: Nothing is opened as root"},
        {"opener fails", kWorkspaceUser, false, "4", "Could not open a file: the opener failed"},
        // Last: only root's display is left.
        {"no desktop session", kWorkspaceUser, true, nullptr,
         "Could not open a file: No desktop session of nobody"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.noSessions) {
            fs::remove_all(root_.path() / "proc/100");
            fs::remove_all(root_.path() / "proc/50");
        }
        if (c.status != nullptr) {
            opener_.exitWith(c.status);
        }
        const auto logFrom = log_->entries().size();
        EXPECT_FALSE(workspaceFor(c.user).openFile(target));
        const auto entries = log_->entries();
        ASSERT_EQ(entries.size(), logFrom + 1);
        EXPECT_EQ(entries.back().level, LogLevel::ERROR);
        EXPECT_EQ(entries.back().message, c.logged);
        EXPECT_EQ(!opener_.opened().empty(), c.status != nullptr);
        opener_.forget();
    }
}

}  // namespace
}  // namespace corvane
