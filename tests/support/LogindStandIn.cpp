#include "tests/support/LogindStandIn.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace corvane::testing {

std::size_t LogindStandIn::inhibitors() const {
    // "a(ssssuu) N ..."
    std::istringstream words(
        bus_.call("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors"));
    std::string signature;
    std::size_t count = 0;
    if (!(words >> signature >> count)) {
        ADD_FAILURE() << "cannot list the fake logind's inhibitors";
    }
    return count;
}

bool LogindStandIn::logIn(unsigned uid, const std::string& user) const {
    // The stand-in's own method: session ID, seat, user ID, user name, active.
    return !bus_.call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                      {"ssusb", "c" + std::to_string(uid), "seat0", std::to_string(uid), user,
                       "true"})
                .empty();
}

void LogindStandIn::redefine(const std::string& method, const std::string& in,
                             const std::string& out, const std::string& code) const {
    bus_.call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddMethod",
              {"sssss", "org.freedesktop.login1.Manager", method, in, out, code});
}

}  // namespace corvane::testing
