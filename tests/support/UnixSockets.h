#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

// Unix sockets made by hand in tests: a socket file as another program leaves it, a service that
// never answers, a caller that checks whether anyone listens.
namespace corvane::testing {

// Closes `fd` and leaves errno as the failure before set it, for the caller to read.
inline void closeKeepingErrno(int fd) {
    const int error = errno;
    ::close(fd);
    errno = error;
}

// The address of the socket file at `path`, cut to the room the address has.
inline sockaddr_un unixAddress(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

// A stream socket bound at `path` (its file made), not listening; -1 when that fails. `flags` go
// with the type (SOCK_CLOEXEC, SOCK_NONBLOCK).
inline int boundUnixSocket(const std::filesystem::path& path, int flags = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    const sockaddr_un address = unixAddress(path);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

// A new stream socket connected to `path`, or -1 (errno telling why) when nobody accepts there.
// `flags` as above.
inline int connectedUnixSocket(const std::filesystem::path& path, int flags = 0) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | flags, 0);
    const sockaddr_un address = unixAddress(path);
    if (fd >= 0 &&
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        closeKeepingErrno(fd);
        return -1;
    }
    return fd;
}

}  // namespace corvane::testing
