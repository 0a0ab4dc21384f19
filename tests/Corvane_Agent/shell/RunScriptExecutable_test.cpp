#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/TempRoot.h"

extern char** environ;

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using testing::requestField;
using Reply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-E2E-RS";
constexpr const char* kJobId = "RS7";
constexpr const char* kPollingKey = "RemoteSupportPollingMechanism";

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A plist file's text value under `key`, or none.
std::optional<std::string> plistText(const fs::path& file, const std::string& key) {
    const auto content = readPlistFile(file);
    if (!content || !content->is<PlistDictionary>()) {
        return std::nullopt;
    }
    const auto& entries = *content->getIf<PlistDictionary>();
    const auto entry = entries.find(key);
    if (entry == entries.end() || entry->second.getIf<PlistValue::Text>() == nullptr) {
        return std::nullopt;
    }
    return *entry->second.getIf<PlistValue::Text>();
}

// The built agent under a temporary root folder with the real helper tool, handed one run-script
// job by the loopback server: a script line and a polling tag line. The server escapes the line
// separator twice, as the fetch unescapes the reply once before it parses it.
class RunScriptExecutableTest : public ::testing::Test {
  protected:
    RunScriptExecutableTest() {
        for (int i = 0; i < 20; ++i) {
            server_.enqueueReply("/isenrolled",
                                 Reply::with(200, std::string(R"({"Result": true, "DeviceId": ")") +
                                                      kDeviceId + "\"}"));
        }
        server_.enqueueReply(
            FakeManagementServer::kDeviceServicesPath, "GetNextJob",
            Reply::with(200, std::string("<Response><JobID>") + kJobId +
                                 "</JobID><JobQueueID>Q7</JobQueueID><JobXmlData><Job>"
                                 "<Type>RunScript</Type><Script>echo RS-MARKER-7&amp;lt;br/&amp;gt;"
                                 "!#corvane PollingMechanism LongPoll</Script></Job>"
                                 "</JobXmlData></Response>"));
        program_ = testing::layOutInstalledAgent(root_.path(), CORVANE_AGENT_PATH,
                                                 server_.serverPath(), kDeviceId);
    }
    ~RunScriptExecutableTest() override {
        for (const pid_t pid : {agent_, helper_}) {
            if (pid > 0) {
                kill(pid, SIGKILL);
            }
        }
        if (agent_ > 0) {
            waitpid(agent_, nullptr, 0);
        }
    }

    pid_t spawn(const std::vector<std::string>& arguments, const fs::path& output) const {
        return testing::spawnInRoot(root_.path(), arguments, output);
    }
    static bool waitFor(const std::function<bool()>& condition, std::chrono::seconds limit) {
        return testing::waitFor(condition, limit);
    }

    // The plain bodies of the device-service requests of that type, in the order received.
    std::vector<std::string> bodiesOf(const std::string& subMsgType) const {
        std::vector<std::string> bodies;
        for (const auto& request : server_.requests(FakeManagementServer::kDeviceServicesPath)) {
            if (requestField(request.plainBody, "SubMsgType") == subMsgType) {
                bodies.push_back(request.plainBody);
            }
        }
        return bodies;
    }
    // Where the first device-service request of that type is in the server's record, or -1.
    long positionOf(const std::string& subMsgType) const {
        const auto requests = server_.requests();
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (requestField(requests[i].plainBody, "SubMsgType") == subMsgType) {
                return static_cast<long>(i);
            }
        }
        return -1;
    }

    testing::TempRoot root_;
    FakeManagementServer server_;
    fs::path program_;
    pid_t agent_ = -1;
    pid_t helper_ = -1;
};

TEST_F(RunScriptExecutableTest, RunsTheFetchedScriptAsRootAndAcknowledgesItsOutputAndPolling) {
    const pid_t installer =
        spawn({program_.string(), "--install-helper"}, root_.path() / "install.out");
    ASSERT_GT(installer, 0);
    int status = 0;
    ASSERT_EQ(waitpid(installer, &status, 0), installer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << readAll(root_.path() / "install.out");
    helper_ = static_cast<pid_t>(std::stol(readAll(root_.path() / "install.out")));

    agent_ = spawn({program_.string()}, root_.path() / "agent.out");
    ASSERT_GT(agent_, 0);

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(waitFor([&] { return !bodiesOf("JobAck").empty(); }, 120s))
        << readAll(root_.path() / "agent.out");
    ASSERT_GE(positionOf("JobProgressAck"), 0);
    EXPECT_LT(positionOf("JobProgressAck"), positionOf("JobAck"));

    const auto acks = bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 1u);
    const std::string& ack = acks.front();
    EXPECT_EQ(requestField(ack, "JobID"), kJobId);
    EXPECT_EQ(requestField(ack, "Success"), "true");
    EXPECT_TRUE(requestField(ack, "JobComments")
                    .value_or("")
                    .starts_with("=====Runscript Output===== RS-MARKER-7"))
        << ack;
    EXPECT_EQ(requestField(ack, "ExtraInfo"), "remotepolling=LongPoll");

    const fs::path script =
        root_.dataFolder() / ("components/launchhd/Custom_Script_" + std::string(kJobId) + ".sh");
    EXPECT_TRUE(waitFor([&] { return !fs::exists(script); }, 10s));

    EXPECT_EQ(plistText(paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist"),
                        kPollingKey),
              "LongPoll");
    const auto mirror = plistText(
        root_.path() /
            "Applications/Corvane Agent.app/Contents/MacOS/com.brimlow.Corvane-Vorn.plist",
        kPollingKey);
    ASSERT_TRUE(mirror.has_value());
    EXPECT_EQ(EncryptionManager::shared().decryptFromBase64(*mirror), "LongPoll");
}

}  // namespace
}  // namespace corvane
