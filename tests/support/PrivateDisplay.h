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

class PrivateDisplay {
  public:
    explicit PrivateDisplay(const std::vector<std::string>& extraArguments = {}) {
        int ends[2];
        if (pipe(ends) != 0) {
            return;
        }
        // No reset when the last client leaves: a reset drops the root window's properties and
        // refuses the connections that arrive meanwhile.
        std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(ends[1]),
                                              "-nolisten", "tcp",        "-noreset",
                                              "-screen",   "0",          "320x200x24"};
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        // The server ends with the test process even when that is killed: a server left behind
        // would hold the test's output open, and the test runner would wait for it forever.
        pid_ = startProgram(arguments);
        close(ends[1]);
        std::string number;
        char c;
        while (pid_ > 0 && read(ends[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(ends[0]);
        if (!number.empty()) {
            name_ = ":" + number;
        }
    }
    ~PrivateDisplay() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace corvane::testing
