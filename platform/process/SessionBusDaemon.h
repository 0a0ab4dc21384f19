#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/base/Result.h"
#include "platform/process/Process.h"

// A D-Bus session bus of the agent's own, for a display whose session names none. Without it the
// first connection to the session bus would have libdbus start "dbus-launch --autolaunch": a
// daemon that outlives the agent and keeps the signal mask of whichever agent thread connected,
// so that only SIGKILL ends it.
//
// Thread-safety: one thread; start it on the main thread, which lives as long as the process.
namespace corvane::process {

class SessionBusDaemon {
  public:
    // Starts "dbus-daemon --session" as a child with an empty signal mask and default handlers,
    // which the kernel kills when the starting thread ends (so also when the agent is killed), and
    // waits for its address. Errors: the daemon could not start, ended, or gave no address within
    // kSessionBusStartLimit.
    static Result<std::unique_ptr<SessionBusDaemon>> start();

    ~SessionBusDaemon();
    SessionBusDaemon(const SessionBusDaemon&) = delete;
    SessionBusDaemon& operator=(const SessionBusDaemon&) = delete;

    // The address clients connect to ("unix:path=...,guid=...").
    const std::string& address() const { return address_; }
    pid_t pid() const { return child_->pid(); }
    // Ends the daemon: SIGTERM, SIGKILL after kSessionBusStopGrace, then reaps it. Later calls do
    // nothing.
    void stop();

  private:
    SessionBusDaemon(std::unique_ptr<ChildProcess> child, std::string address);

    std::unique_ptr<ChildProcess> child_;
    std::string address_;
    bool stopped_ = false;
};

}  // namespace corvane::process
