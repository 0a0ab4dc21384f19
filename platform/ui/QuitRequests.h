#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/DescriptorWatcher.h"
#include "platform/dispatch/DispatchQueue.h"

// Quit requests as the application framework hands them to the agent: a four-character reason
// code when the system asks (log out, restart, shut down), none for an ordinary request.
//
// On Linux they arrive as signals. SIGTERM, which the session manager and init send at log out,
// restart and shut-down alike, stands for the log-out reason 'logo' unless the reason source
// (the session layer, which asks the session and service managers) tells a restart or shut-down;
// SIGINT and SIGHUP are ordinary requests (no reason). The signals are blocked in every thread and
// read from a signalfd by one watcher thread, which asks the reason source there and hands each
// request to the main queue; nothing runs in a signal handler.
//
// Thread-safety: blockQuitSignals() must run in main() before any thread is started (threads
// inherit the mask). start() and the destructor belong to one thread.
namespace corvane::ui {

constexpr std::uint32_t fourCharCode(const char (&code)[5]) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// The reason a signal stands for; none for an ordinary request.
std::optional<std::uint32_t> quitReasonForSignal(int signal);

class QuitRequests {
  public:
    using Handler = std::function<void(std::optional<std::uint32_t> reason)>;
    // The reason of a signal; runs on the watcher thread and must return within a short time-out.
    using ReasonSource = std::function<std::optional<std::uint32_t>(int signal)>;

    // Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and the threads it starts later).
    static bool blockQuitSignals();

    // Starts watching; each request runs `handler` on `mainQueue`. None when the signalfd cannot
    // be made.
    static std::unique_ptr<QuitRequests> start(Handler handler,
                                               DispatchQueue& mainQueue = DispatchQueue::main(),
                                               ReasonSource reasons = quitReasonForSignal);
    // Stops the watcher thread.
    ~QuitRequests();
    QuitRequests(const QuitRequests&) = delete;
    QuitRequests& operator=(const QuitRequests&) = delete;

  private:
    QuitRequests(int signalFd, Handler handler, DispatchQueue& mainQueue, ReasonSource reasons);
    void readRequest();

    const int signalFd_;
    const Handler handler_;
    DispatchQueue& mainQueue_;
    const ReasonSource reasons_;
    std::unique_ptr<DescriptorWatcher> watcher_;
};

}  // namespace corvane::ui
