#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/LogFileWriter.h"
#include "Corvane_Agent/core/SleepManager.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RSHelperClipboard.h"
#include "Corvane_Agent/remote_support/ShellTerminals.h"
#include "Corvane_Agent/remote_support/WebSocketHandler.h"
#include "platform/websocket/Manager.h"
#include "tests/Corvane_Agent/remote_support/MemoryClipboard.h"
#include "tests/Corvane_Agent/remote_support/RemoteSessionPeers.h"
#include "tests/Corvane_Agent/remote_support/RemoteSupportTestSupport.h"
#include "tests/support/FileReads.h"
#include "tests/support/LogCipherTools.h"
#include "tests/support/UserAccess.h"

namespace corvane::remote_support::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

int logCount(const corvane::testing::RecordingLogWriter& log, const std::string& fragment) {
    int count = 0;
    for (const auto& entry : log.entries()) {
        count += entry.message.find(fragment) != std::string::npos ? 1 : 0;
    }
    return count;
}

std::string fileText(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class NoInhibitor : public power::DisplaySleepInhibitor {
  public:
    Result<power::InhibitCookie> inhibit(const std::string&) override { return 1; }
    std::optional<Error> release(power::InhibitCookie) override { return std::nullopt; }
};

// Sessions with real shells (as nobody) on the real WebSocket client, against a recording peer:
// the relay over TLS, the remote-support application's link in plain text.
class ShellSessionTest : public RemoteServiceTest {
  protected:
    ShellSessionTest() {
        fs::create_directories(home_);
        EXPECT_EQ(chown(home_.c_str(), 65534, 65534), 0);
        fs::permissions(root_.path(),
                        fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        manager_ = std::make_unique<websocket::Manager>(
            clock_, [this] { return ++sockets_; }, websocket::ManagerOptions{certificate_.cert()});
        ShellTerminalEnvironment shells;
        shells.consoleUser = [] { return std::string("nobody"); };
        shells.passwordEntry = [this](const std::string&) {
            return std::optional<PasswordEntry>(
                PasswordEntry{"nobody", 65534, 65534, home_.string(), "/bin/sh"});
        };
        shells.baseEnvironment = [] {
            return std::vector<std::string>{"PATH=/usr/bin:/bin", "PS1=$ "};
        };
        handlers_.terminals = std::make_shared<ShellTerminals>(shells);
    }
    ~ShellSessionTest() override {
        session_.reset();
        manager_.reset();
    }

    WebSocketHandlerEnvironment sessionEnvironment(int port) {
        WebSocketHandlerEnvironment env;
        env.manager = manager_.get();
        env.service = [this] { return service_; };
        env.handlers = handlers_;
        env.sleep = &sleep_;
        env.serverPath = [port] { return "https://localhost:" + std::to_string(port) + "/x"; };
        env.portFile = root_.path() / "CorvaneRsPort.txt";
        env.findPort = [port](std::function<void(const std::string&)> completion) {
            std::thread([completion, port] { completion(std::to_string(port)); }).detach();
        };
        env.endNextGenRemoteSession = [](bool) {};
        env.hardware = std::make_shared<HardwareUtil>(
            HardwareEnvironment{nullptr, [] { return std::string("arm64"); }, nullptr});
        env.savedResolution = [] { return std::string("1920x1080"); };
        return env;
    }
    bool pumpUntil(const std::function<bool()>& condition) { return untilOnQueue(condition); }
    // Everything the relay peer received after the greeting, as one text.
    static std::string relayOutput(const RecordingWsPeer& peer) {
        std::string text;
        const auto frames = peer.binaries();
        for (std::size_t i = 1; i < frames.size(); ++i) {
            text += frames[i];
        }
        return text;
    }
    bool terminatedLines(int count) {
        return pumpUntil([&] { return logCount(*log_, "processTerminated") >= count; });
    }

    LocalhostCertificate certificate_;
    fs::path home_ = root_.path() / "home";
    std::atomic<int> sockets_{0};
    std::unique_ptr<websocket::Manager> manager_;
    RemoteCommandHandlers handlers_;
    SleepManager sleep_{std::make_shared<NoInhibitor>()};
    std::shared_ptr<WebSocketHandler> session_;
};

TEST_F(ShellSessionTest, RelayTypingResizingAndExit) {
    ASSERT_TRUE(certificate_.ok());
    RecordingWsPeer peer({"--cert", certificate_.cert(), "--key", certificate_.key()});
    service_->setRemoteSupportOption(RemoteSupportOption::Allow);
    onQueue([&] {
        session_ = WebSocketHandler::makeRelay(sessionEnvironment(peer.port()), "3", "S", "G");
    });
    ASSERT_TRUE(pumpUntil([&] { return !peer.binaries().empty(); }));

    peer.sendBinary("echo h''i\n");
    ASSERT_TRUE(pumpUntil([&] { return relayOutput(peer).find("hi\r\n") != std::string::npos; }));
    peer.sendBinary("TM:RS{\"cols\":100,\"rows\":40}");
    for (const char* ignored :
         {"TM:RS[1,2]", "TM:RS{\"cols\":\"5\",\"rows\":5}", "TM:RS{\"cols\":5}",
          "TM:RS{\"cols\":5.5,\"rows\":5}", "TM:RSnot json"}) {
        peer.sendBinary(ignored);
    }
    peer.sendBinary("stty size; echo s''ized\n");
    ASSERT_TRUE(pumpUntil([&] { return relayOutput(peer).find("sized") != std::string::npos; }));
    EXPECT_NE(relayOutput(peer).find("40 100\r\nsized"), std::string::npos) << relayOutput(peer);
    EXPECT_TRUE(log_->contains("Terminal_Size----> resized by the viewer"));

    peer.sendBinary("exit\n");
    ASSERT_TRUE(terminatedLines(1));
    // Typed after the exit, then resized: handled in that order, without a shell to answer.
    peer.sendBinary("echo m''ore\n");
    peer.sendBinary("TM:RS{\"cols\":80,\"rows\":24}");
    // The close comes after both on the same socket: once the session has ended, both were handled.
    peer.close(1000);
    ASSERT_TRUE(pumpUntil([&] { return log_->contains("[SOCKET] WebSocket Closed"); }));
    drain();
    EXPECT_EQ(relayOutput(peer).find("more"), std::string::npos);
    EXPECT_EQ(logCount(*log_, "processTerminated"), 1);
}

TEST_F(ShellSessionTest, RelayStopEndsAndReapsTheShell) {
    ASSERT_TRUE(certificate_.ok());
    RecordingWsPeer peer({"--cert", certificate_.cert(), "--key", certificate_.key()});
    service_->setRemoteSupportOption(RemoteSupportOption::Allow);
    onQueue([&] {
        session_ = WebSocketHandler::makeRelay(sessionEnvironment(peer.port()), "3", "S", "G");
    });
    ASSERT_TRUE(pumpUntil([&] { return !peer.binaries().empty(); }));
    peer.sendBinary("echo $$ > pid; echo w''rote\n");
    ASSERT_TRUE(pumpUntil([&] { return relayOutput(peer).find("wrote") != std::string::npos; }));
    const pid_t pid = std::stoi(fileText(home_ / "pid"));
    peer.sendBinary("CM:ST");
    ASSERT_TRUE(terminatedLines(1));
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid))) << "no zombie";
}

json decipheredV2(const std::string& text) {
    const auto plain = NextGenUtility::crypt(NextGenUtility::decrypt, text);
    if (!plain) {
        return {};
    }
    auto envelope = json::parse(*plain);
    envelope["payload"] = json::parse(envelope.at("payload").get<std::string>());
    return envelope;
}

TEST_F(ShellSessionTest, NextGenShellPerPeer) {
    RecordingWsPeer peer;
    service_->setRemoteSupportOption(RemoteSupportOption::Allow);
    root_.writeFile("CorvaneRsPort.txt", std::to_string(peer.port()));
    onQueue([&] {
        session_ = WebSocketHandler::makeNextGen(sessionEnvironment(peer.port()), "", "", "", "",
                                                 "", true, false);
    });
    const auto send = [&](const std::string& from, const std::string& message,
                          FlutterSubMsgType subType) {
        peer.sendText(
            NextGenUtility::crypt(
                NextGenUtility::encrypt,
                NextGenUtility::makeEnvelope(FlutterMsgType::RemoteSupport, subType,
                                             json{{"peerId", from}, {"message", message}}.dump()))
                .value_or(""));
    };
    const auto type = [&](const std::string& from, const std::string& text) {
        send(from, text, FlutterSubMsgType::RemoteSupportTerminalMessage);
    };
    // The terminal output each peer received, as one text.
    const auto outputOf = [&](const std::string& to) {
        std::string text;
        for (const auto& event : peer.events()) {
            if (event.at("event") != "text") {
                continue;
            }
            const auto frame = decipheredV2(event.at("data").get<std::string>());
            if (frame.value("subType", "") == "RemoteSupportTerminalMessage" &&
                frame.at("payload").at("peerId") == to) {
                std::string message;
                for (const auto& byte : frame.at("payload").at("message")) {
                    message += static_cast<char>(byte.get<int>());
                }
                // Each piece of output is framed on its own.
                text += message.rfind("TR-", 0) == 0 ? message.substr(3) : "<unframed>";
            }
        }
        return text;
    };
    ASSERT_TRUE(pumpUntil([&] { return session_->isConnected(); }));
    for (const char* id : {"s1", "s2", "s3"}) {
        onQueue([&] { session_->handleNextGenRequest("4", "u", id, "r", "p"); });
    }
    send("s1", "RS:SS", FlutterSubMsgType::RemoteSupportMessageRequest);
    send("s2", "RS:SS", FlutterSubMsgType::RemoteSupportMessageRequest);
    type("s1", "echo $$ > s1; echo o''ne\n");
    ASSERT_TRUE(pumpUntil([&] { return outputOf("s1").find("one") != std::string::npos; }));
    type("s2", "echo $$ > s2; stty size; echo t''wo\n");
    ASSERT_TRUE(pumpUntil([&] { return outputOf("s2").find("two") != std::string::npos; }));
    EXPECT_NE(outputOf("s2").find("0 0\r\n"), std::string::npos) << "a new shell has no size";
    EXPECT_EQ(outputOf("s1").find("two"), std::string::npos);
    EXPECT_EQ(outputOf("s1").find("<unframed>"), std::string::npos);
    const std::string firstShell = fileText(home_ / "s1");
    EXPECT_NE(firstShell, fileText(home_ / "s2"));

    type("s1", "TM:RS{\"cols\":90,\"rows\":30}");
    type("s1", "stty size; echo t''hree\n");
    ASSERT_TRUE(pumpUntil([&] { return outputOf("s1").find("three") != std::string::npos; }));
    EXPECT_NE(outputOf("s1").find("30 90\r\nthree"), std::string::npos);

    // A granted peer without a shell: nothing is typed anywhere.
    type("s3", "echo f''our\n");
    type("s3", "TM:RS{\"cols\":10,\"rows\":10}");
    type("s2", "stty size; echo f''ive\n");
    ASSERT_TRUE(pumpUntil([&] { return outputOf("s2").find("five") != std::string::npos; }));
    EXPECT_EQ(outputOf("s1").find("four"), std::string::npos);
    EXPECT_EQ(outputOf("s2").find("four"), std::string::npos);
    EXPECT_EQ(outputOf("s2").find("10 10"), std::string::npos);

    send("s1", "RS:CL", FlutterSubMsgType::RemoteSupportMessageRequest);
    ASSERT_TRUE(terminatedLines(1));
    EXPECT_FALSE(fs::exists("/proc/" + firstShell.substr(0, firstShell.find('\n'))));
    type("s2", "echo s''ix\n");
    ASSERT_TRUE(pumpUntil([&] { return outputOf("s2").find("six") != std::string::npos; }));
}

// The agent's log file as a reader outside the agent sees it: every line's body deciphered with
// the command-line tools, one after the other.
std::string decipheredLogFile(const fs::path& file) {
    const AgentConfig& config = AgentConfig::shared();
    const auto key = corvane::testing::logKeyWithTools(config.logPassphrase, config.logSalt);
    if (!key) {
        return "";
    }
    const fs::path script = file.parent_path() / "decipher.sh";
    std::ofstream commands(script);
    std::istringstream lines(fileText(file));
    for (std::string line; std::getline(lines, line);) {
        const std::string folded = line.substr(line.rfind(' ') + 1);
        commands << corvane::testing::decipherCommand(folded, *key, config.cipherIV) << "\n";
    }
    commands.close();
    return corvane::testing::run("sh '" + script.string() + "'").value_or("");
}

// What the viewer types into the shell and pastes onto the clipboard is carried out, and no line
// of the agent's log holds any piece of it (the messages' first characters included).
TEST_F(ShellSessionTest, WhatTheViewerTypesOrPastesStaysOutOfTheLog) {
    // A root folder of its own, where the agent's log file is written.
    corvane::testing::TempRoot logRoot;
    fs::create_directories(logRoot.dataFolder());
    const auto recorder = Logger::shared().installWriter(LogFileWriter::makeDefault());
    const auto pasteboard = std::make_shared<MemoryClipboard>();
    // The writes on the main queue, the one the test pumps and reads the clipboard on.
    handlers_.clipboard = std::make_shared<RSHelperClipboard>(
        pasteboard, clock_,
        std::shared_ptr<DispatchQueue>(std::shared_ptr<void>(), &DispatchQueue::main()));
    RecordingWsPeer peer;
    service_->setRemoteSupportOption(RemoteSupportOption::Allow);
    root_.writeFile("CorvaneRsPort.txt", std::to_string(peer.port()));
    onQueue([&] {
        session_ = WebSocketHandler::makeNextGen(sessionEnvironment(peer.port()), "", "", "", "",
                                                 "", true, false);
    });
    const auto send = [&](const std::string& message, FlutterSubMsgType subType) {
        peer.sendText(
            NextGenUtility::crypt(
                NextGenUtility::encrypt,
                NextGenUtility::makeEnvelope(FlutterMsgType::RemoteSupport, subType,
                                             json{{"peerId", "s1"}, {"message", message}}.dump()))
                .value_or(""));
    };
    ASSERT_TRUE(pumpUntil([&] { return session_->isConnected(); }));
    onQueue([&] { session_->handleNextGenRequest("4", "u", "s1", "r", "p"); });
    send("RS:SS", FlutterSubMsgType::RemoteSupportMessageRequest);

    const std::string marker = "Qv8pWord";
    // The messages are handled in order: once the typed line has run, the paste has landed and
    // its write waits only for the clock.
    send("CB:ST00000" + marker, FlutterSubMsgType::RemoteSupportMessageRequest);
    send("Qv8pW; echo " + marker + " > typed\n", FlutterSubMsgType::RemoteSupportTerminalMessage);
    ASSERT_TRUE(pumpUntil([&] { return fileText(home_ / "typed") == marker + "\n"; }));
    clock_.advance(std::chrono::seconds(1));
    ASSERT_TRUE(pumpUntil([&] { return pasteboard->content == marker; }));
    // Key by key, as a viewer types, a Backspace among them: the shell echoes each one.
    for (const char key : std::string("echo hunter2\x7f"
                                      "3 > keyed\n")) {
        send(std::string(1, key), FlutterSubMsgType::RemoteSupportTerminalMessage);
    }
    ASSERT_TRUE(pumpUntil([&] { return fileText(home_ / "keyed") == "hunter3\n"; }));

    session_.reset();
    Logger::shared().installWriter(recorder);
    std::string logged;
    for (const auto& file : fs::directory_iterator(logRoot.dataFolder() / "Logs")) {
        if (file.path().extension() == ".txt") {
            EXPECT_EQ(corvane::testing::modeOf(file.path()), 0600u) << file.path();
            EXPECT_FALSE(corvane::testing::openableBy(file.path(), 65534)) << file.path();
        }
        logged += decipheredLogFile(file.path());
    }
    const auto count = [&logged](const std::string& fragment) {
        std::size_t found = 0;
        for (auto at = logged.find(fragment); at != std::string::npos;
             at = logged.find(fragment, at + 1)) {
            ++found;
        }
        return found;
    };
    EXPECT_EQ(count("[DEBUG] = RemoteSupport RemoteSupportTerminalMessage"), 1u) << logged;
    EXPECT_EQ(count("CommandData---->"), 1u) << logged;
    EXPECT_EQ(count(" characters"), 0u) << logged;
    EXPECT_EQ(count(" bytes"), 0u) << logged;
    EXPECT_EQ(logged.find("Qv8p"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("hunter"), std::string::npos) << logged;
}

}  // namespace
}  // namespace corvane::remote_support::testing
