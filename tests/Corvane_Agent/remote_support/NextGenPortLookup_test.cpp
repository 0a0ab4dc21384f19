#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "platform/process/Process.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/RecordingLogWriter.h"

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

class NextGenPortLookupTest : public ::testing::Test {
  protected:
    std::string lookUp(const std::string& consoleUser,
                       std::shared_ptr<HelperProxySource> helper = nullptr) {
        NextGenEnvironment environment;
        environment.clock = &helper_.clock;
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

TEST_F(NextGenPortLookupTest, FindsTheConsoleUsersListenerThroughTheHelper) {
    FakeRemoteSupportApp application(helper_.root.path());
    ASSERT_FALSE(application.port().empty());
    EXPECT_EQ(lookUp("root"), application.port());
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2 REMOTE] Found unused port: " + application.port()));

    // Another user's listener is not taken.
    EXPECT_EQ(lookUp("nobody"), "");
    EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2 REMOTE] No unused port found"));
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
