#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/ui/SeatSession.h"
#include "platform/ui/SeatSessionLimits.h"

// The login session as the system's session manager (logind) tells of it, over QtDBus: the
// machine going to sleep and waking, the console session being unlocked or becoming active, who
// the console user is, and whether a coming SIGTERM is a restart or a shut-down.
//
// The console session is seat0's active session; its user is the console user, except at a
// greeter (class "greeter") or without a seat. Unlocks come from the session's "Unlock" signal,
// its "LockedHint" turning false, and, for lock screens that do not tell logind, the session bus's
// screen saver turning inactive; the same unlock told twice within session_limits::kUnlockWindow
// counts once. Only the names' owners are heard: the bus filters signals by the sender that owns
// "org.freedesktop.login1" (and "org.freedesktop.ScreenSaver").
//
// Sleep: a delay lock ("sleep", "delay") is held while awake; it is released only after the
// sleep handler has returned and taken again on wake, so the handler runs before the machine
// sleeps (within logind's delay limit).
//
// Threads: the source runs on a thread of its own with a Qt event loop; the handlers run there,
// one at a time. A QCoreApplication must exist. consoleUser(), consoleSession() and quitReason()
// may be called from any thread; quitReason() blocks for at most its time-out.
namespace corvane::ui::qt {

namespace detail {
class SessionWatcher;
}

struct SessionHandlers {
    std::function<void()> screensDidSleep;
    std::function<void()> screensDidWake;
    std::function<void()> screenDidUnlock;
    // `userFullName`: the first field of the user's GECOS entry, else the user name.
    std::function<void(const std::string& userFullName)> sessionDidBecomeActive;
    // seat0's active session: once at the start and again whenever it or its class, type,
    // display, leader or activity changes. May be left empty.
    std::function<void(const SeatSession& session)> seatSessionChanged;
    // One line of the source's own: "unavailable" and the like.
    std::function<void(const std::string& line)> log;
};

class LogindSessionSource {
  public:
    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS, else the standard one) and the session
    // bus when one is named. None, after one "unavailable" line, without a system bus. `clock`
    // times the unlock window and must outlive the source.
    static std::unique_ptr<LogindSessionSource> start(SessionHandlers handlers,
                                                      Clock& clock = Clock::system());
    ~LogindSessionSource();
    LogindSessionSource(const LogindSessionSource&) = delete;
    LogindSessionSource& operator=(const LogindSessionSource&) = delete;

    // "" when nobody is logged in at seat0 or the session is a greeter's.
    std::string consoleUser() const;
    // seat0's active session as last read; `exists` false before the first read or without one.
    SeatSession consoleSession() const;
    // The quit reason of a SIGTERM: 'rest' or 'shut' when a shut-down was announced (and not
    // withdrawn) and systemd's queued jobs or logind's scheduled shut-down say which, else 'logo'.
    std::uint32_t quitReason(
        std::chrono::milliseconds timeout = session_limits::kQuitReasonTimeout) const;

  private:
    LogindSessionSource() = default;
    struct Thread;
    std::unique_ptr<Thread> thread_;
    detail::SessionWatcher* watcher_ = nullptr;  // lives on thread_
};

}  // namespace corvane::ui::qt
