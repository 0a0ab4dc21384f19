#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/SystemBusStandIn.h"

// logind as a test's own: the logind stand-in of python3-dbusmock on a system bus of the test's
// own, which records the calls it gets and holds the inhibitors taken from it. While it lives,
// DBUS_SYSTEM_BUS_ADDRESS of this process (and so of the children it starts from then on, the
// helper tool among them) names its bus, so that nothing reaches the machine's own logind: no test
// can put this machine to sleep or shut it down. Main thread only.
namespace corvane::testing {

class LogindStandIn {
  public:
    // Fails the current test when it cannot be started; ready() tells.
    LogindStandIn() : bus_("logind", "org.freedesktop.login1") {}

    bool ready() const { return bus_.ready(); }
    const std::string& address() const { return bus_.address(); }
    // The names of the methods called so far ("Suspend", "PowerOff", "Inhibit", ...), in order.
    std::vector<std::string> calls() const { return bus_.calls(); }
    std::vector<SystemBusStandIn::TimedCall> timedCalls() const { return bus_.timedCalls(); }
    // How many inhibitors are held now.
    std::size_t inhibitors() const;
    // Makes a session of `user` (user ID `uid`) seat0's active one, as a login at the console
    // does. False when the stand-in refused it.
    bool logIn(unsigned uid, const std::string& user) const;

    // Gives the manager's method `method` (signatures `in` and `out`) the Python body `code`, as
    // dbusmock runs it: `ret = "na"` for an answer, `raise dbus.exceptions.DBusException(...)`
    // for a refusal.
    void redefine(const std::string& method, const std::string& in, const std::string& out,
                  const std::string& code) const;

  private:
    SystemBusStandIn bus_;
};

}  // namespace corvane::testing
