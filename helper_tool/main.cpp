#include <signal.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "helper_tool/CallerCheck.h"
#include "helper_tool/Helper.h"
#include "helper_tool/HelperExecutionService.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "platform/syslog/SystemLog.h"
#include "platform/xpc/Listener.h"
#include "shared/HelperProtocol.h"

namespace {

// Each line goes to the system log and, as the platform's logging call does for a daemon, to
// standard error, which the launchd job sends to its error file.
class HelperLogSink final : public corvane::systemlog::Sink {
  public:
    void write(corvane::systemlog::Priority priority, std::string_view line) override {
        const int level = priority == corvane::systemlog::Priority::error     ? LOG_ERR
                          : priority == corvane::systemlog::Priority::warning ? LOG_WARNING
                                                                              : LOG_INFO;
        syslog(level, "%.*s", static_cast<int>(line.size()), line.data());
        std::lock_guard lock(mutex_);
        iovec parts[2] = {{const_cast<char*>(line.data()), line.size()},
                          {const_cast<char*>("\n"), 1}};
        int first = 0;
        while (first < 2) {
            ssize_t written = ::writev(STDERR_FILENO, parts + first, 2 - first);
            if (written <= 0) {
                break;
            }
            while (first < 2 && static_cast<std::size_t>(written) >= parts[first].iov_len) {
                written -= static_cast<ssize_t>(parts[first].iov_len);
                ++first;
            }
            if (first < 2) {
                parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + written;
                parts[first].iov_len -= static_cast<std::size_t>(written);
            }
        }
    }

  private:
    std::mutex mutex_;  // keeps lines whole on standard error
};

}  // namespace

int main() {
    using namespace corvane;
    // Blocked before any thread starts, so that only sigwait() below receives them; children get
    // an empty mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    openlog(helper_protocol::kHelperLabel, LOG_PID, LOG_DAEMON);
    systemlog::installSink(std::make_shared<HelperLogSink>());
    systemlog::info("Ruvuvuzu Helper started");

    // Never destroyed: connection threads may still use them while the process ends.
    auto* runner = new process::SystemProcessRunner(Clock::system());
    auto* service = new helper::HelperExecutionService(*runner, Clock::system());
    auto listener =
        xpc::Listener::listen(helper_protocol::kHelperLabel,
                              std::make_shared<helper::Helper>(*service, helper::infoPlistPath()));
    if (!listener) {
        systemlog::error("Ruvuvuzu Helper cannot listen. " + listener.error().description);
        return EXIT_FAILURE;
    }
    listener.value()->resume();

    int received = 0;
    sigwait(&stopSignals, &received);
    // Removes the socket, so that callers see at once that no helper is there.
    listener.value().reset();
    std::_Exit(EXIT_SUCCESS);
}
