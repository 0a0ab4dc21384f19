#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/pty/PseudoTerminal.h"

// The shells of remote-support sessions: the console user's login shell under a pseudo-terminal,
// started as that user (the agent runs as root) in the user's home folder. The agent's own
// working directory never changes. Trust: the viewer was admitted by the session's consent step;
// what it types goes to the user's shell, with the user's rights only.
namespace corvane::remote_support {

struct PasswordEntry {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    std::string shell;
};

using PasswordLookup = std::function<std::optional<PasswordEntry>(const std::string& user)>;

// The password-database entry of `user`, read with getpwnam_r into a buffer of the size the
// system suggests.
std::optional<PasswordEntry> systemPasswordEntry(const std::string& user);

// The entry's login shell; "/bin/bash" without an entry or when the entry names none.
std::string getUserShell(const std::optional<PasswordEntry>& entry);

struct ShellTerminalEnvironment {
    // The user at the console; "" when none.
    std::function<std::string()> consoleUser;
    PasswordLookup passwordEntry = systemPasswordEntry;
    // The environment the shell's own is made from ("NAME=value" each): the agent's by default.
    std::function<std::vector<std::string>()> baseEnvironment;
    std::chrono::milliseconds hangUpGrace = pty::kHangUpGrace;
};

// One shell. Called on its session's queue.
class ShellTerminal : public Terminal {
  public:
    explicit ShellTerminal(std::unique_ptr<pty::PseudoTerminal> terminal);
    void write(const std::vector<std::uint8_t>& bytes) override;
    // "TM:RS" followed by a JSON object with the integer keys "cols" and "rows"; anything else
    // changes nothing.
    void handleTerminalSize(const std::string& command) override;
    void terminate() override;
    pid_t pid() const { return terminal_->pid(); }

  private:
    const std::unique_ptr<pty::PseudoTerminal> terminal_;
    // A terminal's log says once that the viewer sized it, never what they sent.
    bool sizeLogged_ = false;
};

class ShellTerminals : public TerminalFactory {
  public:
    explicit ShellTerminals(ShellTerminalEnvironment environment);
    // None (and a log line) without a console user, without the user's password entry, or when
    // no pseudo-terminal can be had.
    std::shared_ptr<Terminal> createTerminal(
        std::function<void(const std::vector<std::uint8_t>&)> output) override;

  private:
    const ShellTerminalEnvironment environment_;
};

}  // namespace corvane::remote_support
