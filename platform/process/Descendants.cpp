#include "platform/process/Descendants.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/base/WhitespaceFields.h"
#include "platform/process/Pidfd.h"
#include "platform/process/ProcessLimits.h"

namespace corvane::process {

namespace {

struct ProcessLinks {
    pid_t parent = 0;
    pid_t group = 0;
    pid_t session = 0;
};

std::optional<pid_t> numberOf(std::string_view text) {
    pid_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The parent and session of /proc/PID/stat: the fields after the command's name, which stands in
// parentheses and may hold anything, so the last ")" ends it.
std::optional<ProcessLinks> linksOf(const std::filesystem::path& statFile) {
    std::ifstream in(statFile);
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    const auto nameEnd = line.rfind(')');
    if (nameEnd == std::string::npos) {
        return std::nullopt;
    }
    // State, parent, process group, session.
    const auto fields = whitespaceFields(line.substr(nameEnd + 1));
    if (fields.size() < 4) {
        return std::nullopt;
    }
    const auto parent = numberOf(fields[1]);
    const auto group = numberOf(fields[2]);
    const auto session = numberOf(fields[3]);
    if (!parent || !group || !session) {
        return std::nullopt;
    }
    return ProcessLinks{*parent, *group, *session};
}

// Every process's links, by process ID; processes that end while they are read are left out.
std::map<pid_t, ProcessLinks> processTable(const std::filesystem::path& proc) {
    std::map<pid_t, ProcessLinks> table;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(proc, error)) {
        const auto pid = numberOf(entry.path().filename().native());
        if (!pid) {
            continue;
        }
        if (const auto links = linksOf(entry.path() / "stat")) {
            table.emplace(*pid, *links);
        }
    }
    return table;
}

// The processes below `ancestor` by parent, children before grandchildren, that `keep` admits;
// what lies below a process it refuses is not looked at.
template <typename Keep>
std::vector<pid_t> below(const std::map<pid_t, ProcessLinks>& table, pid_t ancestor, Keep keep) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& [pid, links] : table) {
        children.emplace(links.parent, pid);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> parents{ancestor};
    while (!parents.empty()) {
        std::vector<pid_t> next;
        for (const pid_t parent : parents) {
            const auto [first, last] = children.equal_range(parent);
            for (auto child = first; child != last; ++child) {
                if (keep(table.at(child->second))) {
                    found.push_back(child->second);
                    next.push_back(child->second);
                }
            }
        }
        parents = std::move(next);
    }
    return found;
}

// Whether the environment in /proc/PID/environ (NUL-separated entries) holds the entry `mark`;
// only the first kEnvironBytes are read, into `buffer`.
bool carriesMark(const std::filesystem::path& environFile, std::string_view mark,
                 std::vector<char>& buffer) {
    buffer.resize(kEnvironBytes);
    std::ifstream in(environFile, std::ios::binary);
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::string_view environment(buffer.data(), static_cast<std::size_t>(in.gcount()));
    for (std::size_t begin = 0; begin < environment.size();) {
        const std::size_t end = std::min(environment.find('\0', begin), environment.size());
        if (environment.substr(begin, end - begin) == mark) {
            return true;
        }
        begin = end + 1;
    }
    return false;
}

bool allEnded(const std::vector<int>& pidfds, std::chrono::milliseconds grace) {
    std::vector<pollfd> watched;
    for (const int pidfd : pidfds) {
        watched.push_back({pidfd, POLLIN, 0});
    }
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (true) {
        bool running = false;
        for (auto& one : watched) {
            if (one.fd >= 0 && ::poll(&one, 1, 0) > 0) {
                one.fd = -1;
            }
            running = running || one.fd >= 0;
        }
        if (!running) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        ::poll(watched.data(), watched.size(), static_cast<int>(left.count()));
    }
}

}  // namespace

std::vector<pid_t> descendantsInSession(pid_t ancestor, const std::filesystem::path& proc) {
    const auto table = processTable(proc);
    const auto own = table.find(ancestor);
    if (own == table.end()) {
        return {};
    }
    const pid_t session = own->second.session;
    return below(table, ancestor,
                 [session](const ProcessLinks& links) { return links.session == session; });
}

std::vector<pid_t> runProcesses(pid_t group, std::string_view mark,
                                const std::filesystem::path& proc) {
    const auto table = processTable(proc);
    std::set<pid_t> found;
    std::vector<char> buffer;
    for (const auto& [pid, links] : table) {
        if (links.group == group ||
            (!mark.empty() && carriesMark(proc / std::to_string(pid) / "environ", mark, buffer))) {
            found.insert(pid);
        }
    }
    for (const pid_t pid : below(table, group, [](const ProcessLinks&) { return true; })) {
        found.insert(pid);
    }
    found.erase(::getpid());
    return {found.begin(), found.end()};
}

void endRun(pid_t group, std::string_view mark, std::chrono::milliseconds grace) {
    std::map<pid_t, int> held;
    const auto signalAll = [&](int signal) {
        ::kill(-group, signal);
        for (const pid_t pid : runProcesses(group, mark)) {
            if (!held.contains(pid)) {
                if (const int pidfd = detail::openPidfd(pid); pidfd >= 0) {
                    held.emplace(pid, pidfd);
                }
            }
        }
        for (const auto& [pid, pidfd] : held) {
            detail::signalPidfd(pidfd, signal);
        }
    };
    signalAll(SIGTERM);
    std::vector<int> pidfds;
    for (const auto& [pid, pidfd] : held) {
        pidfds.push_back(pidfd);
    }
    // Looked for again after the grace: what the run started meanwhile is ended too.
    if (!allEnded(pidfds, grace) || !runProcesses(group, mark).empty()) {
        signalAll(SIGKILL);
    }
    for (const auto& [pid, pidfd] : held) {
        ::close(pidfd);
    }
}

void endDescendants(std::chrono::milliseconds grace) {
    std::vector<int> pidfds;
    for (const pid_t pid : descendantsInSession(::getpid())) {
        const int pidfd = detail::openPidfd(pid);
        if (pidfd >= 0) {
            pidfds.push_back(pidfd);
        }
    }
    // The tree is read before any of it ends: an ended parent's children would go to init.
    for (const int pidfd : pidfds) {
        detail::signalPidfd(pidfd, SIGTERM);
    }
    if (!allEnded(pidfds, grace)) {
        for (const int pidfd : pidfds) {
            detail::signalPidfd(pidfd, SIGKILL);
        }
    }
    for (const int pidfd : pidfds) {
        ::close(pidfd);
    }
}

}  // namespace corvane::process
