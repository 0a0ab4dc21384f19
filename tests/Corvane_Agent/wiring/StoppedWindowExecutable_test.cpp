#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/Corvane_Agent/shell/LocalAccountFiles.h"
#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/RunnerBundle.h"
#include "tests/support/x11/TopLevelWindows.h"

// The installed agent on an X display of the test's own, whose server its user stops while the
// agent's main window is being opened: Qt's round trip then holds the main thread for as long as
// the server stays stopped. What the agent owes the server must not wait for it.
namespace corvane::stopped_window {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeManagementServer;
using testing::InstalledAgent;
using testing::requestField;
using namespace std::chrono_literals;

// The main queue's watchdog tells each stall once.
constexpr const char* kMainThreadStalled = "The main thread has not run for";
constexpr const char* kMainWindowTitle = "Corvane Agent";
constexpr const char* kRotatedAccount = "corvheldlaps";
// How a line of the agent's log that the main thread wrote begins.
constexpr std::string_view kMainThreadMark = "| MT |";

// The job queue, held from the start, goes on once this file is made.
fs::path gateFile(InstalledAgent& agent) {
    return agent.root().path() / "tmp/held-window-gate";
}

// One kind of work the agent owes the server, as one case of the run below.
struct OwedWork {
    const char* name;
    // Before the agent starts, after the helper's installation: puts in place what the work
    // needs; returns what the agent's environment needs besides the display.
    std::function<std::vector<std::string>(InstalledAgent&)> prepare;
    // Whether what the work needs from the start has come about; waited for before the display is
    // stopped. None: nothing is.
    std::function<bool(InstalledAgent&)> ready;
    // Once the main thread is held: queues the server's job(s) for the fetch that follows.
    std::function<void(InstalledAgent&)> hand;
    // Whether the work's answer or acknowledgement has reached the server.
    std::function<bool(InstalledAgent&)> answered;
    // What that answer must say.
    std::function<void(InstalledAgent&)> check;
    // What the work's other end recorded, shown when no answer came. None: nothing.
    std::function<std::string(InstalledAgent&)> record = {};
};

void makeExecutable(const fs::path& file) {
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A managed administrator is made by a policy at the start; its password is rotated later.
OwedWork passwordRotation() {
    return {
        .name = "password rotation",
        .prepare =
            [](InstalledAgent& agent) {
                testing::writeAccountFiles(agent.root().path(), {});
                agent.queueNextJob(
                    "<Response><JobID>HW-LP1</JobID><JobQueueID>Q-HW-LP1</JobQueueID><JobXmlData>"
                    "<Job><Type>CORVANE_LAPS</Type><Name>held window</Name><LapsEnable>True"
                    "</LapsEnable><CreateAccountIfNotPresent>True</CreateAccountIfNotPresent>"
                    "<PasswordLength>16</PasswordLength><RotationFrequency>1</RotationFrequency>"
                    "<FrequencyPeriod>Days</FrequencyPeriod><UserJSON><array><dict><Username>" +
                    std::string(kRotatedAccount) +
                    "</Username><Password>Held-Policy-Pw-7</Password></dict></array></UserJSON>"
                    "</Job></JobXmlData></Response>");
                return std::vector<std::string>{};
            },
        .ready =
            [](InstalledAgent& agent) {
                return testing::accountFileEntry(agent.root().path(), "passwd", kRotatedAccount)
                    .has_value();
            },
        .hand =
            [](InstalledAgent& agent) {
                const auto entry =
                    testing::accountFileEntry(agent.root().path(), "passwd", kRotatedAccount);
                ASSERT_TRUE(entry && entry->size() == 7)
                    << testing::readAll(agent.root().path() / "etc/passwd") << agent.logText();
                agent.queueNextJob(
                    "<Response><JobName>rotate</JobName><JobXmlData><Job><Type>"
                    "ROTATE_PASSWORD_LAPSACCOUNT</Type><DJobID>HW-ROT</DJobID><Payload>" +
                    base64Encode("[\"" + (*entry)[2] + "\"]") +
                    "</Payload></Job></JobXmlData></Response>");
            },
        .answered =
            [](InstalledAgent& agent) {
                return agent.dynamicJobAnswer("HW-ROT") &&
                       !testing::lapsAccountReports(agent, "Changed").empty();
            },
        .check =
            [](InstalledAgent& agent) {
                EXPECT_EQ(agent.dynamicJobAnswer("HW-ROT")->rfind("true", 0), 0U)
                    << *agent.dynamicJobAnswer("HW-ROT");
                EXPECT_TRUE(testing::passwordVerifies(
                    agent.root().path(), kRotatedAccount,
                    testing::lapsAccountReports(agent, "Changed").front().value("Password", "")));
            },
    };
}

// A script's tag starts the key exchange with the server; the keys are stored, and the requests
// that follow are signed with them.
OwedWork keyStorage() {
    return {
        .name = "key storage",
        .prepare = [](InstalledAgent&) { return std::vector<std::string>{}; },
        .ready = nullptr,
        .hand =
            [](InstalledAgent& agent) {
                agent.queueNextJob(testing::runScriptJob(
                    "HW-KEY", "Q-HW-KEY", "echo keys&amp;lt;br/&amp;gt;!#corvane HMAC Start"));
            },
        .answered =
            [](InstalledAgent& agent) {
                const auto requests =
                    agent.server().requests(FakeManagementServer::kDeviceServicesPath);
                return agent.jobAck("HW-KEY") &&
                       std::any_of(requests.begin(), requests.end(),
                                   [](const auto& request) { return request.isSigned; });
            },
        .check =
            [](InstalledAgent& agent) {
                EXPECT_EQ(requestField(*agent.jobAck("HW-KEY"), "Success"), "true");
                EXPECT_TRUE(agent.server().lastIssuedKeys().has_value());
                for (const auto& request :
                     agent.server().requests(FakeManagementServer::kDeviceServicesPath)) {
                    EXPECT_FALSE(request.signatureProblem.has_value()) << *request.signatureProblem;
                }
                EXPECT_TRUE(agent.logged("HMAC Configured and ready to use."));
            },
    };
}

// The debug logs are collected, zipped, uploaded and the upload acknowledged.
OwedWork logCollection() {
    return {
        .name = "log collection",
        .prepare =
            [](InstalledAgent& agent) {
                const fs::path launchhd = agent.root().dataFolder() / "components/launchhd";
                std::ofstream(launchhd / "CollectDebugLogs.sh")
                    << "#!/bin/sh\necho collected > \"$CORVANE_ROOT/Library/Application "
                       "Support/CorvaneVornMac/Logs/debug-collected.txt\"\n";
                makeExecutable(launchhd / "CollectDebugLogs.sh");
                agent.server().enqueueReply(
                    FakeManagementServer::kVornServicePath, "CreateLogZip",
                    FakeManagementServer::Reply::with(
                        200, agent.server().serverPath() + "/upload/held-window.zip"));
                return std::vector<std::string>{};
            },
        .ready = nullptr,
        .hand =
            [](InstalledAgent& agent) {
                agent.queueNextJob(
                    "<Response><JobID>HW-LOG</JobID><JobQueueID>Q-HW-LOG</JobQueueID><JobXmlData>"
                    "<Job><Type>CORVANE_AGENT_LOGS</Type><S3Path>https://s3.example/logs"
                    "</S3Path></Job></JobXmlData></Response>");
            },
        .answered =
            [](InstalledAgent& agent) {
                return !testing::vornMessages(agent, "UploadLogZip").empty();
            },
        .check =
            [](InstalledAgent& agent) {
                const auto ack = testing::vornMessages(agent, "UploadLogZip").front();
                EXPECT_EQ(ack["JobID"], "HW-LOG");
                EXPECT_EQ(ack["Status"], "true") << ack;
                EXPECT_EQ(agent.server().requests("/upload/held-window.zip").size(), 1U);
            },
    };
}

// The remote-support session's folder, where the application runs as the console user and
// records what it receives.
fs::path remoteSupportFolder(InstalledAgent& agent) {
    return agent.root().dataFolder() / "Logs/RemoteSupport";
}

// The frames the remote-support application received from the agent, in order.
std::vector<json> remoteSupportFrames(InstalledAgent& agent) {
    std::vector<json> envelopes;
    std::istringstream lines(testing::readAll(remoteSupportFolder(agent) / "frames.jsonl"));
    for (std::string line; std::getline(lines, line);) {
        const json event = json::parse(line, nullptr, false);
        if (event.is_object() && event.value("event", "") == "frame") {
            envelopes.push_back(event.at("envelope"));
        }
    }
    return envelopes;
}

// A remote-support session, started before the display is stopped, whose viewer lists a folder
// of the console user's once the main thread is held; the application closes the session once
// it has the answer.
OwedWork remoteFileCommand() {
    // seat0's session, nobody's, for as long as the run lasts.
    auto console = std::make_shared<std::optional<testing::ConsoleSession>>();
    return {
        .name = "remote file command",
        .prepare =
            [console](InstalledAgent& agent) {
                const fs::path root = agent.root().path();
                const auto reachable = fs::perms::owner_all | fs::perms::group_read |
                                       fs::perms::group_exec | fs::perms::others_read |
                                       fs::perms::others_exec;
                fs::permissions(root, reachable);
                const fs::path mine = root / "mine";
                fs::create_directories(mine);
                std::ofstream(mine / "own.txt") << "mine";
                for (const fs::path& item : {mine, mine / "own.txt"}) {
                    EXPECT_EQ(::chown(item.c_str(), 65534, 65534), 0) << item;
                }
                // A key and IV of the test's own, shared by the agent and the application; the
                // screen-recording permission is known, so the session starts without a prompt.
                const fs::path config = agent.root().dataFolder() / "AgentConfig.plist";
                std::ofstream(config, std::ios::trunc)
                    << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                       "<key>NTPServers</key><array/><key>RemoteSupportKey</key><string>"
                       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=</string>"
                       "<key>RemoteSupportIV</key><string>EBESExQVFhcYGRobHB0eHw==</string>"
                       "</dict></plist>\n";
                agent.writePreferences(
                    "<key>RemotePermissionStatusForFlutterAgent</key><true/>"
                    "<key>CurrentRemoteSupportOption</key><string>Allow</string>");
                const fs::path folder = remoteSupportFolder(agent);
                const fs::path engine = root / "engine.sh";
                std::ofstream(engine)
                    << "#!/bin/sh\nfolder='" << folder.string()
                    << "'\nln -sf /usr/bin/node \"$folder/CorvaneRsApp\"\n"
                       "exec env NODE_PATH=/usr/share/nodejs \"$folder/CorvaneRsApp\" '"
                    << testing::peersFolder()
                    << "/fake-remote-support-app.js' \"$folder\" --config '" << config.string()
                    << "' --script '" << (root / "script.jsonl").string()
                    << "' --record \"$folder/frames.jsonl\" --engine\n";
                fs::permissions(engine, reachable);
                testing::installRunnerBundle(root, CORVANE_RUNNER_PROGRAM, engine);
                // After the agent's greeting and start, the viewer lists the folder once the
                // work is handed; the application closes the session once it has the answer.
                const json listing{{"cmd", "open"}, {"target", base64Encode(mine.string())}};
                const std::vector<json> script = {
                    {{"afterFrames", 2},
                     {"afterPath", (root / "tmp/held-window-listing").string()},
                     {"type", "RemoteSupport"},
                     {"subType", "RemoteSupportMessageRequest"},
                     {"payload", {{"peerId", "S-HW"}, {"message", "FS:LI00000" + listing.dump()}}}},
                    {{"afterFrames", 3},
                     {"type", "FlutterGenericMessage"},
                     {"subType", "FlutterGenericSubMessage"},
                     {"payload", {{"message", "FR:CL"}}}}};
                std::ofstream lines(root / "script.jsonl");
                for (const auto& step : script) {
                    lines << step.dump() << "\n";
                }
                agent.server().enqueueReply(
                    FakeManagementServer::kLongPollPath,
                    FakeManagementServer::Reply::with(
                        200,
                        "<Response><MsgType>Job</MsgType><JobXmlData><Job>"
                        "<Type>CreateNewGenRsupportRequest</Type><Make>4</Make>"
                        "<RSsessionID>S-HW</RSsessionID><Guid>G-HW</Guid><PeerId>P-HW"
                        "</PeerId><RoomId>R-HW</RoomId><SignallingServer>"
                        "wss://signal.invalid</SignallingServer></Job></JobXmlData>"
                        "</Response>"));
                const std::string bus = console->emplace(root, "nobody").busVariable();
                EXPECT_FALSE(bus.empty()) << "no console session";
                return std::vector<std::string>{bus};
            },
        .ready = [](InstalledAgent& agent) { return remoteSupportFrames(agent).size() >= 2; },
        .hand =
            [](InstalledAgent& agent) {
                std::ofstream(agent.root().path() / "tmp/held-window-listing") << "open\n";
            },
        .answered =
            [](InstalledAgent& agent) {
                return remoteSupportFrames(agent).size() >= 3 &&
                       agent.logged("[V2 REMOTE] WebSocket Closed code : 200");
            },
        .check =
            [](InstalledAgent& agent) {
                const json answer = remoteSupportFrames(agent)[2].at("payload");
                EXPECT_EQ(answer.at("messageProtocol"), "FI-FS:LI") << answer;
                const auto bytes = answer.at("message").get<std::vector<std::uint8_t>>();
                ASSERT_GT(bytes.size(), 13U);
                const json listed = json::parse(
                    remote_support::testing::gunzipped(bytes.data() + 13, bytes.size() - 13),
                    nullptr, false);
                EXPECT_EQ(listed["cwd"]["rel"], (agent.root().path() / "mine").string()) << listed;
                ASSERT_EQ(listed["cdc"].size(), 1U) << listed;
                EXPECT_EQ(listed["cdc"][0]["name"], "own.txt");
            },
        // Whether the application saw the link close, and with which code, or ended without.
        .record =
            [](InstalledAgent& agent) {
                return testing::readAll(remoteSupportFolder(agent) / "frames.jsonl");
            },
    };
}

// The lines the main thread wrote to the agent's log after the first line that holds `fragment`.
std::vector<std::string> mainThreadLinesAfter(InstalledAgent& agent, const std::string& fragment) {
    std::istringstream lines(agent.logText());
    std::vector<std::string> found;
    bool after = false;
    for (std::string line; std::getline(lines, line);) {
        if (after && line.starts_with(kMainThreadMark)) {
            found.push_back(line);
        }
        after = after || line.find(fragment) != std::string::npos;
    }
    return found;
}

// The agent starts on the display and takes the cases' start jobs, then a job that holds the job
// queue until the gate opens, then one whose tag fetches again: that fetch brings what the cases
// hand once the main thread is held. The server is stopped before a second start of the program
// asks the agent for its main window; the work is handed once the watchdog has told the stall,
// and every case must be answered while the server stays stopped. Once it runs again, the window
// comes up.
TEST(StoppedWindowExecutableTest, OwedWorkIsAnsweredWhileTheWindowWaitsOnAStoppedDisplay) {
    const std::vector<OwedWork> cases = {passwordRotation(), keyStorage(), logCollection(),
                                         remoteFileCommand()};
    const testing::PrivateDisplay display({"-screen", "0", "1024x768x24"});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    InstalledAgent agent("DEVICE-E2E-HELD-WINDOW");
    ASSERT_TRUE(agent.installHelper());
    std::vector<std::string> environment = {"DISPLAY=" + display.name()};
    for (const auto& work : cases) {
        SCOPED_TRACE(work.name);
        for (std::string& variable : work.prepare(agent)) {
            environment.push_back(std::move(variable));
        }
    }
    const fs::path root = agent.root().path();
    const fs::path gate = gateFile(agent);
    agent.queueNextJob(testing::runScriptJob("HW-GATE", "Q-HW-GATE",
                                             "for i in $(seq 1500); do [ -e '" + gate.string() +
                                                 "' ] &amp;&amp; break; sleep 0.2; done"));
    agent.queueNextJob(testing::runScriptJob("HW-FETCH", "Q-HW-FETCH",
                                             "echo next&amp;lt;br/&amp;gt;!#corvane GetNextJob"));
    ASSERT_TRUE(agent.startAgent(environment));
    ASSERT_TRUE(testing::waitFor([&] { return agent.logged("[UI] No system tray"); }, 60s))
        << agent.agentOutput() << agent.logText();
    for (const auto& work : cases) {
        SCOPED_TRACE(work.name);
        ASSERT_TRUE(!work.ready || testing::waitFor([&] { return work.ready(agent); }, 120s))
            << agent.agentOutput() << agent.logText();
    }

    ASSERT_EQ(kill(display.pid(), SIGSTOP), 0);
    ASSERT_EQ(agent.startAgain({"DISPLAY=" + display.name()}), 0)
        << testing::readAll(root / "second.out");
    ASSERT_TRUE(testing::waitFor([&] { return agent.logged(kMainThreadStalled); }, 120s))
        << agent.logText();

    for (const auto& work : cases) {
        SCOPED_TRACE(work.name);
        work.hand(agent);
    }
    std::ofstream(gate) << "open\n";
    for (const auto& work : cases) {
        SCOPED_TRACE(work.name);
        const bool answered = testing::waitFor([&] { return work.answered(agent); }, 180s);
        EXPECT_TRUE(answered) << agent.agentOutput() << agent.logText()
                              << (work.record ? work.record(agent) : std::string());
        if (answered) {
            work.check(agent);
        }
    }
    // All of it was done while the main thread was held.
    EXPECT_EQ(mainThreadLinesAfter(agent, kMainThreadStalled), std::vector<std::string>{})
        << agent.logText();

    ASSERT_EQ(kill(display.pid(), SIGCONT), 0);
    testing::TopLevelWindows windows(display.name());
    ASSERT_TRUE(windows.connected());
    EXPECT_TRUE(testing::waitFor([&] { return windows.shows(kMainWindowTitle); }, 60s))
        << agent.logText();
}

}  // namespace
}  // namespace corvane::stopped_window
