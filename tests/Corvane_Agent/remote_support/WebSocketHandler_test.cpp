#include "Corvane_Agent/remote_support/WebSocketHandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteFileCommands.h"
#include "Corvane_Agent/remote_support/RemoteFileTexts.h"
#include "platform/asuser/WorkerTaskRunner.h"
#include "platform/url/Url.h"
#include "platform/websocket/Manager.h"
#include "tests/Corvane_Agent/remote_support/RemoteFileTestSupport.h"
#include "tests/Corvane_Agent/remote_support/RemoteSessionPeers.h"
#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"
#include "tests/support/FakeScreenModes.h"
#include "tests/support/LockedList.h"
#include "tests/support/StubTools.h"

namespace corvane::remote_support::testing {
namespace {

using nlohmann::json;

class CountingInhibitor : public power::DisplaySleepInhibitor {
  public:
    Result<power::InhibitCookie> inhibit(const std::string&) override {
        return static_cast<power::InhibitCookie>(++holds);
    }
    std::optional<Error> release(power::InhibitCookie) override { return std::nullopt; }
    std::atomic<int> holds{0};
};

// Sessions on the real WebSocket client against a recording peer on loopback: the relay over
// TLS, the remote-support application's link in plain text.
class WebSocketHandlerTest : public RemoteServiceTest {
  protected:
    WebSocketHandlerTest() {
        manager_ = std::make_unique<websocket::Manager>(
            clock_, [this] { return ++socketIds_; },
            websocket::ManagerOptions{certificate_.cert()});
    }
    ~WebSocketHandlerTest() override {
        handler_.reset();
        // A connection's end is delivered on the service's queue, which runs on its own.
        manager_.reset();
    }

    WebSocketHandlerEnvironment environment(int port) {
        WebSocketHandlerEnvironment env;
        env.manager = manager_.get();
        env.service = [this] { return service_; };
        env.handlers = handlers_->asHandlers(handlers_);
        if (files_) {
            env.handlers.files = files_;
        }
        env.sleep = &sleep_;
        env.serverPath = [port] { return "https://localhost:" + std::to_string(port) + "/x"; };
        env.portFile = root_.path() / "CorvaneRsPort.txt";
        env.findPort = [port](std::function<void(const std::string&)> completion) {
            // The lookup answers on a thread of its own, as the helper's reply does.
            std::thread([completion, port] { completion(std::to_string(port)); }).detach();
        };
        env.endNextGenRemoteSession = [this](bool terminate) { ends_.push(terminate); };
        env.hardware = std::make_shared<HardwareUtil>(
            HardwareEnvironment{nullptr, [] { return std::string("arm64"); }, screen_});
        env.savedResolution = [] { return std::string("1920x1080"); };
        return env;
    }

    bool pumpUntil(const std::function<bool()>& condition) { return untilOnQueue(condition); }
    bool pumpUntilBinaries(RecordingWsPeer& peer, std::size_t count) {
        return pumpUntil([&] { return peer.binaries().size() >= count; });
    }
    // A relay session of `make` whose greeting has arrived.
    void openRelay(RecordingWsPeer& peer, const std::string& make) {
        onQueue([&] {
            handler_ = WebSocketHandler::makeRelay(environment(peer.port()), make, "S", "G");
        });
        ASSERT_TRUE(pumpUntilBinaries(peer, 1));
    }
    void setOption(RemoteSupportOption option) { service_->setRemoteSupportOption(option); }
    bool logged(const std::string& fragment) const { return log_->contains(fragment); }
    // The file service with root at the console, whose rights are root's.
    static std::shared_ptr<RemoteFileCommands> rootsFileCommands() {
        return std::make_shared<RemoteFileCommands>(RemoteFileEnvironment{
            .openFile = {},
            .consoleUser = [] { return std::string("root"); },
            .userTasks = std::make_shared<asuser::WorkerTaskRunner>(
                corvane::testing::reachableProgram(CORVANE_USER_WORKER_PATH))});
    }

    LocalhostCertificate certificate_;
    std::atomic<int> socketIds_{0};
    std::unique_ptr<websocket::Manager> manager_;
    std::shared_ptr<RecordingCommandHandlers> handlers_ =
        std::make_shared<RecordingCommandHandlers>();
    // The real file service in place of the recorder's part, when a test sets it.
    std::shared_ptr<RemoteFileCommands> files_;
    std::shared_ptr<CountingInhibitor> inhibitor_ = std::make_shared<CountingInhibitor>();
    SleepManager sleep_{inhibitor_};
    // The session's ends, asked for on the handler's queue and read on the test's thread.
    corvane::testing::LockedList<bool> ends_;
    std::shared_ptr<corvane::testing::FakeScreenModes> screen_ =
        std::make_shared<corvane::testing::FakeScreenModes>(
            screen::ScreenMode{1920, 1080},
            std::vector<screen::ScreenMode>{{1920, 1080}, {1280, 800}});
    PostCounter popups_{"callingAutoDismissalPopup"};
    std::shared_ptr<WebSocketHandler> handler_;
};

std::vector<std::string> relayPeerOptions(const LocalhostCertificate& certificate) {
    return {"--cert", certificate.cert(), "--key", certificate.key()};
}

TEST(RelayAddress, SchemeQueryAndEscapes) {
    const struct {
        const char* serverPath;
        const char* guid;
        std::optional<std::string> address;
    } cases[] = {
        {"https://h/x", "G", "wss://h/x/remotesupport?type=device&make=2&id=G&sessionId=S"},
        {"h/x", "G", "wss://h/x/remotesupport?type=device&make=2&id=G&sessionId=S"},
        {"ftp://h/x", "G", "wss://h/x/remotesupport?type=device&make=2&id=G&sessionId=S"},
        {"https://h/x", "a&b=c#d",
         "wss://h/x/remotesupport?type=device&make=2&id=a%26b%3Dc%23d&sessionId=S"},
        {"", "G", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(relayAddress(c.serverPath, "2", c.guid, "S"), c.address) << c.serverPath;
    }
}

TEST_F(WebSocketHandlerTest, RelayConsentAnswerByOption) {
    ASSERT_TRUE(certificate_.ok());
    const struct {
        RemoteSupportOption option;
        bool denyByAdmin;
        std::vector<std::string> replies;
        std::string silently;
        int popups;
    } cases[] = {
        {RemoteSupportOption::Allow, false, {"SE:NO"}, "", 0},
        {RemoteSupportOption::Deny, false, {"RS:PD", "RS:PD"}, "RemoteSupportSilently", 0},
        {RemoteSupportOption::Deny, true, {"RS:DS", "RS:DS"}, "RemoteSupportSilently", 0},
        {RemoteSupportOption::Prompt, false, {"SE:NO"}, "RemoteSupportSilently", 1},
        {RemoteSupportOption::AllowSilently, false, {"SE:NO"}, "RemoteSupportSilently", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.option)) + (c.denyByAdmin ? " by admin" : ""));
        RecordingWsPeer peer(relayPeerOptions(certificate_));
        setOption(c.option);
        UserDefaults::standard().set("DenyByAdmin", c.denyByAdmin);
        const int popupsBefore = popups_.count();
        openRelay(peer, "2");
        EXPECT_EQ(peer.events().front().at("url"),
                  "/x/remotesupport?type=device&make=2&id=G&sessionId=S");
        EXPECT_EQ(peer.binaries(), std::vector<std::string>{"PV:VN00005"});
        peer.sendText("PV:VN");
        ASSERT_TRUE(pumpUntilBinaries(peer, 1 + c.replies.size()));
        auto replies = peer.binaries();
        replies.erase(replies.begin());
        EXPECT_EQ(replies, c.replies);
        EXPECT_EQ(stored("RemoteSupportSilently"), c.silently);
        EXPECT_EQ(popups_.count() - popupsBefore, c.popups);
    }
    // Prompt on another make: no answer before the prompt's, the prompt still asked.
    RecordingWsPeer peer(relayPeerOptions(certificate_));
    setOption(RemoteSupportOption::Prompt);
    openRelay(peer, "5");
    const int popupsBefore = popups_.count();
    peer.sendText("PV:VN");
    peer.sendText("CM:HB");
    ASSERT_TRUE(pumpUntilBinaries(peer, 2));
    EXPECT_EQ(peer.binaries(), (std::vector<std::string>{"PV:VN00005", "CM:HB5PULSE"}));
    EXPECT_EQ(popups_.count() - popupsBefore, 1);
}

TEST_F(WebSocketHandlerTest, RelayServesCommandsOnlyAfterConsent) {
    ASSERT_TRUE(certificate_.ok());
    RecordingWsPeer peer(relayPeerOptions(certificate_));
    setOption(RemoteSupportOption::Allow);
    openRelay(peer, "2");
    handlers_->uploading = true;
    // Before consent: served codes and chunks are dropped; this session's own codes answer.
    for (const char* command : {"RS:SA", "KB:KY", "FS:LI", "CB:GT", "PS:LT", "chunk"}) {
        peer.sendBinary(command);
    }
    for (const char* ignored : {"PS:RS", "PS:RA", "SH:ST", "SH:CM", "SH:EX", "TC:SL", "TC:SD",
                                "TC:SU", "TC:SR", "RS:IT", "RS:SK", "RS:MS", "FS:DL", "FS:UL"}) {
        peer.sendText(ignored);
    }
    peer.sendBinary("\xff\xfe");
    peer.sendBinary("CM:HB");
    ASSERT_TRUE(pumpUntilBinaries(peer, 2));
    EXPECT_EQ(peer.binaries(), (std::vector<std::string>{"PV:VN00005", "CM:HB5PULSE"}));
    EXPECT_TRUE(handlers_->journal->empty());
    EXPECT_TRUE(logged("[SOCKET] Command dropped without consent: RS:SA"));
    EXPECT_TRUE(logged("[SOCKET] Unknown command dropped")) << "\"default\"";

    peer.sendText("PV:VN");
    peer.sendText("RS:SA");
    peer.sendBinary("upload-chunk");
    peer.sendText("text-is-no-chunk");
    for (const char* command : {"TC:CK01000200", "FS:LI00001/", "CB:CT", "PS:KL42"}) {
        peer.sendText(command);
    }
    peer.sendBinary("CM:HB");
    ASSERT_TRUE(pumpUntilBinaries(peer, 5));
    EXPECT_EQ(peer.binaries(), (std::vector<std::string>{"PV:VN00005", "CM:HB5PULSE", "SE:NO",
                                                         "RS:JG", "CM:HB5PULSE"}));
    EXPECT_EQ(*handlers_->journal,
              (std::vector<std::string>{"screen RS:SA ", "chunk upload-chunk", "input TC:CK",
                                        "files FS:LI", "clipboard CB:CT", "processes PS:KL"}));

    onQueue([&] { handler_->startRemoteNow(false); });
    peer.sendText("RS:SA");
    peer.sendText("CM:HB");
    ASSERT_TRUE(pumpUntilBinaries(peer, 6));
    EXPECT_EQ(peer.binaries().back(), "CM:HB5PULSE") << "refused: no screen frame";
}

TEST_F(WebSocketHandlerTest, RelaySessionEndsByCommandAndLeavesTheLists) {
    ASSERT_TRUE(certificate_.ok());
    for (const bool withNotice : {true, false}) {
        SCOPED_TRACE(withNotice ? "CM:ST" : "CM:RS");
        RecordingWsPeer peer(relayPeerOptions(certificate_));
        setOption(RemoteSupportOption::Allow);
        openRelay(peer, "2");
        service_->addRelaySessionId("S");
        service_->addConsentWaiter(handler_);
        UserDefaults::standard().set("RemoteSupportSilently", std::string());
        const auto noticesBefore = center_->added().size();
        const int normalsBefore = normals_.count();
        peer.sendText(withNotice ? "CM:ST" : "CM:RS");
        ASSERT_TRUE(pumpUntil([&] { return peer.events().back().at("event") == "close"; }));
        EXPECT_EQ(peer.events().back().at("code"), 1000);
        EXPECT_EQ(peer.events().back().at("reason"), "Normal Closure");
        ASSERT_TRUE(
            pumpUntil([&] { return service_->arrayRemoteSupportWebSocketObjects().empty(); }));
        EXPECT_TRUE(service_->promptRemoteSupportSocketObjects().empty());
        EXPECT_TRUE(service_->arrRemoteSupportSocketId().empty());
        EXPECT_TRUE(logged("[SOCKET] WebSocket Closed code : 1000 reason : "));
        EXPECT_TRUE(logged(" make : 2"));
        EXPECT_GE(normals_.count() - normalsBefore, 1);
        settle();
        bool closedNotice = false;
        for (std::size_t i = noticesBefore; i < center_->added().size(); ++i) {
            closedNotice |= center_->added()[i].identifier == "remote_notification_close";
        }
        EXPECT_EQ(closedNotice, withNotice);
    }
}

// Keys held down and a text set on the clipboard are the viewer's: both go with the session.
TEST_F(WebSocketHandlerTest, KeysTheViewerLeftPressedAreReleasedWhenTheSessionEnds) {
    ASSERT_TRUE(certificate_.ok());
    RecordingWsPeer peer(relayPeerOptions(certificate_));
    setOption(RemoteSupportOption::Allow);
    openRelay(peer, "2");
    // As the input service leaves them after "KB:KP" for Shift and "a" without "KB:KR".
    onQueue([&] { handler_->mediaState()->pressedKeys = {0, 56}; });
    handlers_->keyUps.clear();
    peer.sendText("CM:RS");
    ASSERT_TRUE(pumpUntil([&] { return handlers_->keyUps.size() == 2; }));
    EXPECT_EQ(handlers_->keyUps, (std::vector<int>{0, 56}));
    onQueue([&] { EXPECT_TRUE(handler_->mediaState()->pressedKeys.empty()); });
    EXPECT_EQ(handlers_->clipboardReleases, 1);
}

TEST_F(WebSocketHandlerTest, AnAnnouncedUploadIsForgottenWhenTheRelayCloses) {
    ASSERT_TRUE(certificate_.ok());
    files_ = rootsFileCommands();
    RecordingWsPeer peer(relayPeerOptions(certificate_));
    setOption(RemoteSupportOption::Allow);
    openRelay(peer, "2");
    peer.sendText("PV:VN");
    const std::string path = (root_.path() / "up.bin").string();
    const std::string length = file_texts::padded(static_cast<std::int64_t>(path.size()), 5);
    peer.sendText("FS:RU" + length + path + std::string(15, 'z') + "000000000000010");
    ASSERT_TRUE(pumpUntilBinaries(peer, 3));
    EXPECT_EQ(peer.binaries()[2], "FS:RU" + length + path + "000000000000000");
    EXPECT_TRUE(files_->uploadInProgress(*handler_));

    peer.close(1000);
    ASSERT_TRUE(pumpUntil([&] { return !files_->uploadInProgress(*handler_); }));
}

// Nothing runs the main queue here, as when a stopped display holds it: the greeting, the consent
// answer and a listing made by the user worker still reach the viewer.
TEST_F(WebSocketHandlerTest, AFileCommandIsAnsweredWithoutTheMainQueue) {
    ASSERT_TRUE(certificate_.ok());
    files_ = rootsFileCommands();
    std::filesystem::create_directories(root_.path() / "shared" / "inside");
    RecordingWsPeer peer(relayPeerOptions(certificate_));
    setOption(RemoteSupportOption::Allow);
    onQueue(
        [&] { handler_ = WebSocketHandler::makeRelay(environment(peer.port()), "2", "S", "G"); });
    ASSERT_TRUE(peer.waitForBinaries(1));
    peer.sendText("PV:VN");
    ASSERT_TRUE(peer.waitForBinaries(2));
    EXPECT_EQ(peer.binaries()[1], "SE:NO");

    const std::string folder = (root_.path() / "shared").string();
    peer.sendText("FS:LI00000" +
                  nlohmann::json{{"cmd", "open"}, {"target", base64Encode(folder)}}.dump());
    ASSERT_TRUE(peer.waitForBinaries(3));
    const std::string answer = peer.binaries()[2];
    ASSERT_EQ(answer.substr(0, 5), "FS:LI");
    const std::string gzip = answer.substr(10);
    ASSERT_EQ(std::stoul(answer.substr(5, 5)), gzip.size());
    const auto listing = nlohmann::json::parse(
        gunzipped(reinterpret_cast<const std::uint8_t*>(gzip.data()), gzip.size()));
    ASSERT_EQ(listing.at("cdc").size(), 1u) << listing.dump();
    EXPECT_EQ(listing["cdc"][0].at("name"), "inside");
    EXPECT_EQ(listing["cdc"][0].at("mime"), "directory");
}

TEST_F(WebSocketHandlerTest, RelayErrorIsLoggedAndEndsTheSession) {
    // No relay listens on the port any more.
    int port = 0;
    {
        RecordingWsPeer gone(relayPeerOptions(certificate_));
        port = gone.port();
    }
    onQueue([&] { handler_ = WebSocketHandler::makeRelay(environment(port), "2", "S", "G"); });
    service_->addRelaySessionId("S");
    ASSERT_TRUE(pumpUntil([&] { return logged("[SOCKET] WebSocket Error : "); }));
    EXPECT_TRUE(service_->arrRemoteSupportSocketId().empty());
}

TEST_F(WebSocketHandlerTest, TerminalSessionAppliesTheOptionOnOpen) {
    ASSERT_TRUE(certificate_.ok());
    {
        SCOPED_TRACE("Allow");
        RecordingWsPeer peer(relayPeerOptions(certificate_));
        setOption(RemoteSupportOption::Allow);
        openRelay(peer, "3");
        ASSERT_TRUE(pumpUntil([&] { return handlers_->terminals.size() == 1; }));
        EXPECT_EQ(peer.binaries(), std::vector<std::string>{"PV:VN"});
        EXPECT_EQ(inhibitor_->holds, 1);
        EXPECT_EQ(service_->arrRemoteSupportSocketId(), std::vector<std::string>{"S"});
        peer.sendText("pwd\n");
        for (const char* frame : {"ls\n", "CM:HB", "CM:HBls", "TM:RS00800024", "CM:ST"}) {
            peer.sendBinary(frame);
        }
        ASSERT_TRUE(pumpUntil([&] { return handlers_->journal->back() == "terminate"; }));
        EXPECT_EQ(*handlers_->journal,
                  (std::vector<std::string>{"terminal", "write ls\n", "size TM:RS00800024",
                                            "terminate"}));
        // Output reaches the relay as raw bytes; a character split between reads stays whole.
        handlers_->terminals[0]->output({'a', 'b', 'c'});
        handlers_->terminals[0]->output({0xC3});
        handlers_->terminals[0]->output({0xA9});
        ASSERT_TRUE(pumpUntilBinaries(peer, 3));
        EXPECT_EQ(peer.binaries(), (std::vector<std::string>{"PV:VN", "abc", "\xC3\xA9"}));
    }
    {
        SCOPED_TRACE("Deny");
        handlers_->journal->clear();
        RecordingWsPeer peer(relayPeerOptions(certificate_));
        setOption(RemoteSupportOption::Deny);
        openRelay(peer, "3");
        ASSERT_TRUE(pumpUntil([&] { return peer.events().back().at("event") == "close"; }));
        EXPECT_EQ(peer.binaries(), (std::vector<std::string>{"PV:VN", "RS:PD"}));
        EXPECT_EQ(peer.events().back().at("code"), 1000);
        EXPECT_TRUE(handlers_->journal->empty()) << "no shell";
    }
    {
        SCOPED_TRACE("Prompt");
        RecordingWsPeer peer(relayPeerOptions(certificate_));
        setOption(RemoteSupportOption::Prompt);
        const int popupsBefore = popups_.count();
        openRelay(peer, "3");
        ASSERT_TRUE(pumpUntil([&] { return popups_.count() > popupsBefore; }));
        EXPECT_TRUE(handlers_->journal->empty());
        EXPECT_EQ(service_->promptRemoteSupportSocketObjects().size(), 1u);
        peer.sendBinary("ls\n");
        // The frame must have been dropped before consent, not merely sent.
        ASSERT_TRUE(pumpUntil([&] { return logged("[SOCKET] Terminal input dropped"); }));
        service_->startRemoteSupportSession();
        peer.sendBinary("ls\n");
        ASSERT_TRUE(pumpUntil([&] { return handlers_->journal->size() == 2; }));
        EXPECT_EQ(*handlers_->journal, (std::vector<std::string>{"terminal", "write ls\n"}))
            << "typed only once the shell runs";
    }
}

// ---- The V2 link ----

json decipheredFrame(const std::string& text) {
    const auto plain = NextGenUtility::crypt(NextGenUtility::decrypt, text);
    if (!plain) {
        return {};
    }
    auto envelope = json::parse(*plain);
    envelope["payload"] = json::parse(envelope.at("payload").get<std::string>());
    return envelope;
}

std::string enciphered(FlutterMsgType type, FlutterSubMsgType subType, const json& payload) {
    return NextGenUtility::crypt(NextGenUtility::encrypt,
                                 NextGenUtility::makeEnvelope(type, subType, payload.dump()))
        .value_or("");
}

class NextGenLinkTest : public WebSocketHandlerTest {
  protected:
    // The V2 frames the application received, deciphered.
    std::vector<json> frames() const {
        std::vector<json> out;
        for (const auto& event : peer_.events()) {
            if (event.at("event") == "text") {
                out.push_back(decipheredFrame(event.at("data").get<std::string>()));
            }
        }
        return out;
    }
    bool pumpUntilFrames(std::size_t count) {
        return pumpUntil([&] { return frames().size() >= count; });
    }
    void openLink() {
        root_.writeFile("CorvaneRsPort.txt", std::to_string(peer_.port()));
        onQueue([&] {
            handler_ = WebSocketHandler::makeNextGen(environment(peer_.port()), "", "", "", "", "",
                                                     true, false);
        });
    }
    void fromPeer(const std::string& peer, const std::string& message,
                  FlutterSubMsgType subType = FlutterSubMsgType::RemoteSupportMessageRequest) {
        peer_.sendText(enciphered(FlutterMsgType::RemoteSupport, subType,
                                  {{"peerId", peer}, {"message", message}}));
    }
    void generic(const std::string& message) {
        peer_.sendText(enciphered(FlutterMsgType::FlutterGenericMessage,
                                  FlutterSubMsgType::FlutterGenericSubMessage,
                                  {{"message", message}}));
    }

    RecordingWsPeer peer_;
};

TEST_F(NextGenLinkTest, OpensGreetsAndHandlesQueuedRequestsInOrder) {
    setOption(RemoteSupportOption::Allow);
    openLink();
    onQueue([&] { handler_->handleNextGenRequest("4", "wss://signal", "s1", "room1", "p1"); });
    onQueue([&] { handler_->handleNextGenRequest("4", "wss://signal", "s2", "room2", "p2"); });
    onQueue([&] { EXPECT_EQ(handler_->queuedRequests(), 2u); });
    ASSERT_TRUE(pumpUntilFrames(3));
    EXPECT_TRUE(
        logged("[V2 REMOTE] internalWebSocket = ws://localhost:" + std::to_string(peer_.port())));
    onQueue([&] { EXPECT_TRUE(handler_->isConnected()); });
    EXPECT_TRUE(service_->v2Remote());
    ASSERT_EQ(handlers_->keyUps.size(), 128u);
    EXPECT_EQ(handlers_->keyUps.front(), 0);
    EXPECT_EQ(handlers_->keyUps.back(), 127);

    const auto sent = frames();
    EXPECT_EQ(sent[0].at("type"), "FlutterGenericMessage");
    EXPECT_EQ(sent[0].at("payload"), json({{"message", "RS:SP"}}));
    for (int i = 1; i <= 2; ++i) {
        const std::string n = std::to_string(i);
        EXPECT_EQ(sent[i].at("subType"), "StartRemoteSupportRequest");
        EXPECT_EQ(sent[i].at("payload"), json({{"serverurl", "wss://signal"},
                                               {"rsessionid", "s" + n},
                                               {"roomId", "room" + n},
                                               {"peerId", "p" + n},
                                               {"DeviceId", ""},
                                               {"isScreenPermissionGranted", true}}));
    }
    EXPECT_EQ(service_->peerIds(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(screen_->current(), (screen::ScreenMode{1280, 800}));
    EXPECT_EQ(screen_->switches(), (std::vector<screen::ScreenMode>{{1280, 800}}))
        << "the second session finds the screen lowered";

    onQueue([&] { handler_->initNextGenRemote(); });
    EXPECT_TRUE(logged("[V2 REMOTE] Init Method already called"));
    EXPECT_EQ(socketIds_, 1) << "no second socket";
}

// The application's listener is gone: the failure is logged with its cause, not only as a close
// of code 0, and the session ends.
TEST_F(NextGenLinkTest, LinkFailureIsLoggedAndEndsTheSession) {
    int port = 0;
    {
        RecordingWsPeer gone;
        port = gone.port();
    }
    root_.writeFile("CorvaneRsPort.txt", std::to_string(port));
    onQueue([&] {
        handler_ =
            WebSocketHandler::makeNextGen(environment(port), "", "", "", "", "", true, false);
    });
    ASSERT_TRUE(pumpUntil([&] { return logged("[V2 REMOTE] WebSocket Error : "); }));
    ASSERT_TRUE(pumpUntil([&] { return !ends_.all().empty(); }));
    EXPECT_EQ(ends_.all().front(), true);
}

TEST_F(NextGenLinkTest, RequestsByOption) {
    openLink();
    ASSERT_TRUE(pumpUntilFrames(1));
    setOption(RemoteSupportOption::Deny);
    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s1", "r", "p"); });
    ASSERT_TRUE(pumpUntilFrames(2));
    EXPECT_EQ(frames()[1].at("payload").at("isScreenPermissionGranted"), false);
    EXPECT_TRUE(service_->peerIds().empty());

    setOption(RemoteSupportOption::Prompt);
    const int popupsBefore = popups_.count();
    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s2", "r", "p"); });
    EXPECT_EQ(popups_.count() - popupsBefore, 1);
    EXPECT_EQ(stored("RemoteSupportSilently"), "RemoteSupportSilently");
    EXPECT_TRUE(service_->peerIds().empty());
}

TEST_F(NextGenLinkTest, DispatchByPeerAndPeersEnd) {
    setOption(RemoteSupportOption::Allow);
    openLink();
    ASSERT_TRUE(pumpUntilFrames(1));
    fromPeer("s1", "RS:SA");
    peer_.sendText("not-a-frame");
    ASSERT_TRUE(pumpUntil([&] { return logged("[V2 REMOTE] Unwanted Message or Error"); }));
    EXPECT_TRUE(handlers_->journal->empty()) << "no granted peer yet";

    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s1", "r", "p"); });
    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s2", "r", "p"); });
    fromPeer("s1", "RS:SS");
    ASSERT_TRUE(pumpUntilFrames(4));
    const auto start = frames()[3];
    EXPECT_EQ(start.at("subType"), "StartRemoteSupportGenericRequest");
    EXPECT_EQ(start.at("payload").at("peerId"), "s1");
    EXPECT_EQ(start.at("payload").at("messageProtocol"), "PV:VN");
    const std::string version = "PV:VN00008";
    EXPECT_EQ(start.at("payload").at("message"),
              json(std::vector<int>(version.begin(), version.end())));
    ASSERT_TRUE(pumpUntil([&] { return handlers_->terminals.size() == 1; }));

    // The shell's output goes to the peer it was started for.
    fromPeer("s2", "RS:SA");
    ASSERT_TRUE(pumpUntil([&] { return peer_.binaries().size() == 1; }));
    handlers_->terminals[0]->output({'a', 'b', 'c'});
    ASSERT_TRUE(pumpUntilFrames(5));
    const auto output = frames()[4];
    EXPECT_EQ(output.at("subType"), "RemoteSupportTerminalMessage");
    EXPECT_EQ(output.at("payload").at("peerId"), "s1");
    EXPECT_EQ(output.at("payload").at("message"), json({'T', 'R', '-', 'a', 'b', 'c'}));

    fromPeer("s1", "RS:GS");
    fromPeer("s1", "RS:CL");
    ASSERT_TRUE(pumpUntil([&] { return service_->peerIds().size() == 1; }));
    EXPECT_TRUE(logged("[NEXTGEN] V2 Success"));
    EXPECT_TRUE(logged("[V2 REMOTE] Removed peerID from array: s1"));
    EXPECT_TRUE(logged("[V2 REMOTE] PeerIDs after removing: [s2]"));
    EXPECT_EQ(handlers_->journal->back(), "terminate");
    EXPECT_FALSE(service_->v2Remote()) << "its last shell ended";
    EXPECT_TRUE(ends_.all().empty());

    fromPeer("s2", "RS:ER");
    ASSERT_TRUE(pumpUntil([&] { return !ends_.all().empty(); }));
    EXPECT_TRUE(logged("[V2 REMOTE] All connections closed and PeerIDs removed"));
    EXPECT_EQ(ends_.all(), std::vector<bool>{true});
    const auto served = handlers_->journal->size();
    fromPeer("s2", "RS:SA");
    fromPeer("s2", "RS:GS");
    ASSERT_TRUE(pumpUntil([&] { return logged("dropped without consent: RS:SA"); }));
    EXPECT_EQ(handlers_->journal->size(), served);

    // The last peer leaving: the saved resolution comes back and the V2 session ends.
    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s3", "r", "p"); });
    fromPeer("s3", "RS:CL");
    ASSERT_TRUE(pumpUntil([&] { return ends_.all().size() == 2; }));
    EXPECT_TRUE(logged("[V2 REMOTE] All connection closed and PeerIDs removed"));
    EXPECT_TRUE(service_->peerIds().empty());
    EXPECT_EQ(screen_->current(), (screen::ScreenMode{1920, 1080}));
}

TEST_F(NextGenLinkTest, PermissionAnswersAndTheApplicationsClose) {
    openLink();
    onQueue([&] { handler_->setForGettingNextGenRemotePermisson(true); });
    ASSERT_TRUE(pumpUntilFrames(1));
    UserDefaults::standard().set("RemotePermissionStatusForFlutterAgent", false);
    generic("RS:EN");
    ASSERT_TRUE(pumpUntil([&] { return ends_.all().size() == 1; }));
    EXPECT_EQ(UserDefaults::standard().boolean("RemotePermissionStatusForFlutterAgent"), true);
    EXPECT_TRUE(logged("[V2 REMOTE] Kill flutter after getting remote permission"));
    generic("RS:DI");
    ASSERT_TRUE(pumpUntil([&] {
        return UserDefaults::standard().boolean("RemotePermissionStatusForFlutterAgent") == false;
    }));
    EXPECT_EQ(ends_.all().size(), 1u) << "a permission run ends once";
    generic("RS:ENABLED");
    peer_.sendText(enciphered(FlutterMsgType::Error, FlutterSubMsgType::Error, {}));
    ASSERT_TRUE(pumpUntil([&] { return logged("[V2 REMOTE] Unknown Message"); }));
    ASSERT_TRUE(pumpUntil([&] { return logged("[V2 REMOTE] Unwanted Message or Error"); }));

    const int normalsBefore = normals_.count();
    generic("FR:CL");
    ASSERT_TRUE(pumpUntil([&] { return !handler_->initialisedNextGen(); }));
    ASSERT_TRUE(pumpUntil([&] { return peer_.events().back().at("event") == "close"; }));
    // ws refuses the code 200 outside RFC 6455's range, naming it, and drops the connection.
    bool refused200 = false;
    for (const auto& event : peer_.events()) {
        refused200 |= event.at("event") == "error" &&
                      event.at("message").get<std::string>().find("200") != std::string::npos;
    }
    EXPECT_TRUE(refused200);
    EXPECT_GE(normals_.count() - normalsBefore, 1);
    onQueue([&] { EXPECT_FALSE(handler_->isConnected()); });
    onQueue([&] { EXPECT_EQ(handler_->queuedRequests(), 0u); });
    EXPECT_GE(ends_.all().size(), 2u);
}

TEST_F(NextGenLinkTest, DownloadFoldersGoWhenTheLinkCloses) {
    files_ = rootsFileCommands();
    const auto items = root_.path() / "items";
    std::filesystem::create_directories(items / "folder");
    std::ofstream(items / "folder" / "in.txt") << "in";
    std::ofstream(items / "a.txt") << "a";
    setOption(RemoteSupportOption::Allow);
    openLink();
    ASSERT_TRUE(pumpUntilFrames(1));
    onQueue([&] { handler_->handleNextGenRequest("4", "u", "s1", "r", "p"); });
    ASSERT_TRUE(pumpUntilFrames(2));

    const auto requestDownload = [&](const std::string& paths, const std::string& type) {
        peer_.sendText(enciphered(FlutterMsgType::RemoteSupportDownload,
                                  FlutterSubMsgType::RemoteSupportDownloadRequest,
                                  {{"message", "x"},
                                   {"peerId", "s1"},
                                   {"requestedAdminFileLocations", paths},
                                   {"requestGuid", "G-" + type},
                                   {"fileRequestType", type}}));
    };
    requestDownload((items / "a.txt").string() + "," + (items / "folder").string(),
                    "MultipleFilesFolders");
    requestDownload((items / "a.txt").string(), "SingleFile");
    ASSERT_TRUE(pumpUntilFrames(4));
    std::vector<std::filesystem::path> folders;
    for (const auto& frame : {frames()[2], frames()[3]}) {
        EXPECT_EQ(frame.at("type"), "RemoteSupportDownload");
        EXPECT_EQ(frame.at("subType"), "RemoteSupportDownloadResponse");
        EXPECT_EQ(frame.at("payload").at("peerId"), "s1");
        const auto location =
            Url::parse(frame.at("payload").at("currentFileLocation").get<std::string>());
        ASSERT_TRUE(location);
        EXPECT_TRUE(std::filesystem::exists(location->filePath()));
        folders.push_back(location->filePath().parent_path());
    }
    EXPECT_EQ(frames()[2].at("payload").at("requestGuid"), "G-MultipleFilesFolders");
    EXPECT_EQ(frames()[3].at("payload").at("requestGuid"), "G-SingleFile");

    // The application that fetches them ends with the link.
    peer_.close(1000);
    ASSERT_TRUE(pumpUntil([&] {
        return !std::filesystem::exists(folders[0]) && !std::filesystem::exists(folders[1]);
    }));
    onQueue([&] { EXPECT_FALSE(handler_->isConnected()); });
    EXPECT_TRUE(std::filesystem::is_empty(folders[0].parent_path())) << "nothing else is left";
    EXPECT_EQ(handlers_->clipboardReleases, 1) << "nor a text the viewer set";
}

}  // namespace
}  // namespace corvane::remote_support::testing
