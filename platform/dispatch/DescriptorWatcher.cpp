#include "platform/dispatch/DescriptorWatcher.h"

#include <poll.h>

#include <cerrno>
#include <utility>

namespace corvane {

std::unique_ptr<DescriptorWatcher> DescriptorWatcher::start(int fd, short events, Ready onReady) {
    WakeEvent stop;
    if (!stop.valid()) {
        return nullptr;
    }
    std::unique_ptr<DescriptorWatcher> watcher(
        new DescriptorWatcher(fd, events, std::move(stop), std::move(onReady)));
    watcher->thread_ = std::thread([raw = watcher.get()] { raw->watch(); });
    return watcher;
}

DescriptorWatcher::DescriptorWatcher(int fd, short events, WakeEvent stop, Ready onReady)
    : fd_(fd), events_(events), stop_(std::move(stop)), onReady_(std::move(onReady)) {}

DescriptorWatcher::~DescriptorWatcher() {
    stop_.raise();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void DescriptorWatcher::watch() {
    for (;;) {
        pollfd fds[2] = {{fd_, events_, 0}, {stop_.descriptor(), POLLIN, 0}};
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
