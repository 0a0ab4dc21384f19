#include "platform/process/SessionBusDaemon.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/process/ProcessLimits.h"

namespace corvane::process {

namespace {

using Steady = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int millisecondsUntil(Steady::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Steady::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool waitForExit(ChildProcess& child, std::chrono::milliseconds limit) {
    const auto deadline = Steady::now() + limit;
    pollfd exited{child.exitDescriptor(), POLLIN, 0};
    while (true) {
        const int ready = ::poll(&exited, 1, millisecondsUntil(deadline));
        if (ready > 0) {
            return true;
        }
        if (ready == 0 || errno != EINTR) {
            return false;
        }
    }
}

void end(ChildProcess& child) {
    child.sendSignal(SIGTERM);
    if (!waitForExit(child, kSessionBusStopGrace)) {
        child.sendSignal(SIGKILL);
    }
    child.wait();
}

// The first line the daemon prints: its address. Standard error goes elsewhere, so what comes
// before the line feed is the address alone.
Result<std::string> readAddress(ChildProcess& child) {
    const auto deadline = Steady::now() + kSessionBusStartLimit;
    std::string received;
    while (true) {
        const auto end = received.find('\n');
        if (end != std::string::npos) {
            return received.substr(0, end);
        }
        pollfd readable{child.output(), POLLIN, 0};
        const int ready = ::poll(&readable, 1, millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return Error{kErrorDomain, ETIMEDOUT, "The session bus gave no address in time"};
        }
        char piece[512];
        const ssize_t got = ::read(child.output(), piece, sizeof piece);
        if (got > 0) {
            received.append(piece, static_cast<std::size_t>(got));
        } else if (got == 0) {
            return Error{kErrorDomain, ECHILD, "The session bus ended before giving its address"};
        } else if (errno != EAGAIN && errno != EINTR) {
            return Error{kErrorDomain, errno, "Could not read the session bus's address"};
        }
    }
}

}  // namespace

Result<std::unique_ptr<SessionBusDaemon>> SessionBusDaemon::start() {
    SpawnRequest request;
    request.arguments = {"dbus-daemon", "--session", "--nofork", "--nopidfile",
                         "--print-address=1"};
    request.resolution = Resolution::likeEnv;
    request.discardErrorOutput = true;
    request.diesWithParent = true;
    auto child = spawn(request);
    if (!child) {
        return child.error();
    }
    auto address = readAddress(**child);
    if (!address || address->empty()) {
        end(**child);
        return address ? Error{kErrorDomain, EPROTO, "The session bus gave an empty address"}
                       : address.error();
    }
    return std::unique_ptr<SessionBusDaemon>(
        new SessionBusDaemon(std::move(child).value(), std::move(address).value()));
}

SessionBusDaemon::SessionBusDaemon(std::unique_ptr<ChildProcess> child, std::string address)
    : child_(std::move(child)), address_(std::move(address)) {}

SessionBusDaemon::~SessionBusDaemon() {
    stop();
}

void SessionBusDaemon::stop() {
    if (!std::exchange(stopped_, true)) {
        end(*child_);
    }
}

}  // namespace corvane::process
