#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane::testing {

// What a completion hands over, from whichever thread delivers it. A test that waits here runs no
// main-queue block meanwhile, as when a stopped display holds the main thread.
template <typename T>
class Delivered {
  public:
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
        onMain_ = isMainThread();
        changed_.notify_all();
    }
    // The value once delivered; none after 30 s of real time.
    std::optional<T> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return value_.has_value(); });
        return value_;
    }
    // The value if delivered by now, without waiting: for a test that pumps the main queue while
    // the value may still come.
    std::optional<T> peek() {
        std::lock_guard lock(mutex_);
        return value_;
    }
    // Whether it was delivered on the main thread.
    bool onMain() {
        std::lock_guard lock(mutex_);
        return onMain_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<T> value_;  // guarded by mutex_, as is onMain_
    bool onMain_ = false;
};

}  // namespace corvane::testing
