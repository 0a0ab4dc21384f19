#include "tests/support/guard/ProcessTable.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace corvane::testing::guard {

namespace {

namespace fs = std::filesystem;

// The NUL-separated entries of /proc/<pid>/<file>.
std::vector<std::string> entriesOf(pid_t pid, const char* file) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / file, std::ios::binary);
    std::vector<std::string> entries;
    for (std::string entry; std::getline(in, entry, '\0');) {
        entries.push_back(entry);
    }
    return entries;
}

// Reads one /proc/<pid>/stat line. The command name in parentheses may hold blanks and
// parentheses itself, so the fields are counted from the last closing parenthesis.
bool parseStat(const std::string& line, ProcessEntry& entry) {
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return false;
    }
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    fields >> state >> entry.parent;
    std::string skipped;
    unsigned long flags = 0;
    // Fields 5 to 8 and 10 to 21 come between the parent (4), the flags (9) and the start time
    // (22).
    for (int field = 5; field < 22; ++field) {
        if (field == 9) {
            fields >> flags;
        } else {
            fields >> skipped;
        }
    }
    fields >> entry.startTicks;
    // The kernel's PF_EXITING: a process that has begun its exit has no way back, though it is
    // a zombie only a moment later.
    constexpr unsigned long kExiting = 0x4;
    entry.ended = state == 'Z' || state == 'X' || (flags & kExiting) != 0;
    return !fields.fail();
}

}  // namespace

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> table;
    std::error_code error;
    for (const auto& folder : fs::directory_iterator("/proc", error)) {
        const std::string name = folder.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::ifstream in(folder.path() / "stat");
        std::string line;
        ProcessEntry entry;
        entry.pid = static_cast<pid_t>(std::stol(name));
        if (std::getline(in, line) && parseStat(line, entry)) {
            table.push_back(entry);
        }
    }
    return table;
}

std::vector<pid_t> descendantsOf(pid_t ancestor, const std::vector<ProcessEntry>& table) {
    std::multimap<pid_t, const ProcessEntry*> children;
    for (const auto& entry : table) {
        children.emplace(entry.parent, &entry);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{ancestor};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) {
            if (!child->second->ended) {
                found.push_back(child->second->pid);
            }
            pending.push_back(child->second->pid);
        }
    }
    return found;
}

std::vector<pid_t> ancestorsOf(pid_t pid, const std::vector<ProcessEntry>& table) {
    std::vector<pid_t> chain;
    while (pid > 0 && std::find(chain.begin(), chain.end(), pid) == chain.end()) {
        chain.push_back(pid);
        const auto entry = std::find_if(table.begin(), table.end(),
                                        [pid](const ProcessEntry& e) { return e.pid == pid; });
        pid = entry != table.end() ? entry->parent : 0;
    }
    return chain;
}

std::string commandLineOf(pid_t pid) {
    std::string line;
    for (const auto& argument : argumentsOf(pid)) {
        line += (line.empty() ? "" : " ") + argument;
    }
    if (line.empty()) {
        // A process without arguments to show (one between fork and exec, or tearing down its
        // memory) is told by its name and state.
        std::ifstream in(fs::path("/proc") / std::to_string(pid) / "stat");
        std::getline(in, line);
        const auto close = line.rfind(')');
        line = close == std::string::npos ? "" : line.substr(0, close + 3);
        if (const auto open = line.find('('); open != std::string::npos) {
            line = line.substr(open);
        }
    }
    return line;
}

std::vector<std::string> environmentOf(pid_t pid) {
    return entriesOf(pid, "environ");
}

std::vector<std::string> argumentsOf(pid_t pid) {
    return entriesOf(pid, "cmdline");
}

}  // namespace corvane::testing::guard
