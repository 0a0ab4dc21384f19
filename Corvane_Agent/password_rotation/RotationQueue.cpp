#include "Corvane_Agent/password_rotation/RotationQueue.h"

#include <atomic>
#include <memory>
#include <utility>

namespace corvane::laps {

void RotationQueue::run(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (running_) {
            waiting_.push_back(std::move(task));
            return;
        }
        running_ = true;
    }
    start(std::move(task));
}

void RotationQueue::start(Task task) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    task([this, called] {
        if (!called->exchange(true)) {
            finish();
        }
    });
}

void RotationQueue::finish() {
    Task next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            running_ = false;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    start(std::move(next));
}

}  // namespace corvane::laps
