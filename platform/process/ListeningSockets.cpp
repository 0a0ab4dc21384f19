#include "platform/process/ListeningSockets.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <system_error>

#include "platform/base/WhitespaceFields.h"

namespace corvane::process {
namespace {

namespace fs = std::filesystem;

// The state column's value for a listening socket.
constexpr std::string_view kListenState = "0A";
constexpr std::size_t kLocalAddressColumn = 1;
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

}  // namespace

ProcListeningSockets::ProcListeningSockets(fs::path processes) : processes_(std::move(processes)) {}

Result<std::vector<ListenerOwner>> ProcListeningSockets::ownersOf(std::uint16_t port) {
    std::set<std::string> inodes;
    if (!addListeningInodes(processes_ / "net/tcp", port, inodes)) {
        return Error{kListeningSocketsDomain, ENOENT, "The socket table cannot be read"};
    }
    // A kernel without IPv6 has no second table.
    addListeningInodes(processes_ / "net/tcp6", port, inodes);
    std::vector<ListenerOwner> owners;
    if (inodes.empty()) {
        return owners;
    }
    std::set<std::string> found;
    std::error_code error;
    for (fs::directory_iterator it(processes_, error), end; !error && it != end;
         it.increment(error)) {
        const fs::path process = it->path();
        // A process that ends meanwhile is simply not found.
        if (!isProcessFolder(process) || !holdsOneOf(process, inodes, found)) {
            continue;
        }
        const auto uid = statusNumber(process, "Uid:");
        const auto parent = statusNumber(process, "PPid:");
        if (!uid) {
            continue;
        }
        ListenerOwner owner;
        owner.pid = static_cast<pid_t>(std::stol(process.filename().string()));
        owner.uid = static_cast<uid_t>(*uid);
        owner.program = identityOf(process / "exe");
        if (parent && *parent > 0) {
            owner.parentProgram = identityOf(processes_ / std::to_string(*parent) / "exe");
        }
        owners.push_back(owner);
    }
    if (error) {
        return Error{kListeningSocketsDomain, error.value(),
                     "The processes cannot be read: " + error.message()};
    }
    // A listener whose process is not to be seen here could be anyone's.
    if (found != inodes) {
        return Error{kListeningSocketsDomain, ESRCH, "A listener's process cannot be found"};
    }
    return owners;
}

}  // namespace corvane::process
