#include "platform/ui/QuitRequests.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdint>

namespace corvane::ui {

namespace {

sigset_t quitSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

}  // namespace

std::optional<std::uint32_t> quitReasonForSignal(int signal) {
    if (signal == SIGTERM) {
        return fourCharCode("logo");
    }
    return std::nullopt;
}

bool QuitRequests::blockQuitSignals() {
    const sigset_t set = quitSignals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

std::unique_ptr<QuitRequests> QuitRequests::start(Handler handler, DispatchQueue& mainQueue,
                                                  ReasonSource reasons) {
    const sigset_t set = quitSignals();
    const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) {
        return nullptr;
    }
    std::unique_ptr<QuitRequests> requests(
        new QuitRequests(signalFd, std::move(handler), mainQueue, std::move(reasons)));
    requests->watcher_ = DescriptorWatcher::start(signalFd, POLLIN, [raw = requests.get()](short) {
        raw->readRequest();
        return true;
    });
    if (!requests->watcher_) {
        return nullptr;
    }
    return requests;
}

QuitRequests::QuitRequests(int signalFd, Handler handler, DispatchQueue& mainQueue,
                           ReasonSource reasons)
    : signalFd_(signalFd),
      handler_(std::move(handler)),
      mainQueue_(mainQueue),
      reasons_(std::move(reasons)) {}

QuitRequests::~QuitRequests() {
    watcher_.reset();
    close(signalFd_);
}

void QuitRequests::readRequest() {
    signalfd_siginfo info{};
    if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
        return;
    }
    mainQueue_.async([handler = handler_, reason = reasons_(static_cast<int>(info.ssi_signo))] {
        handler(reason);
    });
}

}  // namespace corvane::ui
