#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane::testing {

// seat0's active session belongs to `user` (no session for "") on a bus of the test's own, where
// the installed agent finds its console user; a text session unless `graphical` gives its type, X
// display and leader's process ID. The session manager and its bus end with this object. Needs
// CORVANE_FAKE_LOGIND_PATH.
class ConsoleSession {
  public:
    ConsoleSession(const std::filesystem::path& folder, const std::string& user,
                   const std::vector<std::string>& graphical = {})
        : output_(folder / "logind.out") {
        std::vector<std::string> arguments = {CORVANE_FAKE_LOGIND_PATH, user};
        arguments.insert(arguments.end(), graphical.begin(), graphical.end());
        pid_ = spawnInRoot(folder, arguments, output_);
    }
    ~ConsoleSession() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ConsoleSession(const ConsoleSession&) = delete;
    ConsoleSession& operator=(const ConsoleSession&) = delete;

    // "DBUS_SYSTEM_BUS_ADDRESS=" and the bus's address; "" when the bus did not come up.
    std::string busVariable() const {
        std::string address;
        waitFor(
            [&] {
                std::istringstream lines(readAll(output_));
                for (std::string line; std::getline(lines, line);) {
                    if (line.starts_with("unix:")) {
                        address = line;
                        return true;
                    }
                }
                return false;
            },
            std::chrono::seconds(30));
        return address.empty() ? "" : "DBUS_SYSTEM_BUS_ADDRESS=" + address;
    }

    // Ends seat0's session, as a log-out does, and waits until the agent's session watcher has
    // taken it in: the session manager announces the end twice and prints a line for each read
    // of seat0 that follows; the watcher takes announcements one after another, so its second
    // read comes only once it knows nobody is at the console. False when that does not come.
    bool end() const {
        if (pid_ <= 0 || kill(pid_, SIGUSR1) != 0) {
            return false;
        }
        return waitFor(
            [&] {
                std::istringstream lines(readAll(output_));
                int reads = 0;
                for (std::string line; std::getline(lines, line);) {
                    reads += line == "seat0 read";
                }
                return reads >= 2;
            },
            std::chrono::seconds(30));
    }

  private:
    std::filesystem::path output_;
    pid_t pid_ = -1;
};

}  // namespace corvane::testing
