#include "platform/ui/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace corvane::ui {

namespace {

// How long a connected peer may take to send its request.
constexpr int kRequestTimeoutMs = 2000;

std::optional<sockaddr_un> addressOf(const std::filesystem::path& socketPath) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = socketPath.string();
    if (text.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

}  // namespace

std::optional<uid_t> uidOfUser(const std::string& userName) {
    if (userName.empty()) {
        return std::nullopt;
    }
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return found->pw_uid;
}

std::unique_ptr<SingleInstanceServer> SingleInstanceServer::listen(
    const std::filesystem::path& socketPath, ConsoleUid consoleUid, Handler handler) {
    const auto address = addressOf(socketPath);
    if (!address) {
        return nullptr;
    }
    std::error_code error;
    std::filesystem::create_directories(socketPath.parent_path(), error);
    if (error || chmod(socketPath.parent_path().c_str(), 0755) != 0) {
        return nullptr;
    }
    unlink(socketPath.c_str());
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return nullptr;
    }
    if (bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        chmod(socketPath.c_str(), 0600) != 0) {
        close(fd);
        return nullptr;
    }
    std::unique_ptr<SingleInstanceServer> server(
        new SingleInstanceServer(socketPath, fd, std::move(consoleUid), std::move(handler)));
    if (!server->followConsoleUser() || ::listen(fd, 8) != 0) {
        return nullptr;
    }
    server->watcher_ = DescriptorWatcher::start(fd, POLLIN, [raw = server.get()](short) {
        const int connection = accept4(raw->listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            raw->answer(connection);
            close(connection);
        }
        return true;
    });
    if (!server->watcher_) {
        return nullptr;
    }
    return server;
}

SingleInstanceServer::SingleInstanceServer(std::filesystem::path socketPath, int listenFd,
                                           ConsoleUid consoleUid, Handler handler)
    : socketPath_(std::move(socketPath)),
      listenFd_(listenFd),
      consoleUid_(std::move(consoleUid)),
      handler_(std::move(handler)) {}

bool SingleInstanceServer::followConsoleUser() {
    // The folder is root's and not writable by others, so the name cannot be swapped for a link;
    // AT_SYMLINK_NOFOLLOW all the same.
    const uid_t owner = consoleUid_().value_or(0);
    return fchownat(AT_FDCWD, socketPath_.c_str(), owner, static_cast<gid_t>(-1),
                    AT_SYMLINK_NOFOLLOW) == 0;
}

SingleInstanceServer::~SingleInstanceServer() {
    watcher_.reset();
    close(listenFd_);
}

void SingleInstanceServer::answer(int connection) {
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
        return;
    }
    const auto console = consoleUid_();
    if (peer.uid != 0 && (!console || peer.uid != *console)) {
        return;
    }
    std::string request;
    char buffer[512];
    for (;;) {
        pollfd fd{connection, POLLIN, 0};
        if (poll(&fd, 1, kRequestTimeoutMs) <= 0) {
            return;
        }
        const ssize_t got = read(connection, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(got));
        if (request.size() > kMaxRequestBytes) {
            return;
        }
    }
    if (!request.empty()) {
        handler_(request);
    }
}

Handover handToRunningInstance(const std::filesystem::path& socketPath,
                               const std::string& request) {
    const auto address = addressOf(socketPath);
    if (!address || request.size() > SingleInstanceServer::kMaxRequestBytes) {
        return Handover::noAgent;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return Handover::noAgent;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
        const int error = errno;
        close(fd);
        return error == EACCES || error == EPERM ? Handover::refused : Handover::noAgent;
    }
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t wrote = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(wrote);
    }
    close(fd);
    return sent == request.size() ? Handover::handed : Handover::noAgent;
}

}  // namespace corvane::ui
