#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"

// A system service as a test's own: a D-Bus daemon of the system bus's kind on a socket in a
// temporary folder, and a python3-dbusmock template serving the service on it, which logs the calls
// it gets. While it lives, DBUS_SYSTEM_BUS_ADDRESS of this process (and so of the children it
// starts from then on) names its bus, so that nothing reaches the machine's own services.
// Main thread only.
namespace corvane::testing {

class SystemBusStandIn {
  public:
    // `dbusmockTemplate`: a template of dbusmock's own ("logind") or the path of a template file;
    // `busName`: the name it serves, awaited before the constructor returns. Fails the current test
    // when it cannot be started; ready() tells.
    SystemBusStandIn(const std::string& dbusmockTemplate, std::string busName);
    // Ends both processes and gives DBUS_SYSTEM_BUS_ADDRESS its earlier value back.
    ~SystemBusStandIn();
    SystemBusStandIn(const SystemBusStandIn&) = delete;
    SystemBusStandIn& operator=(const SystemBusStandIn&) = delete;

    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }
    const std::string& busName() const { return busName_; }
    // The names of the methods called so far, in order.
    std::vector<std::string> calls() const;
    // The same, each with the time the service got it (to the millisecond).
    struct TimedCall {
        std::chrono::system_clock::time_point at;
        std::string method;
    };
    std::vector<TimedCall> timedCalls() const;
    // Ends the service, as a crash or an upgrade does, and waits until its name has left the bus;
    // then starts it afresh (its state, and the log of its calls, begin anew) and waits for the
    // name. False, with a failed test, when that does not happen.
    bool stopService();
    bool startService();
    // Whether the bus can start the service itself when a call asks for its name (its activation
    // file is in the bus's service folder). Not activatable at first. False, with a failed test,
    // when the bus does not take the change.
    bool setActivatable(bool activatable);
    // Stops the service's process where it is (SIGSTOP), so that calls to it wait, or lets it go
    // on (SIGCONT). False when no process holds the name.
    bool pauseService(bool paused) const;
    // Whether the service's name has an owner now; asking starts nothing.
    bool running() const;
    // `busctl call` of the service: its output ("<signature> <values>"), or a failed test and "".
    std::string call(const std::string& path, const std::string& interface,
                     const std::string& method,
                     const std::vector<std::string>& arguments = {}) const;

  private:
    // python3-dbusmock serving the template, logging the calls.
    std::vector<std::string> serviceCommand() const;
    // `busctl call` of the bus itself.
    ProgramRun callBus(const std::string& method, const std::vector<std::string>& arguments) const;
    // The process that holds the service's name; -1 for none.
    pid_t servicePid() const;
    // Ends the service that the bus started, if it runs.
    void stopActivated();
    // Calls `method` of the bus itself until its answer starts with `answer`, or the deadline.
    bool waitForBus(const std::string& method, const std::vector<std::string>& arguments,
                    const std::string& answer,
                    std::chrono::steady_clock::time_point deadline) const;

    const std::string busName_;
    const std::string template_;
    std::filesystem::path folder_;
    std::string address_;
    std::string previousAddress_;
    bool hadAddress_ = false;
    pid_t daemon_ = -1;
    pid_t service_ = -1;
    bool ready_ = false;
};

}  // namespace corvane::testing
