#include "Corvane_Agent/remote_support/ShellTerminals.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "Corvane_Agent/remote_support/RemoteSupportLimits.h"

extern char** environ;

namespace corvane::remote_support {
namespace {

// When the system suggests no buffer size for password-database lookups.
constexpr long kFallbackPasswordBuffer = 16 * 1024;

std::vector<std::string> agentEnvironment() {
    std::vector<std::string> variables;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        variables.emplace_back(*entry);
    }
    return variables;
}

// `base` with `name` set to `value`.
void setVariable(std::vector<std::string>& variables, const std::string& name,
                 const std::string& value) {
    std::erase_if(variables,
                  [&](const std::string& variable) { return variable.rfind(name + "=", 0) == 0; });
    variables.push_back(name + "=" + value);
}

std::optional<unsigned short> terminalDimension(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) {
        return std::nullopt;
    }
    const auto value = found->get<std::int64_t>();
    if (value < 0 || value > std::numeric_limits<unsigned short>::max()) {
        return std::nullopt;
    }
    return static_cast<unsigned short>(value);
}

}  // namespace

std::optional<PasswordEntry> systemPasswordEntry(const std::string& user) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0) {
        size = kFallbackPasswordBuffer;
    }
    std::vector<char> buffer(static_cast<std::size_t>(size));
    passwd entry{};
    passwd* found = nullptr;
    int error = 0;
    while ((error = getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found)) ==
               ERANGE &&
           buffer.size() < 1024 * 1024) {
        buffer.resize(buffer.size() * 2);
    }
    if (error != 0 || found == nullptr) {
        return std::nullopt;
    }
    return PasswordEntry{entry.pw_name, entry.pw_uid, entry.pw_gid,
                         entry.pw_dir != nullptr ? entry.pw_dir : "",
                         entry.pw_shell != nullptr ? entry.pw_shell : ""};
}

std::string getUserShell(const std::optional<PasswordEntry>& entry) {
    if (!entry || entry->shell.empty()) {
        return limits::kDefaultShell;
    }
    return entry->shell;
}

ShellTerminal::ShellTerminal(std::unique_ptr<pty::PseudoTerminal> terminal)
    : terminal_(std::move(terminal)) {}

void ShellTerminal::write(const std::vector<std::uint8_t>& bytes) {
    terminal_->write(bytes);
}

void ShellTerminal::handleTerminalSize(const std::string& command) {
    if (!sizeLogged_) {
        sizeLogged_ = true;
        LOG_INFO("Terminal_Size----> resized by the viewer");
    }
    constexpr std::string_view kCode = "TM:RS";
    const std::size_t first = command.find(kCode);
    if (first == std::string::npos) {
        return;
    }
    const std::size_t start = first + kCode.size();
    const std::size_t next = command.find(kCode, start);
    const auto object = RSUtility::convertToDictionary(
        std::string_view(command).substr(start, next == std::string::npos ? next : next - start));
    if (!object) {
        return;
    }
    const auto columns = terminalDimension(*object, "cols");
    const auto rows = terminalDimension(*object, "rows");
    if (!columns || !rows) {
        return;
    }
    terminal_->resize(*columns, *rows);
}

void ShellTerminal::terminate() {
    terminal_->end();
}

ShellTerminals::ShellTerminals(ShellTerminalEnvironment environment)
    : environment_(std::move(environment)) {}

std::shared_ptr<Terminal> ShellTerminals::createTerminal(
    std::function<void(const std::vector<std::uint8_t>&)> output) {
    const std::string user = environment_.consoleUser ? environment_.consoleUser() : "";
    if (user.empty()) {
        LOG_INFO("No user at the console: no shell started");
        return nullptr;
    }
    const auto entry = environment_.passwordEntry ? environment_.passwordEntry(user)
                                                  : std::optional<PasswordEntry>();
    const std::string shell = getUserShell(entry);
    // Without the user's entry there is no account to drop to, and a root shell is not offered.
    if (!entry) {
        LOG_INFO("No password entry for the console user: no shell started");
        return nullptr;
    }
    pty::StartRequest request;
    request.program = shell;
    request.processName = "-" + std::filesystem::path(shell).filename().string();
    request.environment =
        environment_.baseEnvironment ? environment_.baseEnvironment() : agentEnvironment();
    setVariable(request.environment, "HOME", entry->home);
    setVariable(request.environment, "USER", entry->name);
    setVariable(request.environment, "LOGNAME", entry->name);
    setVariable(request.environment, "SHELL", shell);
    setVariable(request.environment, "TERM", limits::kTerminalType);
    request.account = pty::Account{entry->uid, entry->gid, pty::groupsOf(entry->name, entry->gid)};
    request.workingDirectory = entry->home.empty() ? "/" : entry->home;
    request.hangUpGrace = environment_.hangUpGrace;
    auto terminal = pty::PseudoTerminal::start(request, std::move(output), [](int status) {
        LOG_INFO("processTerminated: the shell ended with status " + std::to_string(status));
    });
    if (!terminal) {
        LOG_INFO("Shell not started: " + errorDescription(terminal.error()));
        return nullptr;
    }
    return std::make_shared<ShellTerminal>(std::move(terminal).value());
}

}  // namespace corvane::remote_support
