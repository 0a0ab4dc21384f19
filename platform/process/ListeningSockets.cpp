#include "platform/process/ListeningSockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

#include "platform/base/ErrnoText.h"
#include "platform/base/WhitespaceFields.h"
#include "platform/process/ProcessLimits.h"

namespace corvane::process {
namespace {

namespace fs = std::filesystem;

// The state column's value for a listening socket.
constexpr std::string_view kListenState = "0A";
constexpr std::size_t kLocalAddressColumn = 1;
constexpr std::size_t kRemoteAddressColumn = 2;
constexpr std::size_t kStateColumn = 3;
constexpr std::size_t kInodeColumn = 9;

// The hexadecimal port after the last ":" of a local address ("0100007F:1F90").
std::optional<std::uint16_t> portOf(const std::string& address) {
    const auto colon = address.rfind(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    unsigned value = 0;
    const char* first = address.data() + colon + 1;
    const char* last = address.data() + address.size();
    const auto [end, error] = std::from_chars(first, last, value, 16);
    if (error != std::errc() || end != last || value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Adds the inodes of the sockets that listen on `port` in one table; false when it cannot be
// read.
bool addListeningInodes(const fs::path& table, std::uint16_t port, std::set<std::string>& inodes) {
    std::ifstream file(table);
    if (!file) {
        return false;
    }
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        const auto columns = whitespaceFields(line);
        if (columns.size() <= kInodeColumn || columns[kStateColumn] != kListenState ||
            portOf(columns[kLocalAddressColumn]) != port || columns[kInodeColumn] == "0") {
            continue;
        }
        inodes.insert(columns[kInodeColumn]);
    }
    return true;
}

// An address as the kernel's tables print it: the address's 32-bit words in this machine's
// byte order, each as 8 upper-case hexadecimal digits, then ":" and the port as 4.
std::optional<std::string> tableAddress(const sockaddr_storage& address) {
    char text[64];
    if (address.ss_family == AF_INET) {
        const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
        std::snprintf(text, sizeof text, "%08X:%04X", inet.sin_addr.s_addr, ntohs(inet.sin_port));
        return text;
    }
    if (address.ss_family == AF_INET6) {
        const auto& inet6 = reinterpret_cast<const sockaddr_in6&>(address);
        std::uint32_t words[4];
        std::memcpy(words, &inet6.sin6_addr, sizeof words);
        std::snprintf(text, sizeof text, "%08X%08X%08X%08X:%04X", words[0], words[1], words[2],
                      words[3], ntohs(inet6.sin6_port));
        return text;
    }
    return std::nullopt;
}

// The IPv4 address as an IPv6 socket sees it (::ffff:a.b.c.d), with its port.
sockaddr_storage mappedToIpv6(const sockaddr_storage& address) {
    const auto& inet = reinterpret_cast<const sockaddr_in&>(address);
    sockaddr_storage mapped{};
    auto& inet6 = reinterpret_cast<sockaddr_in6&>(mapped);
    inet6.sin6_family = AF_INET6;
    inet6.sin6_port = inet.sin_port;
    inet6.sin6_addr.s6_addr[10] = 0xFF;
    inet6.sin6_addr.s6_addr[11] = 0xFF;
    std::memcpy(&inet6.sin6_addr.s6_addr[12], &inet.sin_addr, sizeof inet.sin_addr);
    return mapped;
}

// The inode of the table's socket whose local address is `local` and remote one `remote`.
std::optional<std::string> connectedInode(const fs::path& table, const std::string& local,
                                          const std::string& remote) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // the heading
    while (std::getline(file, line)) {
        const auto columns = whitespaceFields(line);
        if (columns.size() > kInodeColumn && columns[kLocalAddressColumn] == local &&
            columns[kRemoteAddressColumn] == remote && columns[kInodeColumn] != "0") {
            return columns[kInodeColumn];
        }
    }
    return std::nullopt;
}

std::optional<FileIdentity> identityOf(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

// The first number after `key` in the process's status file ("Uid:", "PPid:").
std::optional<long> statusNumber(const fs::path& process, std::string_view key) {
    std::ifstream status(process / "status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(key)) {
            std::istringstream values(line.substr(key.size()));
            long value = 0;
            if (values >> value) {
                return value;
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Moves the sockets that the process holds from `sockets` to `found`; whether it holds any.
bool holdsOneOf(const fs::path& process, const std::set<std::string>& sockets,
                std::set<std::string>& found) {
    bool holds = false;
    std::error_code error;
    for (fs::directory_iterator it(process / "fd", error), end; !error && it != end;
         it.increment(error)) {
        const fs::path target = fs::read_symlink(it->path(), error);
        if (error) {
            error.clear();
            continue;
        }
        const std::string text = target.string();
        if (text.starts_with("socket:[") && text.ends_with("]")) {
            const std::string inode = text.substr(8, text.size() - 9);
            if (sockets.contains(inode)) {
                found.insert(inode);
                holds = true;
            }
        }
    }
    return holds;
}

bool isProcessFolder(const fs::path& path) {
    const std::string name = path.filename().string();
    return !name.empty() && name.find_first_not_of("0123456789") == std::string::npos;
}

// The process folders under `processes` that hold one of the sockets `inodes`; those found move
// to `found`. A process that ends meanwhile is simply not found.
Result<std::vector<fs::path>> processesHolding(const fs::path& processes,
                                               const std::set<std::string>& inodes,
                                               std::set<std::string>& found) {
    std::vector<fs::path> holders;
    std::error_code error;
    for (fs::directory_iterator it(processes, error), end; !error && it != end;
         it.increment(error)) {
        if (isProcessFolder(it->path()) && holdsOneOf(it->path(), inodes, found)) {
            holders.push_back(it->path());
        }
    }
    if (error) {
        return Error{kListeningSocketsDomain, error.value(),
                     "The processes cannot be read: " + error.message()};
    }
    return holders;
}

pid_t pidOf(const fs::path& process) {
    return static_cast<pid_t>(std::stol(process.filename().string()));
}

}  // namespace

ProcListeningSockets::ProcListeningSockets(fs::path processes) : processes_(std::move(processes)) {}

Result<std::set<std::string>> ProcListeningSockets::listenersOn(std::uint16_t port) const {
    std::set<std::string> inodes;
    if (!addListeningInodes(processes_ / "net/tcp", port, inodes)) {
        return Error{kListeningSocketsDomain, ENOENT, "The socket table cannot be read"};
    }
    // A kernel without IPv6 has no second table.
    addListeningInodes(processes_ / "net/tcp6", port, inodes);
    return inodes;
}

Result<std::vector<ListenerOwner>> ProcListeningSockets::ownersOf(std::uint16_t port) {
    const auto listening = listenersOn(port);
    if (!listening) {
        return listening.error();
    }
    const std::set<std::string>& inodes = listening.value();
    std::vector<ListenerOwner> owners;
    if (inodes.empty()) {
        return owners;
    }
    std::set<std::string> found;
    const auto holders = processesHolding(processes_, inodes, found);
    if (!holders) {
        return holders.error();
    }
    for (const fs::path& process : holders.value()) {
        const auto uid = statusNumber(process, "Uid:");
        const auto parent = statusNumber(process, "PPid:");
        if (!uid) {
            continue;
        }
        ListenerOwner owner;
        owner.pid = pidOf(process);
        owner.uid = static_cast<uid_t>(*uid);
        owner.program = identityOf(process / "exe");
        if (parent && *parent > 0) {
            owner.parentProgram = identityOf(processes_ / std::to_string(*parent) / "exe");
        }
        owners.push_back(owner);
    }
    // A listener whose process is not to be seen here could be anyone's, unless it was closed
    // while the processes were read: a listener of another program on another address that
    // ended meanwhile is no listener any more.
    if (found != inodes) {
        const auto still = listenersOn(port);
        if (!still) {
            return still.error();
        }
        for (const std::string& inode : inodes) {
            if (!found.contains(inode) && still.value().contains(inode)) {
                return Error{kListeningSocketsDomain, ESRCH,
                             "A listener's process cannot be found"};
            }
        }
    }
    return owners;
}

Result<std::vector<pid_t>> peerSocketHolders(int socket, const fs::path& processes) {
    sockaddr_storage own{};
    sockaddr_storage peer{};
    socklen_t ownSize = sizeof own;
    socklen_t peerSize = sizeof peer;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
        ::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) {
        const int code = errno;
        return Error{kListeningSocketsDomain, code,
                     "The socket's addresses cannot be read: " + errnoText(code)};
    }
    const auto ownText = tableAddress(own);
    const auto peerText = tableAddress(peer);
    if (!ownText || !peerText) {
        return Error{kListeningSocketsDomain, EAFNOSUPPORT, "The socket is not a TCP socket"};
    }
    // The other end is the socket whose local address is this one's peer, and the reverse. An
    // IPv4 connection may end at a listener of both families: its end is then in the IPv6 table,
    // under the IPv4-mapped addresses.
    const bool ipv4 = own.ss_family == AF_INET;
    const auto mappedOwn = ipv4 ? tableAddress(mappedToIpv6(own)) : std::nullopt;
    const auto mappedPeer = ipv4 ? tableAddress(mappedToIpv6(peer)) : std::nullopt;
    const auto findInode = [&] {
        auto found =
            connectedInode(processes / (ipv4 ? "net/tcp" : "net/tcp6"), *peerText, *ownText);
        if (!found && ipv4) {
            found = connectedInode(processes / "net/tcp6", *mappedPeer, *mappedOwn);
        }
        return found;
    };
    auto inode = findInode();
    for (auto waited = std::chrono::milliseconds(0); !inode && waited < kPeerAcceptWait;
         waited += kPeerAcceptPoll) {
        std::this_thread::sleep_for(kPeerAcceptPoll);
        inode = findInode();
    }
    if (!inode) {
        return Error{kListeningSocketsDomain, ENOENT,
                     "The other end of the connection is not on this machine"};
    }
    std::set<std::string> found;
    const auto processesFound = processesHolding(processes, {*inode}, found);
    if (!processesFound) {
        return processesFound.error();
    }
    std::vector<pid_t> holders;
    for (const fs::path& process : processesFound.value()) {
        holders.push_back(pidOf(process));
    }
    return holders;
}

}  // namespace corvane::process
