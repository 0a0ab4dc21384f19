#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/base/WakeEvent.h"

// One file descriptor watched on a thread of its own: the read side of a signalfd, a listening
// socket, the kernel's mount table. The descriptor stays its owner's.
//
// Thread-safety: `onReady` runs on the watcher's thread, one call at a time. The destructor stops
// the thread and waits for a call in progress; it must not run on that thread.
namespace corvane {

class DescriptorWatcher {
  public:
    // Called with the poll events that were reported; false stops the watching.
    using Ready = std::function<bool(short reportedEvents)>;

    // Calls `onReady` whenever `fd` reports one of `events` (or an error). None when the stop
    // signal cannot be made.
    static std::unique_ptr<DescriptorWatcher> start(int fd, short events, Ready onReady);
    ~DescriptorWatcher();
    DescriptorWatcher(const DescriptorWatcher&) = delete;
    DescriptorWatcher& operator=(const DescriptorWatcher&) = delete;

  private:
    DescriptorWatcher(int fd, short events, WakeEvent stop, Ready onReady);
    void watch();

    const int fd_;
    const short events_;
    const WakeEvent stop_;
    const Ready onReady_;
    std::thread thread_;
};

}  // namespace corvane
