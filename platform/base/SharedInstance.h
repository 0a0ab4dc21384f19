#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/UnsetShared.h"

namespace corvane {

// What a shared service's holder does with an instance that a later set() replaces.
enum class ReplacedInstance {
    released,  // dropped: freed once nobody else holds it
    kept,      // kept for the holder's life, so that references handed out before stay valid
};

// The one instance of a shared service that the wiring sets and its `shared()` accessor hands
// out; a use before it is set stops the process, named by `accessor`. Any thread may use it.
template <typename T, ReplacedInstance replaced = ReplacedInstance::released>
class SharedInstance {
  public:
    explicit constexpr SharedInstance(const char* accessor) noexcept : accessor_(accessor) {}

    std::shared_ptr<T> get() const {
        std::lock_guard lock(mutex_);
        if (!current_) {
            stopUnsetShared(accessor_);
        }
        return current_;
    }

    void set(std::shared_ptr<T> instance) {
        std::lock_guard lock(mutex_);
        if (replaced == ReplacedInstance::kept && current_) {
            kept_.push_back(std::move(current_));
        }
        current_ = std::move(instance);
    }

    // Unsets the instance only while it is `instance`: an owner that ends leaves a newer one set.
    void release(const T* instance) {
        std::lock_guard lock(mutex_);
        if (current_.get() == instance) {
            current_.reset();
        }
    }

  private:
    mutable std::mutex mutex_;
    const char* const accessor_;
    std::shared_ptr<T> current_;            // guarded by mutex_
    std::vector<std::shared_ptr<T>> kept_;  // guarded by mutex_; with ReplacedInstance::kept only
};

}  // namespace corvane
