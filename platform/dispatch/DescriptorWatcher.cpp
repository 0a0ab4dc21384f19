#include "platform/dispatch/DescriptorWatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace corvane {

std::unique_ptr<DescriptorWatcher> DescriptorWatcher::start(int fd, short events, Ready onReady) {
    const int stopFd = eventfd(0, EFD_CLOEXEC);
    if (stopFd < 0) {
        return nullptr;
    }
    std::unique_ptr<DescriptorWatcher> watcher(
        new DescriptorWatcher(fd, events, stopFd, std::move(onReady)));
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->watch(); });
    return watcher;
}

DescriptorWatcher::DescriptorWatcher(int fd, short events, int stopFd, Ready onReady)
    : fd_(fd), events_(events), stopFd_(stopFd), onReady_(std::move(onReady)) {}

DescriptorWatcher::~DescriptorWatcher() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) {
        thread_.join();
    }
    close(stopFd_);
}

void DescriptorWatcher::watch() {
    for (;;) {
        pollfd fds[2] = {{fd_, events_, 0}, {stopFd_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0 || (fds[0].revents & POLLNVAL) != 0) {
            return;
        }
        if (fds[0].revents != 0 && !onReady_(fds[0].revents)) {
            return;
        }
    }
}

}  // namespace corvane
