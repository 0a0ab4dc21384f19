#include "platform/process/DesktopUser.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/process/SelfExec.h"

namespace corvane::process {

namespace {

using Environment = ProcessEnvironment;

struct Account {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

std::optional<Account> accountOf(const std::string& userName) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (userName.empty() ||
        getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr) {
        return std::nullopt;
    }
    return Account{found->pw_uid, found->pw_gid, found->pw_dir != nullptr ? found->pw_dir : "",
                   found->pw_shell != nullptr ? found->pw_shell : ""};
}

std::vector<gid_t> groupsOf(const std::string& userName, gid_t gid) {
    int count = 32;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    while (getgrouplist(userName.c_str(), gid, groups.data(), &count) < 0) {
        groups.resize(static_cast<std::size_t>(count));
    }
    groups.resize(static_cast<std::size_t>(count));
    return groups;
}

std::string readWhole(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The real user ID of the "Uid:" line of a status file.
std::optional<uid_t> realUidOf(const std::filesystem::path& process) {
    std::ifstream in(process / "status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Uid:")) {
            const auto start = line.find_first_not_of(" \t", 4);
            if (start == std::string::npos) {
                return std::nullopt;
            }
            uid_t uid = 0;
            const auto [end, error] =
                std::from_chars(line.data() + start, line.data() + line.size(), uid);
            return error == std::errc() ? std::optional<uid_t>(uid) : std::nullopt;
        }
    }
    return std::nullopt;
}

// How well a process's environment stands for the desktop: 0 names no display.
int displayRank(const Environment& variables) {
    const std::string display = variableOf(variables, "DISPLAY");
    if (display.starts_with(":")) {
        return 3;
    }
    if (!variableOf(variables, "WAYLAND_DISPLAY").empty()) {
        return 2;
    }
    return display.empty() ? 0 : 1;
}

std::optional<Environment> sessionEnvironmentOf(uid_t uid, const std::filesystem::path& processes) {
    std::vector<std::pair<long, std::filesystem::path>> candidates;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(processes, error)) {
        const std::string name = entry.path().filename().string();
        long pid = 0;
        const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parsed == std::errc() && end == name.data() + name.size()) {
            candidates.emplace_back(pid, entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    std::optional<Environment> best;
    int bestRank = 0;
    for (const auto& [pid, folder] : candidates) {
        if (realUidOf(folder) != uid) {
            continue;
        }
        Environment variables = environmentOfProcess(folder);
        const int rank = displayRank(variables);
        if (rank > bestRank) {
            bestRank = rank;
            best = std::move(variables);
        }
    }
    return best;
}

Error sessionError(const std::string& description) {
    return Error{kErrorDomain, ENOENT, description};
}

}  // namespace

ProcessEnvironment environmentOfProcess(const std::filesystem::path& process) {
    ProcessEnvironment variables;
    const std::string text = readWhole(process / "environ");
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\0', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string_view entry(text.data() + start, end - start);
        const auto equals = entry.find('=');
        if (equals != std::string_view::npos) {
            variables.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        }
        start = end + 1;
    }
    return variables;
}

std::string variableOf(const ProcessEnvironment& variables, std::string_view name) {
    const auto found = variables.find(name);
    return found != variables.end() ? found->second : std::string();
}

Result<RunAs> desktopSessionOf(const std::string& userName, const std::string& searchPath,
                               const std::filesystem::path& processes) {
    const auto account = accountOf(userName);
    if (!account) {
        return sessionError("No such user: " + userName);
    }
    if (account->uid == 0) {
        return Error{kErrorDomain, EPERM, "Nothing is opened as root"};
    }
    const auto session = sessionEnvironmentOf(account->uid, processes);
    if (!session) {
        return sessionError("No desktop session of " + userName);
    }
    RunAs user;
    user.uid = account->uid;
    user.gid = account->gid;
    user.groups = groupsOf(userName, account->gid);
    user.workingDirectory = account->home;
    user.environment = {"HOME=" + account->home, "USER=" + userName, "LOGNAME=" + userName,
                        "SHELL=" + account->shell, "PATH=" + searchPath};
    for (const char* name : kSessionVariables) {
        if (const auto found = session->find(std::string_view(name)); found != session->end()) {
            user.environment.push_back(found->first + "=" + found->second);
        }
    }
    return user;
}

Result<RunAs> userWithOwnEnvironment(const std::string& userName,
                                     const std::vector<std::string>& extraVariables) {
    const auto account = accountOf(userName);
    if (!account) {
        return sessionError("No such user: " + userName);
    }
    RunAs user;
    user.uid = account->uid;
    user.gid = account->gid;
    user.groups = groupsOf(userName, account->gid);
    user.workingDirectory = account->home;
    std::vector<std::string> replaced = extraVariables;
    replaced.push_back("HOME=" + account->home);
    user.environment = environmentWith(replaced);
    return user;
}

}  // namespace corvane::process
