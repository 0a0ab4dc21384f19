#include "platform/xpc/Listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/xpc/Framing.h"
#include "platform/xpc/ServiceSocket.h"
#include "platform/xpc/XpcLimits.h"

namespace corvane::xpc {

namespace {

Error failure(int code, const std::string& what) {
    return detail::posixError(code, what);
}

Result<bool> prepareFolder(const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), kSocketFolderMode) != 0 && errno != EEXIST) {
        return failure(errno, "Could not create " + folder.string());
    }
    struct stat status {};
    if (::lstat(folder.c_str(), &status) != 0) {
        return failure(errno, "Could not inspect " + folder.string());
    }
    if (!S_ISDIR(status.st_mode)) {
        return failure(ENOTDIR, folder.string() + " is not a folder");
    }
    if (status.st_uid != ::geteuid()) {
        return failure(EPERM, folder.string() + " belongs to another user");
    }
    if ((status.st_mode & ALLPERMS) != kSocketFolderMode &&
        ::chmod(folder.c_str(), kSocketFolderMode) != 0) {
        return failure(errno, "Could not set the mode of " + folder.string());
    }
    return true;
}

Result<bool> removeStaleSocket(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return true;
    }
    if (!S_ISSOCK(status.st_mode)) {
        return failure(EEXIST, path.string() + " exists and is not a socket");
    }
    if (::unlink(path.c_str()) != 0) {
        return failure(errno, "Could not remove " + path.string());
    }
    return true;
}

void serveConnection(const std::shared_ptr<ListenerDelegate>& delegate, int socket) {
    auto caller = identifyCaller(socket);
    if (!delegate->shouldAccept(caller)) {
        ::close(socket);
        return;
    }
    auto request = detail::receiveMessage(socket, -1, kPeerIoTimeout);
    if (!request) {
        ::close(socket);
        return;
    }
    delegate->handle(
        std::make_shared<IncomingCall>(socket, caller.value(), std::move(request).value()));
}

}  // namespace

IncomingCall::IncomingCall(int socket, CallerIdentity caller, std::string request)
    : caller_(std::move(caller)), request_(std::move(request)), socket_(socket) {}

IncomingCall::~IncomingCall() {
    if (socket_ >= 0) {
        ::close(socket_);
    }
}

bool IncomingCall::reply(std::string_view payload) {
    std::lock_guard lock(mutex_);
    if (socket_ < 0) {
        return false;
    }
    const bool sent = detail::sendMessage(socket_, payload, -1, kPeerIoTimeout).ok();
    ::close(socket_);
    socket_ = -1;
    return sent;
}

Result<std::unique_ptr<Listener>> Listener::listen(std::string_view serviceName,
                                                   std::shared_ptr<ListenerDelegate> delegate) {
    auto path = serviceSocketPath(serviceName);
    if (!path) {
        return path.error();
    }
    const std::filesystem::path& socketPath = path.value();
    if (auto prepared = prepareFolder(socketPath.parent_path()); !prepared) {
        return prepared.error();
    }
    if (auto removed = removeStaleSocket(socketPath); !removed) {
        return removed.error();
    }
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0) {
        return failure(errno, "Could not create a socket");
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, socketPath.c_str(), socketPath.native().size() + 1);
    struct stat status {};
    // The mode is set before listen(): until then nobody can connect.
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(socketPath.c_str(), kSocketMode) != 0 || ::listen(socket, kListenBacklog) != 0 ||
        ::lstat(socketPath.c_str(), &status) != 0) {
        const Error error = failure(errno, "Could not listen on " + socketPath.string());
        ::close(socket);
        return error;
    }
    WakeEvent stopEvent;
    if (!stopEvent.valid()) {
        const Error error = failure(errno, "Could not create an event");
        ::close(socket);
        ::unlink(socketPath.c_str());
        return error;
    }
    return std::unique_ptr<Listener>(
        new Listener(socket, std::move(stopEvent), socketPath, status.st_ino, std::move(delegate)));
}

Listener::Listener(int socket, WakeEvent stopEvent, std::filesystem::path path, ino_t inode,
                   std::shared_ptr<ListenerDelegate> delegate)
    : socket_(socket),
      stopEvent_(std::move(stopEvent)),
      socketPath_(std::move(path)),
      socketInode_(inode),
      delegate_(std::move(delegate)) {}

Listener::~Listener() {
    stopEvent_.raise();
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    ::close(socket_);
    struct stat status {};
    if (::lstat(socketPath_.c_str(), &status) == 0 && status.st_ino == socketInode_) {
        ::unlink(socketPath_.c_str());
    }
}

void Listener::resume() {
    if (!acceptor_.joinable()) {
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
}

void Listener::acceptLoop() {
    while (true) {
        pollfd watched[2] = {{socket_, POLLIN, 0}, {stopEvent_.descriptor(), POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if ((watched[1].revents & POLLIN) != 0) {
            return;
        }
        const int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) {
            continue;
        }
        try {
            std::thread([delegate = delegate_, connection] {
                serveConnection(delegate, connection);
            }).detach();
        } catch (const std::system_error&) {
            ::close(connection);
        }
    }
}

}  // namespace corvane::xpc
