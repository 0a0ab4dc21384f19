#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "tests/support/NodePeer.h"
#include "tests/support/TempRoot.h"

extern char** environ;

// Loopback peers and recording handlers for the remote-support session tests.
namespace corvane::remote_support::testing {

// tests/peers/recording-ws-peer.js as a child: records each event as a JSON object and sends
// what the test orders. Ends with the object.
class RecordingWsPeer {
  public:
    explicit RecordingWsPeer(std::vector<std::string> options = {}) {
        const auto child =
            corvane::testing::startNodePeer(CORVANE_PEERS_DIR "/recording-ws-peer.js", options);
        pid_ = child.pid;
        stdin_ = child.input;
        const auto first = readLine(child.output);
        port_ = nlohmann::json::parse(first).at("port").get<int>();
        reader_ = std::thread([this, fd = child.output] {
            for (std::string line; !(line = readLine(fd)).empty();) {
                std::lock_guard lock(mutex_);
                events_.push_back(nlohmann::json::parse(line));
                recorded_.notify_all();
            }
            ::close(fd);
        });
    }
    ~RecordingWsPeer() {
        ::close(stdin_);
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        reader_.join();
    }
    RecordingWsPeer(const RecordingWsPeer&) = delete;
    RecordingWsPeer& operator=(const RecordingWsPeer&) = delete;

    int port() const { return port_; }

    void sendText(const std::string& text) { order({{"text", text}}); }
    void sendBinary(const std::string& bytes) {
        order({{"binary", corvane::base64Encode(std::string_view(bytes))}});
    }
    // Closes the connection with `code`, as a viewer that leaves.
    void close(int code) { order({{"close", code}}); }

    std::vector<nlohmann::json> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // The payloads of the binary frames received so far, as texts.
    std::vector<std::string> binaries() const { return binariesOf(events()); }
    // Waits, running nothing else, until `count` binary frames have arrived; false after 30 s.
    bool waitForBinaries(std::size_t count) {
        std::unique_lock lock(mutex_);
        return recorded_.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return binariesOf(events_).size() >= count; });
    }

  private:
    static std::vector<std::string> binariesOf(const std::vector<nlohmann::json>& events) {
        std::vector<std::string> out;
        for (const auto& event : events) {
            if (event.at("event") == "binary") {
                const auto bytes = corvane::base64Decode(event.at("base64").get<std::string>());
                out.emplace_back(bytes ? std::string(bytes->begin(), bytes->end()) : "?");
            }
        }
        return out;
    }
    static std::string readLine(int fd) {
        std::string line;
        char c;
        while (::read(fd, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    void order(const nlohmann::json& line) {
        const std::string text = line.dump() + "\n";
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("peer input");
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable recorded_;
    std::vector<nlohmann::json> events_;  // guarded by mutex_
};

// A self-signed certificate for "localhost", trusted by the client through its extra trust file.
class LocalhostCertificate {
  public:
    LocalhostCertificate() {
        const std::string script =
            "cd '" + root_.path().string() +
            "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 "
            "-subj /CN=localhost -addext subjectAltName=DNS:localhost 2>/dev/null";
        ok_ = std::system(script.c_str()) == 0;
    }
    bool ok() const { return ok_; }
    std::string cert() const { return (root_.path() / "cert.pem").string(); }
    std::string key() const { return (root_.path() / "key.pem").string(); }

  private:
    corvane::testing::TempRoot root_;
    bool ok_ = false;
};

class RecordingTerminal : public Terminal {
  public:
    explicit RecordingTerminal(std::shared_ptr<std::vector<std::string>> journal)
        : journal_(std::move(journal)) {}
    void write(const std::vector<std::uint8_t>& bytes) override {
        journal_->push_back("write " + std::string(bytes.begin(), bytes.end()));
    }
    void handleTerminalSize(const std::string& command) override {
        journal_->push_back("size " + command);
    }
    void terminate() override { journal_->push_back("terminate"); }

    std::function<void(const std::vector<std::uint8_t>&)> output;

  private:
    std::shared_ptr<std::vector<std::string>> journal_;
};

// Every service of a session as one recorder: one journal line per call. The screen answers
// each command with one "RS:JG" frame, as a served screen command would.
class RecordingCommandHandlers : public ScreenCommands,
                                 public InputCommands,
                                 public FileCommands,
                                 public ClipboardCommands,
                                 public ProcessCommands,
                                 public TerminalFactory {
  public:
    void handleScreenCommand(const RemoteCommand& command, RemoteReplies& replies) override {
        note("screen " + command.code + " " + command.peer);
        replies.sendBinary({'R', 'S', ':', 'J', 'G'});
    }
    void handleInputCommand(const RemoteCommand& command, RemoteReplies&) override {
        note("input " + command.code);
    }
    void keyUp(int code) override { keyUps.push_back(code); }
    void handleFileCommand(const RemoteCommand& command, RemoteReplies&) override {
        note("files " + command.code);
    }
    bool uploadInProgress(const RemoteReplies&) const override { return uploading; }
    void writeUploadChunk(const RemoteCommand& command, RemoteReplies&) override {
        note("chunk " + command.text);
    }
    void handleDownloadRequest(const DownloadMsgPayload& request, RemoteReplies&) override {
        note("download " + request.requestGuid);
    }
    void handleClipboardCommand(const RemoteCommand& command, RemoteReplies&) override {
        note("clipboard " + command.code);
    }
    void sessionClosed() override { ++clipboardReleases; }
    void handleProcessCommand(const RemoteCommand& command, RemoteReplies&) override {
        note("processes " + command.code);
    }
    std::shared_ptr<Terminal> createTerminal(
        std::function<void(const std::vector<std::uint8_t>&)> output) override {
        note("terminal");
        auto terminal = std::make_shared<RecordingTerminal>(journal);
        terminal->output = std::move(output);
        terminals.push_back(terminal);
        return terminal;
    }

    RemoteCommandHandlers asHandlers(const std::shared_ptr<RecordingCommandHandlers>& self) {
        return {self, self, self, self, self, self};
    }

    std::shared_ptr<std::vector<std::string>> journal =
        std::make_shared<std::vector<std::string>>();
    std::vector<int> keyUps;
    int clipboardReleases = 0;
    std::vector<std::shared_ptr<RecordingTerminal>> terminals;
    bool uploading = false;

  private:
    void note(const std::string& line) { journal->push_back(line); }
};

}  // namespace corvane::remote_support::testing
