#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/wiring/RemoteSupportAdapter.h"
#include "tests/Corvane_Agent/remote_support/RemoteSessionPeers.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

// A terminal session through the wiring: the remote-support request reaches the service that
// AgentDeps builds, the session opens the relay over TLS to a recording peer and runs the console
// user's login shell with the real terminal factory.
//
// The console user is "nobody", whose entry on a Debian machine has no login shell; the test
// gives the process password and group files of its own through nss_wrapper, preloaded into a
// second run of this test (the preload must be there when the process starts). That run trusts
// the relay's certificate through OpenSSL's SSL_CERT_FILE: the agent's WebSocket client trusts
// OpenSSL's default store.
namespace corvane::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kWrapperVariable = "NSS_WRAPPER_PASSWD";

class RelayShellSessionTest : public ShellTest {
  protected:
    ~RelayShellSessionTest() override {
        // A session's end is delivered on the service's queue; it must have ended before the
        // wiring and its WebSocket client go.
        if (relay_) {
            relay_->close(1000);
            pumpMainUntil([&] { return sessionsEnded(); });
        }
    }

    // Read on the service's queue, where the sessions end.
    bool sessionsEnded() {
        const auto service = deps_.remoteService();
        bool ended = false;
        service->queue().sync([&] { ended = service->directSessions().empty(); });
        return ended;
    }

    // Runs this test again in a child process with the wrapper preloaded, "nobody" with /bin/sh
    // and a home folder of its own; the child's outcome is this run's.
    void runWithOwnPasswordFiles() {
        const fs::path folder = bed_.root.path() / "accounts";
        const fs::path home = folder / "home";
        fs::create_directories(home);
        ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
        for (const fs::path& reached : {bed_.root.path(), folder}) {
            fs::permissions(reached, fs::perms::others_exec | fs::perms::group_exec,
                            fs::perm_options::add);
        }
        bed_.root.writeFile("accounts/passwd",
                            "nobody:x:65534:65534:nobody:" + home.string() + ":/bin/sh\n");
        bed_.root.writeFile("accounts/group", "nogroup:x:65534:\n");
        const remote_support::testing::LocalhostCertificate certificate;
        ASSERT_TRUE(certificate.ok());
        const fs::path output = folder / "child.out";
        const pid_t child = spawnInRoot(
            bed_.root.path(),
            {fs::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=RelayShellSessionTest."
             "ConsentedTerminalSessionRunsTheConsoleUsersShell"},
            output,
            // The sanitizers refuse libraries that the wrapper would open with RTLD_DEEPBIND.
            {"LD_PRELOAD=libnss_wrapper.so", "NSS_WRAPPER_DISABLE_DEEPBIND=1",
             std::string(kWrapperVariable) + "=" + (folder / "passwd").string(),
             "NSS_WRAPPER_GROUP=" + (folder / "group").string(),
             "RELAY_CERT_FILE=" + certificate.cert(), "RELAY_KEY_FILE=" + certificate.key()});
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        const std::string report = readAll(output);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
        EXPECT_NE(report.find("[  PASSED  ] 1 test."), std::string::npos) << report;
    }

    static std::string readAll(const fs::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Everything the relay received after the greeting, as one text.
    static std::string shellOutput(const remote_support::testing::RecordingWsPeer& relay) {
        std::string text;
        const auto frames = relay.binaries();
        for (std::size_t i = 1; i < frames.size(); ++i) {
            text += frames[i];
        }
        return text;
    }

    std::optional<remote_support::testing::RecordingWsPeer> relay_;
};

TEST_F(RelayShellSessionTest, ConsentedTerminalSessionRunsTheConsoleUsersShell) {
    if (std::getenv(kWrapperVariable) == nullptr) {
        runWithOwnPasswordFiles();
        return;
    }
    const std::string certificate = std::getenv("RELAY_CERT_FILE");
    ASSERT_EQ(setenv("SSL_CERT_FILE", certificate.c_str(), 1), 0);
    relay_.emplace(
        std::vector<std::string>{"--cert", certificate, "--key", std::getenv("RELAY_KEY_FILE")});
    remote_support::testing::RecordingWsPeer& relay = *relay_;
    storeEnciphered("ServerPath", "https://localhost:" + std::to_string(relay.port()) + "/x");
    deps_.setConsoleUser([] { return std::string("nobody"); });
    deps_.remoteService()->setRemoteSupportOption(remote_support::RemoteSupportOption::Allow);

    deps_.remoteSupport()->handleRemoteSupportRequest("3", "S-3", "G-3", "", "", "");
    ASSERT_TRUE(pumpMainUntil([&] { return !relay.binaries().empty(); }, 60s))
        << "no greeting from the session";
    EXPECT_EQ(relay.events().front().at("url"),
              "/x/remotesupport?type=device&make=3&id=G-3&sessionId=S-3");
    EXPECT_EQ(relay.binaries().front(), "PV:VN");

    // What the viewer types runs in the user's shell, and its output comes back as raw bytes.
    relay.sendBinary("echo hi-$((6 * 7))\n");
    ASSERT_TRUE(pumpMainUntil(
        [&] { return shellOutput(relay).find("hi-42\r\n") != std::string::npos; }, 60s))
        << shellOutput(relay);
    // It runs as the console user, never as root, in that user's home folder.
    relay.sendBinary("id -u; pwd\n");
    EXPECT_TRUE(pumpMainUntil(
        [&] {
            const std::string output = shellOutput(relay);
            return output.find("65534\r\n") != std::string::npos &&
                   output.find("/accounts/home\r\n") != std::string::npos;
        },
        60s))
        << shellOutput(relay);

    relay.sendBinary("CM:ST");
    ASSERT_TRUE(pumpMainUntil([&] { return log_->contains("processTerminated"); }, 60s));

    // The viewer leaves: the session ends and leaves the service's lists.
    const auto service = deps_.remoteService();
    EXPECT_EQ(service->arrRemoteSupportSocketId(), std::vector<std::string>{"S-3"});
    relay.close(1000);
    ASSERT_TRUE(pumpMainUntil([&] { return sessionsEnded(); }, 60s));
    EXPECT_TRUE(log_->contains("[SOCKET] WebSocket Closed code : 1000"));
    EXPECT_TRUE(service->arrRemoteSupportSocketId().empty());
}

}  // namespace
}  // namespace corvane::testing
