#include "platform/defaults/PlistReadBudget.h"

#include <malloc.h>

#include "platform/defaults/DefaultsLimits.h"

namespace corvane::detail {

ReadBudget& ReadBudget::process() {
    // Never destroyed: a worker thread may still be reading while the process exits.
    static ReadBudget* const budget = new ReadBudget(defaults::kPlistReadBytes);
    return *budget;
}

ReadBudget::Share::Share(ReadBudget& budget, bool alone) : budget_(budget), alone_(alone) {
    std::unique_lock lock(budget_.mutex_);
    if (alone_) {
        ++budget_.waitingAlone_;
        budget_.changed_.wait(lock, [this] { return budget_.shares_ == 0; });
        --budget_.waitingAlone_;
        budget_.aloneRunning_ = true;
    } else {
        budget_.changed_.wait(
            lock, [this] { return budget_.waitingAlone_ == 0 && !budget_.aloneRunning_; });
    }
    ++budget_.shares_;
}

ReadBudget::Share::~Share() {
    // What a large read freed goes back to the system before others may take its part, or the
    // allocator would keep it for this thread while other threads take more.
    if (held_ >= defaults::kPlistReadTrimBytes) {
        ::malloc_trim(0);
    }
    {
        const std::lock_guard lock(budget_.mutex_);
        budget_.taken_ -= held_;
        --budget_.shares_;
        if (alone_) {
            budget_.aloneRunning_ = false;
        }
    }
    budget_.changed_.notify_all();
}

bool ReadBudget::Share::take(std::size_t bytes) {
    const std::lock_guard lock(budget_.mutex_);
    if (bytes > budget_.bytes_ - budget_.taken_) {
        crowdedOut_ = crowdedOut_ || bytes <= budget_.bytes_ - held_;
        return false;
    }
    budget_.taken_ += bytes;
    held_ += bytes;
    return true;
}

PlistReading ReadBudget::run(const std::function<PlistReading(Share&)>& attempt) {
    {
        Share share(*this);
        auto reading = attempt(share);
        if (!share.crowdedOut()) {
            return reading;
        }
    }
    Share alone(*this, true);
    return attempt(alone);
}

std::size_t ReadBudget::readsWaitingToRunAlone() const {
    const std::lock_guard lock(mutex_);
    return waitingAlone_;
}

}  // namespace corvane::detail
