#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/remote_support/FrameTestSupport.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/RunnerBundle.h"
#include "tests/support/StubTools.h"
#include "tests/support/x11/InputProbe.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kDeviceId = "DEVICE-E2E-V2";
constexpr const char* kSessionId = "S-V2";
// The key and IV that the agent and the application share, of the test's own.
constexpr const char* kKey = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
constexpr const char* kIV = "EBESExQVFhcYGRobHB0eHw==";

bool portAcceptsConnections(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// The built agent under a temporary root folder with the real helper tool, the real runner in
// its bundle and, as the runner's engine, the fake remote-support application. nobody is the
// console user, as whom the agent launches the application.
class RemoteSupportV2ExecutableTest : public ::testing::Test {
  protected:
    RemoteSupportV2ExecutableTest() {
        fs::permissions(root(), fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        const fs::path config = agent_.root().dataFolder() / "AgentConfig.plist";
        std::ofstream(config, std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>NTPServers</key><array/>"
               "<key>RemoteSupportKey</key><string>"
            << kKey << "</string><key>RemoteSupportIV</key><string>" << kIV
            << "</string></dict></plist>\n";
        // The screen-recording permission is known: the start-up launches nothing.
        agent_.writePreferences(
            "<key>RemotePermissionStatusForFlutterAgent</key><true/>"
            "<key>CurrentRemoteSupportOption</key><string>Allow</string>");
        // The engine runs the application through a link whose name begins "Corvane", so that
        // lsof names its listener so; it writes its port file, records and plays in the log
        // folder that the agent gives to the console user.
        const fs::path engine = root() / "engine.sh";
        std::ofstream(engine) << "#!/bin/sh\n"
                                 "folder='"
                              << logFolder().string()
                              << "'\n"
                                 "ln -sf /usr/bin/node \"$folder/CorvaneRsApp\"\n"
                                 "exec env NODE_PATH=/usr/share/nodejs \"$folder/CorvaneRsApp\" '"
                              << testing::peersFolder()
                              << "/fake-remote-support-app.js' \"$folder\" "
                              << "--config '" << config.string() << "' --script '"
                              << (root() / "script.jsonl").string()
                              << "' --record \"$folder/frames.jsonl\" --engine\n";
        fs::permissions(engine, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        testing::installRunnerBundle(root(), CORVANE_RUNNER_PROGRAM, engine);
    }

    const fs::path& root() { return agent_.root().path(); }
    fs::path logFolder() { return agent_.root().dataFolder() / "Logs/RemoteSupport"; }

    // What the application recorded, one JSON value per event.
    std::vector<json> recorded() {
        std::vector<json> events;
        std::istringstream lines(testing::readAll(logFolder() / "frames.jsonl"));
        for (std::string line; std::getline(lines, line);) {
            events.push_back(json::parse(line, nullptr, false));
        }
        return events;
    }
    // The recorded events of one kind.
    std::vector<json> recorded(const std::string& kind) {
        std::vector<json> events;
        for (const auto& event : recorded()) {
            if (event.value("event", "") == kind) {
                events.push_back(event);
            }
        }
        return events;
    }
    // What the agent sent as binary frames, as it sent them.
    std::vector<std::string> binaries() {
        std::vector<std::string> sent;
        for (const auto& event : recorded("binary")) {
            const auto bytes = base64Decode(event.at("base64").get<std::string>());
            sent.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : "");
        }
        return sent;
    }
    std::vector<json> frames() {
        std::vector<json> envelopes;
        for (const auto& event : recorded("frame")) {
            envelopes.push_back(event.at("envelope"));
        }
        return envelopes;
    }

    // The application will play `script` (JSON lines); the agent, started on the display `display`
    // (none: "") with nobody at the console, is handed a V2 request by the long poll. False (with
    // the reason) when the agent does not start.
    ::testing::AssertionResult startSession(const std::vector<json>& script,
                                            const std::string& display = "") {
        std::ofstream lines(root() / "script.jsonl");
        for (const auto& step : script) {
            lines << step.dump() << "\n";
        }
        lines.close();
        agent_.server().enqueueReply(
            testing::FakeManagementServer::kLongPollPath,
            testing::FakeManagementServer::Reply::with(
                200, std::string("<Response><MsgType>Job</MsgType><JobXmlData><Job>"
                                 "<Type>CreateNewGenRsupportRequest</Type><Make>4</Make>"
                                 "<RSsessionID>") +
                         kSessionId +
                         "</RSsessionID><Guid>G-V2</Guid><PeerId>P-V2</PeerId>"
                         "<RoomId>R-V2</RoomId><SignallingServer>wss://signal.invalid"
                         "</SignallingServer></Job></JobXmlData></Response>"));
        const std::string bus = session_.emplace(root(), "nobody").busVariable();
        if (bus.empty()) {
            return ::testing::AssertionFailure() << "no console session";
        }
        if (const auto installed = agent_.installHelper(); !installed) {
            return installed;
        }
        std::vector<std::string> environment{bus, "QT_QPA_PLATFORM=offscreen"};
        if (!display.empty()) {
            environment.push_back("DISPLAY=" + display);
        }
        if (!agent_.startAgent(environment)) {
            return ::testing::AssertionFailure() << "the agent did not start";
        }
        return ::testing::AssertionSuccess();
    }
    // Waits until the application's close has ended the session: the agent kills the runner, and
    // the kernel ends its engine, so nothing keeps the port. False (with the reason) when that
    // does not come.
    ::testing::AssertionResult sessionEnded() {
        const bool ended = testing::waitFor(
            [&] {
                port_ = testing::readAll(logFolder() / "CorvaneRsPort.txt");
                return agent_.logged("[V2 REMOTE] WebSocket Closed code : 200") &&
                       agent_.logged("terminated successfully.") && !port_.empty() &&
                       !portAcceptsConnections(std::stoi(port_));
            },
            120s);
        if (!ended) {
            return ::testing::AssertionFailure() << agent_.agentOutput() << agent_.logText()
                                                 << testing::readAll(logFolder() / "frames.jsonl");
        }
        return ::testing::AssertionSuccess();
    }
    // The session from its start to the application's close.
    ::testing::AssertionResult serveSession(const std::vector<json>& script,
                                            const std::string& display = "") {
        if (const auto started = startSession(script, display); !started) {
            return started;
        }
        return sessionEnded();
    }

    testing::InstalledAgent agent_{kDeviceId};
    std::optional<testing::ConsoleSession> session_;
    std::string port_;
};

// A viewer's message as the application plays it once the agent has sent `afterFrames` frames.
json viewerMessage(int afterFrames, const std::string& message) {
    return json{{"afterFrames", afterFrames},
                {"type", "RemoteSupport"},
                {"subType", "RemoteSupportMessageRequest"},
                {"payload", {{"peerId", kSessionId}, {"message", message}}}};
}
// The application's close, once the agent has sent `afterFrames` frames.
json applicationClose(int afterFrames) {
    return json{{"afterFrames", afterFrames},
                {"type", "FlutterGenericMessage"},
                {"subType", "FlutterGenericSubMessage"},
                {"payload", {{"message", "FR:CL"}}}};
}

// A V2 request from the long poll: the agent launches the application as the console user, finds
// its port with lsof through the helper, opens the local link, greets and starts the session by
// the option (Allow). A viewer's consent request that the application plays is answered, and the
// application's close ends the session and kills the runner and with it the application.
TEST_F(RemoteSupportV2ExecutableTest, LongPollV2RequestIsServedOverTheApplicationsLink) {
    ASSERT_TRUE(serveSession({viewerMessage(2, "PV:VN"), applicationClose(3)}));

    const auto sent = frames();
    ASSERT_EQ(sent.size(), 3u) << testing::readAll(logFolder() / "frames.jsonl");
    const std::regex uuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    for (const auto& envelope : sent) {
        EXPECT_TRUE(std::regex_match(envelope.at("msgID").get<std::string>(), uuid)) << envelope;
    }
    EXPECT_EQ(sent[0].at("type"), "FlutterGenericMessage");
    EXPECT_EQ(sent[0].at("subType"), "FlutterGenericSubMessage");
    EXPECT_EQ(sent[0].at("payload"), json({{"message", "RS:SP"}}));
    EXPECT_EQ(sent[1].at("type"), "RemoteSupport");
    EXPECT_EQ(sent[1].at("subType"), "StartRemoteSupportRequest");
    EXPECT_EQ(sent[1].at("payload"), json({{"serverurl", "wss://signal.invalid"},
                                           {"rsessionid", kSessionId},
                                           {"roomId", "R-V2"},
                                           {"peerId", "P-V2"},
                                           {"DeviceId", kDeviceId},
                                           {"isScreenPermissionGranted", true}}));
    EXPECT_EQ(sent[2].at("type"), "RemoteSupport");
    EXPECT_EQ(sent[2].at("subType"), "RemoteSupportMessageRequest");
    const std::string granted = "FI-SE:NO";
    EXPECT_EQ(sent[2].at("payload"),
              json({{"peerId", kSessionId},
                    {"messageProtocol", granted},
                    {"message", std::vector<int>(granted.begin(), granted.end())}}));
    // The runner answered the application's channel; without a display it may not record.
    EXPECT_EQ(recorded("channel"),
              std::vector<json>{
                  json({{"event", "channel"}, {"answer", {{"id", 1}, {"result", false}}}})});

    // The application ran as the console user and listened where lsof found it.
    struct stat portFile {};
    ASSERT_EQ(::stat((logFolder() / "CorvaneRsPort.txt").c_str(), &portFile), 0);
    EXPECT_EQ(portFile.st_uid, 65534u);
    EXPECT_TRUE(agent_.logged("[V2 REMOTE] Found unused port: " + port_));
}

// The viewer's screen and pointer over the V2 link, with the agent started on a 1440×900 X display
// of the test's own: its size, the screen's parameters and one frame, and a click that moves the
// real pointer.
TEST_F(RemoteSupportV2ExecutableTest, ViewerGetsAFrameOfTheDisplayAndMovesItsPointer) {
    const testing::PrivateDisplay display({"-screen", "0", "1440x900x24"});
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    testing::InputProbe probe(display.name());
    ASSERT_TRUE(probe.connected());
    probe.paintRoot(0xff0000, 0x00ff00, 0x0000ff, 0xffffff);

    // The viewer shows the screen at 720×450: a point there is twice as far on the screen, moved
    // by the link's correction: (100, 200) lands on (194, 406). The application's close follows
    // the answer to the greeting, after everything before it has been served.
    ASSERT_TRUE(
        serveSession({viewerMessage(2, "RS:UD07200450"), viewerMessage(2, "RS:HC01000200"),
                      viewerMessage(2, "RS:SU"), viewerMessage(2, "PV:VN"), applicationClose(3)},
                     display.name()));

    const auto sent = binaries();
    ASSERT_EQ(sent.size(), 2u) << testing::readAll(logFolder() / "frames.jsonl");
    EXPECT_EQ(sent[0], "RS:SI0520000");
    ASSERT_GT(sent[1].size(), 12u);
    EXPECT_EQ(sent[1].substr(0, 5), "RS:JG");
    EXPECT_EQ(
        sent[1].substr(5, 7),
        (std::ostringstream() << std::setw(7) << std::setfill('0') << sent[1].size() - 12).str());
    // The link's own step: half the size, quality 80; the root's four colours in their corners.
    const auto frame = remote_support::frame_testing::decodeJpeg(
        reinterpret_cast<const std::uint8_t*>(sent[1].data()) + 12, sent[1].size() - 12);
    ASSERT_TRUE(frame.valid);
    remote_support::frame_testing::saveFramePng(frame, "RemoteSupportV2Executable_frame");
    EXPECT_EQ(frame.width, 720);
    EXPECT_EQ(frame.height, 450);
    EXPECT_EQ(frame.firstQuantizer, 6);
    const std::vector<std::pair<std::pair<int, int>, std::uint32_t>> corners = {
        {{180, 112}, 0xff0000},
        {{540, 112}, 0x00ff00},
        {{180, 337}, 0x0000ff},
        {{540, 337}, 0xffffff}};
    for (const auto& [at, colour] : corners) {
        EXPECT_TRUE(
            remote_support::frame_testing::coloursAlike(frame.rgbAt(at.first, at.second), colour))
            << at.first << "," << at.second << ": " << std::hex << frame.rgbAt(at.first, at.second);
    }

    EXPECT_EQ(probe.pointer(), std::make_pair(194, 406));
}

// The console user leaves while the viewer is admitted (a log-out during the session), and then
// the viewer works with files. Nothing is read, made, removed or written: each listing, mkdir and
// rm is answered with the failed listing that names the cause, the upload is refused at its
// announcement with its cause, and the download request, whose failures have no answer, is only
// logged. The folder is nobody's own, so that a command carried out with the former console
// user's rights, or with root's, would show in it.
TEST_F(RemoteSupportV2ExecutableTest, WithoutConsoleUserEachFileCommandIsAnsweredWithTheCause) {
    const fs::path mine = root() / "mine";
    fs::create_directories(mine);
    std::ofstream(mine / "own.txt") << "mine";
    for (const fs::path& item : {mine, mine / "own.txt"}) {
        ASSERT_EQ(::chown(item.c_str(), 65534, 65534), 0) << item;
    }
    const fs::path consoleLeft = root() / "console-left";
    const auto listing = [](const json& request) {
        return viewerMessage(2, "FS:LI00000" + request.dump());
    };
    const std::string upload = (mine / "up.bin").string();
    json announcement = viewerMessage(
        2, "FS:RU" +
               (std::ostringstream() << std::setw(5) << std::setfill('0') << upload.size()).str() +
               upload + std::string(15, 'z') + "000000000000004");
    // Nothing of the viewer's comes before the console user has gone.
    announcement["afterPath"] = consoleLeft.string();
    const json download{{"afterFrames", 2},
                        {"type", "RemoteSupportDownload"},
                        {"subType", "RemoteSupportDownloadRequest"},
                        {"payload",
                         {{"message", "download"},
                          {"peerId", kSessionId},
                          {"requestedAdminFileLocations", (mine / "own.txt").string()},
                          {"requestGuid", "G-DL"},
                          {"fileRequestType", "SingleFile"}}}};
    // The answers to the download and the three listings come after the binary refusal of the
    // upload, on the same link: once the application has the last of them, it has everything.
    ASSERT_TRUE(startSession(
        {announcement, download,
         listing({{"cmd", "open"}, {"target", base64Encode(mine.string())}}),
         listing({{"cmd", "mkdir"}, {"current", base64Encode(mine.string())}, {"name", "made"}}),
         listing({{"cmd", "rm"},
                  {"current", base64Encode(mine.string())},
                  {"targets", {base64Encode((mine / "own.txt").string())}}}),
         applicationClose(6)}));
    // The session has started, and the viewer was admitted, once the agent's second frame came.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const std::string events = testing::readAll(logFolder() / "frames.jsonl");
            const auto first = events.find("{\"event\":\"frame\"");
            return first != std::string::npos &&
                   events.find("{\"event\":\"frame\"", first + 1) != std::string::npos;
        },
        120s))
        << agent_.agentOutput() << agent_.logText();
    ASSERT_TRUE(session_->end());
    std::ofstream(consoleLeft).close();
    ASSERT_TRUE(sessionEnded());

    const json failed = remote_support::testing::failedListing("No user at the console");
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 6u) << testing::readAll(logFolder() / "frames.jsonl");
    EXPECT_EQ(sent[2].at("type"), "RemoteSupportDownload");
    EXPECT_EQ(sent[2].at("subType"), "RemoteSupportDownloadResponse");
    EXPECT_EQ(sent[2].at("payload"), (json{{"currentFileLocation", ""},
                                           {"error", "No user at the console"},
                                           {"peerId", kSessionId},
                                           {"requestGuid", "G-DL"}}));
    for (std::size_t answer = 3; answer < sent.size(); ++answer) {
        SCOPED_TRACE(answer);
        EXPECT_EQ(sent[answer].at("type"), "RemoteSupport");
        EXPECT_EQ(sent[answer].at("subType"), "RemoteSupportMessageRequest");
        const json& payload = sent[answer].at("payload");
        EXPECT_EQ(payload.at("peerId"), kSessionId);
        EXPECT_EQ(payload.at("messageProtocol"), "FI-FS:LI");
        const auto bytes = payload.at("message").get<std::vector<std::uint8_t>>();
        const std::string header(bytes.begin(),
                                 bytes.begin() + std::min<std::size_t>(13, bytes.size()));
        ASSERT_EQ(header.substr(0, 8), "FI-FS:LI");
        ASSERT_EQ(std::stoul(header.substr(8)), bytes.size() - 13);
        EXPECT_EQ(
            json::parse(remote_support::testing::gunzipped(bytes.data() + 13, bytes.size() - 13),
                        nullptr, false),
            failed);
    }
    EXPECT_EQ(binaries(), std::vector<std::string>{"FS:UE00022No user at the console"});

    // Each of the five commands is logged with its cause, and none with the viewer's path.
    const std::string log = agent_.logText();
    std::size_t refusals = 0;
    for (std::size_t at = 0;
         (at = log.find("[V2 REMOTE] File command not carried out: No user at the console\n",
                        at)) != std::string::npos;
         ++at) {
        ++refusals;
    }
    EXPECT_EQ(refusals, 5u) << log;
    EXPECT_EQ(log.find(mine.string()), std::string::npos) << log;

    std::vector<fs::path> left;
    for (const auto& entry : fs::directory_iterator(mine)) {
        left.push_back(entry.path());
    }
    EXPECT_EQ(left, std::vector<fs::path>{mine / "own.txt"});
    EXPECT_EQ(testing::readAll(mine / "own.txt"), "mine");
    const fs::path documents = agent_.root().dataFolder() / "Documents";
    EXPECT_TRUE(!fs::exists(documents) || fs::is_empty(documents));
}

}  // namespace
}  // namespace corvane
