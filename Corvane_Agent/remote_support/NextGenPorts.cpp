#include <pwd.h>
#include <sys/stat.h>

#include <charconv>
#include <sstream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "platform/base/WhitespaceFields.h"
#include "platform/process/ListeningSockets.h"

namespace corvane::remote_support {
namespace {

// lsof prints nine columns, NAME last; "(LISTEN)" may follow as a tenth.
constexpr std::size_t kLsofColumns = 9;
constexpr std::size_t kUserColumn = 2;

// The text after the last ":" of the last column holding one; empty pieces between colons count
// for nothing, so "host:5000:" still gives "5000".
std::optional<std::string> portIn(const std::vector<std::string>& columns) {
    for (auto column = columns.rbegin(); column != columns.rend(); ++column) {
        if (column->find(':') == std::string::npos) {
            continue;
        }
        std::string last;
        std::istringstream pieces(*column);
        for (std::string piece; std::getline(pieces, piece, ':');) {
            if (!piece.empty()) {
                last = piece;
            }
        }
        return last;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> portNumber(const std::string& text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
        value > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

std::optional<uid_t> uidOf(const std::string& user) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return entry.pw_uid;
}

}  // namespace

std::optional<std::string> runnerListenerRefusal(const std::string& port, const std::string& user,
                                                 const std::filesystem::path& bundle,
                                                 process::ListeningSockets& listeners) {
    const auto number = portNumber(port);
    if (!number) {
        return "no port";
    }
    const std::filesystem::path runner = bundle / "Contents/MacOS" / bundle.stem();
    struct stat program {};
    if (::stat(runner.c_str(), &program) != 0 || !S_ISREG(program.st_mode) || program.st_uid != 0 ||
        (program.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "the remote-support runner is missing, not root's or writable by others";
    }
    const process::FileIdentity runnerFile{program.st_dev, program.st_ino};
    const auto uid = uidOf(user);
    if (!uid) {
        return "the console user is unknown";
    }
    const auto owners = listeners.ownersOf(*number);
    if (!owners) {
        return owners.error().description;
    }
    if (owners.value().empty()) {
        return "no process listens there";
    }
    for (const auto& owner : owners.value()) {
        if (owner.uid != *uid) {
            return "process " + std::to_string(owner.pid) + " is not the console user's";
        }
        if (owner.program != runnerFile && owner.parentProgram != runnerFile) {
            return "process " + std::to_string(owner.pid) + " is not the remote-support runner";
        }
    }
    return std::nullopt;
}

std::optional<std::string> NextGenUtility::getPortFromResults(const std::vector<std::string>& lines,
                                                              const std::string& username) {
    return getPortFromResults(lines, username, [](const std::string&) { return true; });
}

std::optional<std::string> NextGenUtility::getPortFromResults(
    const std::vector<std::string>& lines, const std::string& username,
    const std::function<bool(const std::string& port)>& accepted) {
    for (const std::string& line : lines) {
        if (line.find("Corvane") == std::string::npos || line.find("LISTEN") == std::string::npos) {
            continue;
        }
        const std::vector<std::string> columns = whitespaceFields(line);
        if (columns.size() < kLsofColumns) {
            LOG_INFO("[V2 REMOTE] Skipping line due to insufficient components: " + line);
            continue;
        }
        const std::optional<std::string> port = portIn(columns);
        if (columns[kUserColumn] == username && port && accepted(*port)) {
            return port;
        }
    }
    return std::nullopt;
}

}  // namespace corvane::remote_support
