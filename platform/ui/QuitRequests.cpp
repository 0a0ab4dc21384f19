#include "platform/ui/QuitRequests.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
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

std::unique_ptr<QuitRequests> QuitRequests::start(Handler handler, DispatchQueue& mainQueue) {
    const sigset_t set = quitSignals();
    const int signalFd = signalfd(-1, &set, SFD_CLOEXEC);
    if (signalFd < 0) {
        return nullptr;
    }
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        close(signalFd);
        return nullptr;
    }
    std::unique_ptr<QuitRequests> requests(
        new QuitRequests(signalFd, stopFd, std::move(handler), mainQueue));
    requests->watcher_ = std::thread([raw = requests.get()] { raw->watch(); });
    return requests;
}

QuitRequests::QuitRequests(int signalFd, int stopFd, Handler handler, DispatchQueue& mainQueue)
    : signalFd_(signalFd), stopFd_(stopFd), handler_(std::move(handler)), mainQueue_(mainQueue) {}

QuitRequests::~QuitRequests() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    if (watcher_.joinable()) {
        watcher_.join();
    }
    close(signalFd_);
    close(stopFd_);
}

void QuitRequests::watch() {
    for (;;) {
        pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        if (read(signalFd_, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) {
            continue;
        }
        mainQueue_.async([handler = handler_, reason = quitReasonForSignal(static_cast<int>(
                                                  info.ssi_signo))] { handler(reason); });
    }
}

}  // namespace corvane::ui
