#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/base/OwnedDescriptor.h"

namespace corvane {

// An eventfd that a thread waiting in poll() watches beside its other descriptors, so that another
// thread can wake it, to stop or to look again. It never blocks: raising adds to the count and
// draining an event nobody raised returns at once.
//
// Thread-safety: raise() from any thread; drain() from the waiting thread.
class WakeEvent {
  public:
    WakeEvent() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

    // False when the event could not be made; errno then says why.
    bool valid() const { return fd_.get() >= 0; }
    int descriptor() const { return fd_.get(); }
    // The event stays readable until drained; false when it could not be raised.
    bool raise() const {
        const std::uint64_t one = 1;
        while (::write(fd_.get(), &one, sizeof one) < 0) {
            if (errno != EINTR) {
                return false;
            }
        }
        return true;
    }
    void drain() const {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(fd_.get(), &count, sizeof count);
    }

  private:
    OwnedDescriptor fd_;
};

}  // namespace corvane
