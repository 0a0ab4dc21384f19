#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/base/Result.h"

// Which processes listen on a local TCP port, as the kernel tells it: the listening sockets of
// /proc/net/tcp and /proc/net/tcp6 by their inodes, and the processes whose open descriptors are
// those sockets. A process's name or its command line is never asked: any user can choose them.
namespace corvane::process {

inline constexpr const char* kListeningSocketsDomain = "ListeningSockets";

// A file as the kernel knows it, whatever path leads to it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    bool operator==(const FileIdentity&) const = default;
};

// A process that holds a listening socket.
struct ListenerOwner {
    pid_t pid = -1;
    uid_t uid = 0;  // the process's real user
    // The file the process runs (its /proc/<pid>/exe), and the one its parent runs; none when
    // it cannot be read.
    std::optional<FileIdentity> program;
    std::optional<FileIdentity> parentProgram;
};

// Implementations may be called from any thread.
class ListeningSockets {
  public:
    virtual ~ListeningSockets() = default;
    // The processes that hold a socket listening on TCP `port`, IPv4 or IPv6, on any address;
    // none when nothing listens there. Errors: the socket table cannot be read.
    virtual Result<std::vector<ListenerOwner>> ownersOf(std::uint16_t port) = 0;
};

// The processes that hold the other end of the connected TCP socket `socket`, that end being on
// this machine (a loopback connection), as the kernel's socket tables under `processes` tell it.
// Errors: the socket's addresses or the tables cannot be read, or no socket of this machine is
// that end.
Result<std::vector<pid_t>> peerSocketHolders(int socket,
                                             const std::filesystem::path& processes = "/proc");

// Over `processes`, a folder shaped like /proc. Needs root to see other users' descriptors.
class ProcListeningSockets : public ListeningSockets {
  public:
    explicit ProcListeningSockets(std::filesystem::path processes = "/proc");
    Result<std::vector<ListenerOwner>> ownersOf(std::uint16_t port) override;

  private:
    // The inodes of the sockets listening on `port`.
    Result<std::set<std::string>> listenersOn(std::uint16_t port) const;

    const std::filesystem::path processes_;
};

}  // namespace corvane::process
