#pragma once

#include <mutex>
#include <utility>
#include <vector>

namespace corvane::testing {

// What a callback records from whichever thread calls it, for a test to read on its own.
template <typename T>
class LockedList {
  public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        values_.push_back(std::move(value));
    }
    std::vector<T> all() const {
        std::lock_guard lock(mutex_);
        return values_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<T> values_;  // guarded by mutex_
};

}  // namespace corvane::testing
