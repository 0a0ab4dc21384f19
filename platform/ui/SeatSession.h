#pragma once

#include <sys/types.h>

#include <string>

namespace corvane::ui {

// seat0's active session as the session manager describes it; all empty (`exists` false) while
// seat0 has none.
struct SeatSession {
    bool exists = false;
    std::string id;
    // "user", "greeter" and the like.
    std::string sessionClass;
    // "x11", "wayland", "tty", "unspecified"...
    std::string type;
    // The X display of an "x11" session (":0"); "" for the others.
    std::string display;
    // The session's first process, whose environment is the session's.
    pid_t leader = 0;
    uid_t uid = 0;
    bool active = false;

    // A user's desktop at the console: an active user session on a display server.
    bool graphical() const {
        return exists && active && sessionClass == "user" && (type == "x11" || type == "wayland");
    }

    bool operator==(const SeatSession&) const = default;
};

}  // namespace corvane::ui
