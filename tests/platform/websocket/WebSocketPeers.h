#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/websocket/WebSocket.h"
#include "tests/support/NodePeer.h"

extern char** environ;

// Loopback peers and a notification recorder for the WebSocket client's tests.
namespace corvane::testing {

// The Node.js echo server of tests/peers as a child process; ends with the object.
class NodeEchoPeer {
  public:
    explicit NodeEchoPeer(std::vector<std::string> options = {}) {
        const auto child = startNodePeer(CORVANE_PEERS_DIR "/ws-echo-peer.js", options);
        pid_ = child.pid;
        stdin_ = child.input;
        std::string line;
        char c;
        while (::read(child.output, &c, 1) == 1 && c != '\n')
            line += c;
        ::close(child.output);
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            throw std::runtime_error("peer printed no port: " + line);
        port_ = std::stoi(line.substr(colon + 1));
    }
    ~NodeEchoPeer() {
        ::close(stdin_);
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    NodeEchoPeer(const NodeEchoPeer&) = delete;
    NodeEchoPeer& operator=(const NodeEchoPeer&) = delete;

    int port() const { return port_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int port_ = 0;
};

// A TCP listener on 127.0.0.1 that the test drives byte by byte: it reads the client's handshake,
// writes whatever answer the test gives, and reads and unmasks the client's frames.
class ScriptedPeer {
  public:
    struct ClientFrame {
        std::uint8_t first = 0;   // FIN, RSV and opcode
        std::uint8_t second = 0;  // mask bit and 7-bit length
        std::uint32_t mask = 0;
        std::vector<std::uint8_t> payload;  // unmasked
        std::size_t headerSize = 0;
    };

    ScriptedPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listener");
        }
        port_ = ntohs(address.sin_port);
    }
    ~ScriptedPeer() {
        if (client_ >= 0)
            ::close(client_);
        ::close(listener_);
    }
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const { return port_; }
    std::string url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

    // Waits for the client's connection; a loaded machine may take seconds to start it.
    bool accept() {
        pollfd waiting{listener_, POLLIN, 0};
        if (::poll(&waiting, 1, 30000) != 1)
            return false;
        client_ = ::accept(listener_, nullptr, nullptr);
        return client_ >= 0;
    }

    // The client's handshake request up to its blank line.
    std::string readRequest() {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            const auto byte = readBytes(1);
            if (byte.empty())
                return head;
            head += static_cast<char>(byte[0]);
        }
        return head;
    }

    static std::string acceptKeyFor(const std::string& request) {
        const std::string name = "Sec-WebSocket-Key:";
        auto at = request.find(name);
        if (at == std::string::npos)
            return {};
        at += name.size();
        while (request[at] == ' ')
            ++at;
        const auto key = request.substr(at, request.find("\r\n", at) - at) +
                         "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
        unsigned char digest[SHA_DIGEST_LENGTH];
        SHA1(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
        unsigned char encoded[64];
        const int n = EVP_EncodeBlock(encoded, digest, SHA_DIGEST_LENGTH);
        return std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n));
    }

    // A valid 101 answer to `request`, with `extraHeaders` lines (each ending CR LF).
    static std::string switchingProtocols(const std::string& request,
                                          const std::string& extraHeaders = {}) {
        return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
               "Upgrade\r\nSec-WebSocket-Accept: " +
               acceptKeyFor(request) + "\r\n" + extraHeaders + "\r\n";
    }

    // Accepts and completes the handshake; false when the client did not come.
    bool acceptAndUpgrade(const std::string& extraHeaders = {}) {
        if (!accept())
            return false;
        request_ = readRequest();
        write(switchingProtocols(request_, extraHeaders));
        return true;
    }
    const std::string& request() const { return request_; }

    void write(const std::string& bytes) {
        write(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
    void write(const std::vector<std::uint8_t>& bytes) {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const auto n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
    void closeConnection() {
        ::close(client_);
        client_ = -1;
    }

    // An unmasked server frame.
    static std::vector<std::uint8_t> frame(std::uint8_t first,
                                           const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> out{first};
        if (body.size() < 126) {
            out.push_back(static_cast<std::uint8_t>(body.size()));
        } else if (body.size() < 65536) {
            out.push_back(126);
            out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
            out.push_back(static_cast<std::uint8_t>(body.size()));
        } else {
            out.push_back(127);
            for (int shift = 56; shift >= 0; shift -= 8)
                out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        }
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    static std::vector<std::uint8_t> bytes(const std::string& text) {
        return {text.begin(), text.end()};
    }

    // The next frame the client wrote, or none when the connection ended or 5 s passed.
    std::optional<ClientFrame> readFrame() {
        ClientFrame frame;
        auto head = readBytes(2);
        if (head.size() < 2)
            return std::nullopt;
        frame.first = head[0];
        frame.second = head[1];
        std::uint64_t length = head[1] & 0x7F;
        frame.headerSize = 2;
        if (length == 126 || length == 127) {
            const auto extended = readBytes(length == 126 ? 2 : 8);
            length = 0;
            for (auto byte : extended)
                length = (length << 8) | byte;
            frame.headerSize += extended.size();
        }
        const auto key = (head[1] & 0x80) ? readBytes(4) : std::vector<std::uint8_t>{};
        frame.headerSize += key.size();
        for (auto byte : key)
            frame.mask = (frame.mask << 8) | byte;
        frame.payload = readBytes(length);
        if (frame.payload.size() != length)
            return std::nullopt;
        for (std::size_t i = 0; i < frame.payload.size() && !key.empty(); ++i)
            frame.payload[i] ^= key[i % 4];
        return frame;
    }

    // The next frame whose opcode is `opcode`, skipping others.
    std::optional<ClientFrame> readFrameOf(std::uint8_t opcode) {
        while (auto frame = readFrame()) {
            if ((frame->first & 0x0F) == opcode)
                return frame;
        }
        return std::nullopt;
    }

  private:
    std::vector<std::uint8_t> readBytes(std::size_t count) {
        std::vector<std::uint8_t> out(count);
        std::size_t done = 0;
        while (done < count) {
            pollfd waiting{client_, POLLIN, 0};
            if (::poll(&waiting, 1, 5000) != 1)
                break;
            const auto n = ::recv(client_, out.data() + done, count - done, 0);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        out.resize(done);
        return out;
    }

    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::string request_;
};

// Every notification of one socket as a line, with the thread it ran on. The closures share the
// recorder's state, so a connection that outlives the recorder still has somewhere to report.
class WebSocketRecorder {
  public:
    struct Entry {
        std::string line;
        std::thread::id thread;
    };

    websocket::WebSocketEvents events() {
        websocket::WebSocketEvents events;
        auto state = state_;
        events.open = [state] { state->add("open"); };
        events.close = [state](int code, const std::string& reason, bool clean) {
            state->add("close " + std::to_string(code) + " \"" + reason + "\" " +
                       (clean ? "clean" : "unclean"));
        };
        events.error = [state](const websocket::WebSocketError& error) {
            state->add("error " + error.description());
        };
        events.message = [state](const websocket::WebSocketValue& value) {
            if (const auto* text = std::get_if<std::string>(&value)) {
                state->add("text " + *text);
            } else if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value)) {
                state->addBinary("binary", *bytes);
            }
        };
        events.pong = [state](const websocket::WebSocketValue& value) {
            if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&value))
                state->addBinary("pong", *bytes);
        };
        events.end = [state](int code, const std::string& reason, bool,
                             const std::optional<websocket::WebSocketError>& error) {
            state->add("end " + std::to_string(code) + " \"" + reason + "\"" +
                       (error ? " " + error->description() : std::string()));
        };
        return events;
    }

    // Waits (real time, bounded) until a line beginning with `prefix` was recorded.
    bool waitFor(const std::string& prefix, std::chrono::seconds limit = std::chrono::seconds(30)) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] {
            for (const auto& entry : state_->entries)
                if (entry.line.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }

    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mutex);
        std::vector<std::string> out;
        for (const auto& entry : state_->entries)
            out.push_back(entry.line);
        return out;
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(state_->mutex);
        return state_->entries;
    }
    std::vector<std::vector<std::uint8_t>> binaries() const {
        std::lock_guard lock(state_->mutex);
        return state_->binaries;
    }

  private:
    struct State {
        void add(std::string line) {
            std::lock_guard lock(mutex);
            entries.push_back({std::move(line), std::this_thread::get_id()});
            changed.notify_all();
        }
        void addBinary(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
            {
                std::lock_guard lock(mutex);
                binaries.push_back(bytes);
            }
            add(kind + " " + std::to_string(bytes.size()));
        }

        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Entry> entries;                       // guarded by mutex
        std::vector<std::vector<std::uint8_t>> binaries;  // guarded by mutex
    };

    std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace corvane::testing
