#pragma once

#include <memory>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

// A weak reference to an object that lives on its owner's queue (it owns a queue, timers or a
// notification centre's observers, and its destructor touches them). A callback on a worker
// thread that locks it must not be where the object ends: the owner may drop its own reference
// meanwhile and, once the object counts as gone, tear down what the destructor still uses. The
// strong reference lock() gives back therefore hands its release to the owner's queue, so the
// destructor runs there; on the main thread with the main queue for owner it is released at once.
// Copyable and thread-safe, like std::weak_ptr.
template <class T>
class OwnerWeak {
  public:
    OwnerWeak(std::weak_ptr<T> weak, DispatchQueue& owner)
        : weak_(std::move(weak)), owner_(owner.shared_from_this()) {}

    // Null once the object is gone.
    std::shared_ptr<T> lock() const {
        auto strong = weak_.lock();
        if (!strong) {
            return nullptr;
        }
        T* const object = strong.get();
        return std::shared_ptr<T>(object, [strong = std::move(strong), owner = owner_](T*) mutable {
            if (owner.get() == &DispatchQueue::main() && isMainThread()) {
                strong.reset();
                return;
            }
            owner->async([last = std::move(strong)] {});
        });
    }

  private:
    std::weak_ptr<T> weak_;
    std::shared_ptr<DispatchQueue> owner_;
};

// Shared services are built and dropped by the wiring on the main loop's thread (in tests, by the
// thread that pumps the main queue): the main queue is where their callbacks release them.
template <class T>
OwnerWeak<T> serviceWeak(T& service) {
    return {service.weak_from_this(), DispatchQueue::main()};
}

}  // namespace corvane
