#include "platform/power/LogindSystemPower.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/ErrnoText.h"
#include "platform/base/OwnedDescriptor.h"
#include "platform/power/LogindLimits.h"
#include "platform/power/SleepInhibitor.h"
#include "platform/process/Process.h"

namespace corvane::power {

namespace {

constexpr const char* kErrorDomain = "CorvanePowerErrorDomain";
// Printed by the inhibitor's child once logind has granted the inhibitor; the child then waits
// for the end of its standard input, the hold's pipe.
constexpr const char* kHeldMarker = "held";
constexpr const char* kHoldingChild = "echo held; exec cat >/dev/null";

Error powerError(int code, std::string description) {
    return Error{kErrorDomain, code, std::move(description)};
}

int milliseconds(std::chrono::milliseconds duration) {
    return static_cast<int>(duration.count());
}

// Waits until `descriptor` is readable or hangs up; false when `timeout` passed first.
bool waitReadable(int descriptor, std::chrono::milliseconds timeout) {
    pollfd entry{.fd = descriptor, .events = POLLIN, .revents = 0};
    int ready = -1;
    do {
        ready = ::poll(&entry, 1, milliseconds(timeout));
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void closeNow(OwnedDescriptor& descriptor) {
    if (descriptor.get() >= 0) {
        ::close(descriptor.release());
    }
}

// Ends the child within the hold time-out, killing it when its input's end did not.
void endChild(process::ChildProcess& child) {
    if (!waitReadable(child.exitDescriptor(), logind_limits::kHoldTimeout)) {
        child.sendSignal(SIGKILL);
    }
    child.wait();
}

class InhibitorHold : public AwakeHold {
  public:
    InhibitorHold(std::unique_ptr<process::ChildProcess> child, OwnedDescriptor input)
        : child_(std::move(child)), input_(std::move(input)) {}
    ~InhibitorHold() override {
        closeNow(input_);
        endChild(*child_);
    }

  private:
    std::unique_ptr<process::ChildProcess> child_;
    OwnedDescriptor input_;  // the writing end of the child's standard input
};

// Reads the child's output until the marker line or the end of its output, within the time-out.
std::string readFirstLine(process::ChildProcess& child) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + logind_limits::kHoldTimeout;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !waitReadable(child.output(), left)) {
            break;
        }
        char buffer[256];
        const ssize_t count = ::read(child.output(), buffer, sizeof buffer);
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}

const char* canMethod(PowerAction action) {
    switch (action) {
        case PowerAction::suspend:
            return "CanSuspend";
        case PowerAction::powerOff:
            return "CanPowerOff";
        case PowerAction::reboot:
            return "CanReboot";
    }
    return "CanReboot";
}

class LogindSystemPower : public SystemPower {
  public:
    LogindSystemPower(std::shared_ptr<process::ProcessRunner> runner, PowerRequester requester)
        : runner_(std::move(runner)), requester_(std::move(requester)) {}

    std::optional<Error> suspend() override {
        const auto answer =
            callManager("Suspend", {"b", "false"}, logind_limits::kSuspendRequestTimeout);
        if (!answer) {
            return powerError(answer.error().code,
                              "logind did not accept the suspend: " + answer.error().description);
        }
        return std::nullopt;
    }

    std::optional<Error> whyCannot(PowerAction action) override {
        const char* method = canMethod(action);
        const auto answer = callManager(method, {}, logind_limits::kCanRequestTimeout);
        if (!answer) {
            return powerError(answer.error().code, std::string("logind could not be asked ") +
                                                       method + ": " + answer.error().description);
        }
        // busctl prints a string reply as: s "yes"
        const std::string& reply = answer.value();
        const auto open = reply.find('"');
        const auto close = reply.rfind('"');
        const std::string verdict =
            open < close ? reply.substr(open + 1, close - open - 1) : std::string(reply);
        if (verdict == "yes" || (verdict == "challenge" && asksAsRoot())) {
            return std::nullopt;
        }
        return powerError(0, std::string("logind answers ") + method + " with \"" + verdict +
                                 "\": the action cannot happen now");
    }

    Result<std::unique_ptr<AwakeHold>> holdAwake(const std::string& reason) override {
        auto requesting = requestingUser();
        if (!requesting) {
            return requesting.error();
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return powerError(errno, errnoText(errno));
        }
        OwnedDescriptor readEnd(ends[0]);
        OwnedDescriptor writeEnd(ends[1]);
        process::SpawnRequest request;
        request.runAs = std::move(requesting).value();
        request.arguments = sleepInhibitorArguments(reason, {"sh", "-c", kHoldingChild});
        request.resolution = process::Resolution::likeEnv;
        request.inputDescriptor = readEnd.get();
        auto child = process::spawn(request);
        closeNow(readEnd);
        if (!child) {
            return child.error();
        }
        const std::string firstLine = readFirstLine(*child.value());
        if (firstLine != std::string(kHeldMarker) + "\n") {
            closeNow(writeEnd);
            endChild(*child.value());
            return powerError(0, "logind granted no inhibitor: " + firstLine);
        }
        return std::unique_ptr<AwakeHold>(
            std::make_unique<InhibitorHold>(std::move(child.value()), std::move(writeEnd)));
    }

  private:
    // busctl's output for a call of logind's manager; an error with what it printed when the call
    // failed or did not end in time.
    Result<std::string> callManager(const char* method, std::vector<std::string> signatureAndValues,
                                    std::chrono::seconds timeout) const {
        auto requesting = requestingUser();
        if (!requesting) {
            return requesting.error();
        }
        process::RunRequest request;
        request.runAs = std::move(requesting).value();
        request.arguments = {"busctl",
                             "call",
                             "org.freedesktop.login1",
                             "/org/freedesktop/login1",
                             "org.freedesktop.login1.Manager",
                             method};
        request.arguments.insert(request.arguments.end(), signatureAndValues.begin(),
                                 signatureAndValues.end());
        request.resolution = process::Resolution::likeEnv;
        request.timeout = timeout;
        auto run = runner_->run(request);
        if (!run) {
            return run.error();
        }
        if (run->timedOut || run->termination != process::Termination{}) {
            return powerError(run->termination.status, std::move(run->output));
        }
        return std::move(run->output);
    }

    // Whether the calls are root's, whom polkit lets act without a challenge.
    bool asksAsRoot() const {
        if (!requester_) {
            return ::geteuid() == 0;
        }
        const auto requesting = requester_();
        return requesting && requesting.value().uid == 0;
    }

    // The user the call is made for: the requester's, or this process's own when there is none.
    Result<std::optional<process::RunAs>> requestingUser() const {
        if (!requester_) {
            return std::optional<process::RunAs>();
        }
        auto requesting = requester_();
        if (!requesting) {
            return requesting.error();
        }
        return std::optional<process::RunAs>(std::move(requesting).value());
    }

    const std::shared_ptr<process::ProcessRunner> runner_;
    const PowerRequester requester_;
};

}  // namespace

std::shared_ptr<SystemPower> makeLogindSystemPower(std::shared_ptr<process::ProcessRunner> runner,
                                                   PowerRequester requester) {
    return std::make_shared<LogindSystemPower>(std::move(runner), std::move(requester));
}

}  // namespace corvane::power
