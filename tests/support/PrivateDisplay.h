#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

// An X server of the test's own (Xvfb), on the display number it picks itself; `extraArguments`
// go to Xvfb as they stand ("-extension", "XTEST" turns that extension off). name() is empty when
// the server did not start.
namespace corvane::testing {

// Starts an X server from `arguments` with "-displayfd" added, so that it picks a free display
// number itself; returns ":N" once it is ready, "" when it did not start. `pid` is its process, -1
// when none started. The server ends with the test process even when that is killed: a server
// left behind would hold the test's output open, and the test runner would wait for it forever.
inline std::string startXServer(std::vector<std::string> arguments, pid_t& pid) {
    pid = -1;
    int ends[2];
    if (pipe(ends) != 0) {
        return "";
    }
    arguments.insert(arguments.begin() + 1, {"-displayfd", std::to_string(ends[1])});
    pid = startProgram(arguments);
    close(ends[1]);
    std::string number;
    char c;
    while (pid > 0 && read(ends[0], &c, 1) == 1 && c != '\n') {
        number += c;
    }
    close(ends[0]);
    return number.empty() ? "" : ":" + number;
}

class PrivateDisplay {
  public:
    explicit PrivateDisplay(const std::vector<std::string>& extraArguments = {}) {
        // No reset when the last client leaves: a reset drops the root window's properties and
        // refuses the connections that arrive meanwhile.
        std::vector<std::string> arguments = {"Xvfb",    "-nolisten", "tcp",       "-noreset",
                                              "-screen", "0",         "320x200x24"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        name_ = startXServer(std::move(arguments), pid_);
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            // A test may have stopped the server, which then ends only once it runs again.
            kill(pid_, SIGCONT);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }
    // The server's process (-1 when none started), to stop (SIGSTOP) and continue (SIGCONT) as
    // its user may.
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace corvane::testing
