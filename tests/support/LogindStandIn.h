#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

// logind as a test's own: a D-Bus daemon of the system bus's kind on a socket in a temporary
// folder, and the logind stand-in of python3-dbusmock on it, which records the calls it gets and
// holds the inhibitors taken from it. While it lives, DBUS_SYSTEM_BUS_ADDRESS of this process (and
// so of the children it starts from then on, the helper tool among them) names its bus, so that
// nothing reaches the machine's own logind: no test can put this machine to sleep or shut it down.
// Main thread only.
namespace corvane::testing {

class LogindStandIn {
  public:
    // Fails the current test when it cannot be started; ready() tells.
    LogindStandIn();
    // Ends both processes and gives DBUS_SYSTEM_BUS_ADDRESS its earlier value back.
    ~LogindStandIn();
    LogindStandIn(const LogindStandIn&) = delete;
    LogindStandIn& operator=(const LogindStandIn&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    // The names of the methods called so far ("Suspend", "PowerOff", "Inhibit", ...), in order.
    std::vector<std::string> calls() const;
    // How many inhibitors are held now.
    std::size_t inhibitors() const;

  private:
    std::filesystem::path folder_;
    std::string address_;
    std::string previousAddress_;
    bool hadAddress_ = false;
    pid_t daemon_ = -1;
    pid_t logind_ = -1;
    bool ready_ = false;
};

}  // namespace corvane::testing
