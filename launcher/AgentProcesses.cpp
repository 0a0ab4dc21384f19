#include "launcher/AgentProcesses.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "launcher/LauncherLimits.h"

namespace corvane::launcher {
namespace {

std::optional<pid_t> pidOf(const std::filesystem::path& entry) {
    const std::string name = entry.filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(),
                                     [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::nullopt;
    }
    try {
        return static_cast<pid_t>(std::stol(name));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The arguments joined by blanks, as "ps" shows a command line.
std::string commandLineOf(const std::filesystem::path& entry) {
    std::ifstream in(entry / "cmdline", std::ios::binary);
    std::string text(kCommandLineBytes, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    while (!text.empty() && text.back() == '\0') {
        text.pop_back();
    }
    std::replace(text.begin(), text.end(), '\0', ' ');
    return text;
}

// The parent's process identifier from "stat": the field after the state, which follows the last
// ")" (the command's name may hold blanks and parentheses).
std::optional<pid_t> parentOf(const std::filesystem::path& entry) {
    std::ifstream in(entry / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    char state = 0;
    long parent = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %ld", &state, &parent) != 2) {
        return std::nullopt;
    }
    return static_cast<pid_t>(parent);
}

}  // namespace

std::size_t countAgentProcesses(const std::filesystem::path& procFolder,
                                std::string_view agentProgram, pid_t self) {
    std::size_t count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(procFolder, error)) {
        const auto pid = pidOf(entry.path());
        if (!pid || *pid == self || parentOf(entry.path()) == self) {
            continue;
        }
        if (commandLineOf(entry.path()).find(agentProgram) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace corvane::launcher
