#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/dispatch/DispatchQueue.h"

// Named notifications between the agent's parts: a poster does not know its observers.
namespace corvane {

struct Notification {
    std::string name;
    nlohmann::json userInfo;
};

// Identifies one registration; 0 is never handed out.
using ObserverToken = std::uint64_t;

namespace detail {
struct Observer;
}

// Thread-safe. Observers are called in the order they were added.
class NotificationCenter {
  public:
    static NotificationCenter& shared();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Calls `handler` for each later post of `name`: on `queue` (kept alive by the registration),
    // or on the posting thread when `queue` is nullptr.
    ObserverToken addObserver(std::string name, DispatchQueue* queue,
                              std::function<void(const Notification&)> handler);

    // Once this returns, the handler is not called again: a delivery already submitted to the
    // observer's queue is dropped, and a call running on another thread has finished. From
    // inside the observer's own handler it returns at once. The caller must not hold a lock
    // that the handler takes. Unknown tokens are ignored.
    void removeObserver(ObserverToken token);

    // Delivers to every observer of `name` registered when the post starts.
    void post(std::string name, nlohmann::json userInfo = {});

    // How many observers are registered now (for tests that wait for an owner's clean-up on
    // another thread).
    std::size_t observerCount() const;

  private:
    mutable std::mutex mutex_;
    ObserverToken nextToken_ = 1;                               // guarded by mutex_
    std::vector<std::shared_ptr<detail::Observer>> observers_;  // guarded by mutex_
};

}  // namespace corvane
