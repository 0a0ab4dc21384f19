#include <gtest/gtest.h>

#include <fcntl.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/LogEncryption.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/TempRoot.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-E2E-1";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The log lines' bodies, deciphered with the compiled log keys (no AgentConfig.plist is laid out).
class LogReader {
  public:
    LogReader() {
        const AgentConfig config = AgentConfig::defaults();
        const auto* pass = reinterpret_cast<const unsigned char*>(config.logPassphrase.data());
        key_ =
            LogEncryption::deriveKey({pass, config.logPassphrase.size()}, config.logSalt,
                                     LogEncryption::kKeyDerivationRounds, LogEncryption::kKeyLength)
                .value_or(std::vector<unsigned char>{});
        iv_ = config.cipherIV;
    }

    std::vector<std::string> messages(const fs::path& logsFolder) const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& file : fs::directory_iterator(logsFolder, error)) {
            std::istringstream lines(readAll(file.path()));
            for (std::string line; std::getline(lines, line);) {
                const auto space = line.rfind(' ');
                if (space != std::string::npos) {
                    out.push_back(decipher(line.substr(space + 1)));
                }
            }
        }
        return out;
    }

  private:
    std::string decipher(const std::string& folded) const {
        std::string base32;
        for (const char c : folded) {
            const int pad = c == 'Z' ? 4 : c == 'Y' ? 3 : c == 'X' ? 2 : c == 'W' ? 1 : 0;
            base32 += pad ? std::string(static_cast<std::size_t>(pad), '=') : std::string(1, c);
        }
        std::vector<unsigned char> bytes;
        unsigned buffer = 0;
        int bits = 0;
        for (const char c : base32) {
            if (c == '=') {
                break;
            }
            const int value = c <= '9' ? c - '0' : c - 'A' + 10;
            buffer = (buffer << 5) | static_cast<unsigned>(value);
            bits += 5;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
            }
        }
        std::string plain(bytes.size() + 16, '\0');
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        int total = 0;
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_.data(),
                           reinterpret_cast<const unsigned char*>(iv_.data()));
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length,
                          bytes.data(), static_cast<int>(bytes.size()));
        total = length;
        if (EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + total,
                                &length) == 1) {
            total += length;
        }
        EVP_CIPHER_CTX_free(context);
        plain.resize(static_cast<std::size_t>(total));
        return plain;
    }

    std::vector<unsigned char> key_;
    std::string iv_;
};

// How the agent finds the desktop: none, or Qt's offscreen platform standing for a display.
struct Desktop {
    const char* name;
    std::vector<std::string> environment;
    bool hasDesktop;
};

void PrintTo(const Desktop& desktop, std::ostream* out) {
    *out << desktop.name;
}

// The Qt status menu's line on a machine without a tray host, as a build machine is.
constexpr const char* kNoTrayLine = "[UI] No system tray: the status-bar icon cannot be shown";

// The agent as installed, run under a temporary root folder against the loopback server, with
// the real helper tool, the `profiles` stub and an enrolling managed configuration.
class AgentExecutableTest : public ::testing::TestWithParam<Desktop> {
  protected:
    AgentExecutableTest() {
        for (int i = 0; i < 20; ++i) {
            server_.enqueueReply("/isenrolled",
                                 Reply::with(200, std::string(R"({"Result": true, "DeviceId": ")") +
                                                      kDeviceId + "\"}"));
        }
        server_.enqueueReply(
            FakeManagementServer::kDeviceServicesPath, "GetNextJob",
            Reply::with(200,
                        "<Response><JobID>J1</JobID><JobQueueID>Q1</JobQueueID><JobXmlData><Job>"
                        "<Type>RunScript</Type><Script>echo from the test</Script></Job>"
                        "</JobXmlData></Response>"));
        layOut();
    }
    ~AgentExecutableTest() override {
        for (const pid_t pid : {agent_, helper_}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
            }
        }
        if (agent_ > 0) {
            waitpid(agent_, nullptr, 0);
        }
    }

    fs::path bundle() const { return root_.path() / "Applications/Corvane Agent.app/Contents"; }
    fs::path agentProgram() const { return bundle() / "MacOS/Corvane Agent"; }

    void layOut() {
        testing::layOutInstalledAgent(root_.path(), CORVANE_AGENT_PATH, server_.serverPath(),
                                      kDeviceId);
    }

    pid_t spawn(const std::vector<std::string>& arguments, const fs::path& output) const {
        return testing::spawnInRoot(root_.path(), arguments, output, GetParam().environment);
    }
    static bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
        return testing::waitFor(condition, limit);
    }

    std::vector<std::string> logMessages() const {
        return log_.messages(root_.dataFolder() / "Logs");
    }
    bool logged(const std::string& fragment) const {
        const auto lines = logMessages();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.find(fragment) != std::string::npos;
        });
    }

    // Where the first device-service request of that type, or the first request to `path`, is in
    // the server's record; -1 when it is not.
    long positionOf(const std::string& what) const {
        const auto requests = server_.requests();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& body = requests[i].plainBody;
            if (requests[i].path == what ||
                body.find("<SubMsgType>" + what + "</SubMsgType>") != std::string::npos) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    testing::TempRoot root_;
    FakeManagementServer server_;
    LogReader log_;
    pid_t agent_ = -1;
    pid_t helper_ = -1;
};

TEST_P(AgentExecutableTest, EnrollsFetchesAndAcknowledgesAJobAndEndsOnlyAtLogOut) {
    const pid_t installer =
        spawn({agentProgram().string(), "--install-helper"}, root_.path() / "install.out");
    ASSERT_GT(installer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(installer, &status, 0), installer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << readAll(root_.path() / "install.out");
    helper_ = static_cast<pid_t>(std::stol(readAll(root_.path() / "install.out")));

    agent_ = spawn({agentProgram().string()}, root_.path() / "agent.out");
    ASSERT_GT(agent_, 0);

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(waitFor([&] { return positionOf("JobAck") >= 0; }, 120s))
        << readAll(root_.path() / "agent.out");
    EXPECT_LT(positionOf("GetNextJob"), positionOf("JobProgressAck"));
    EXPECT_GE(positionOf("/isenrolled"), 0);
    EXPECT_LT(positionOf("/isenrolled"), positionOf("JobAck"));

    EXPECT_TRUE(logged("Starting reachability notifications"));
    EXPECT_TRUE(logged("registerForRemoteNotifications(badge, sound, alert)"));
    EXPECT_EQ(logged(kNoTrayLine), GetParam().hasDesktop);
    EXPECT_TRUE(logged("calling Get getNextJobQueue from app DidFinishLaunching"));
    EXPECT_TRUE(logged("Default Time Location Enable : refresh()"));

    ASSERT_EQ(kill(agent_, SIGINT), 0);
    ASSERT_TRUE(
        waitFor([&] { return logged("applicationShouldTerminate-> Cmd-Q, Quit menu item"); }, 10s));
    EXPECT_EQ(waitpid(agent_, &status, WNOHANG), 0);

    ASSERT_EQ(kill(agent_, SIGTERM), 0);
    pid_t ended = 0;
    ASSERT_TRUE(
        waitFor([&] { return (ended = waitpid(agent_, &status, WNOHANG)) == agent_; }, 20s));
    agent_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(logged("applicationShouldTerminate-> Logout"));
}

INSTANTIATE_TEST_SUITE_P(
    , AgentExecutableTest,
    ::testing::Values(Desktop{"Headless", {}, false},
                      Desktop{"Offscreen", {"QT_QPA_PLATFORM=offscreen"}, true}),
    [](const ::testing::TestParamInfo<Desktop>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane
