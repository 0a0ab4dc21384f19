#include "platform/dispatch/Clock.h"

#include <algorithm>

namespace corvane {

namespace detail {

TimerId TimerTable::add(Clock::TimePoint when, std::function<void()> fire) {
    const TimerId id = nextId_++;
    byDeadline_.emplace(std::make_pair(when, id), std::move(fire));
    deadlineOf_.emplace(id, when);
    return id;
}

void TimerTable::remove(TimerId id) {
    const auto found = deadlineOf_.find(id);
    if (found == deadlineOf_.end()) {
        return;
    }
    byDeadline_.erase(std::make_pair(found->second, id));
    deadlineOf_.erase(found);
}

std::pair<Clock::TimePoint, std::function<void()>> TimerTable::takeEarliest() {
    auto first = byDeadline_.begin();
    std::pair<Clock::TimePoint, std::function<void()>> taken{first->first.first,
                                                             std::move(first->second)};
    deadlineOf_.erase(first->first.second);
    byDeadline_.erase(first);
    return taken;
}

}  // namespace detail

Clock& Clock::system() {
    // Never destroyed: queues and timers on other threads may still use it while the process exits.
    static SystemClock* const instance = new SystemClock;
    return *instance;
}

SystemClock::~SystemClock() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

Clock::TimePoint SystemClock::now() const {
    return std::chrono::system_clock::now();
}

void SystemClock::sleepFor(Duration duration) {
    std::this_thread::sleep_for(duration);
}

TimerId SystemClock::callAt(TimePoint when, std::function<void()> fire) {
    TimerId id;
    bool earliestChanged;
    {
        std::lock_guard lock(mutex_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] { timerLoop(); });
        }
        earliestChanged = timers_.empty() || when < timers_.earliest();
        id = timers_.add(when, std::move(fire));
    }
    if (earliestChanged) {
        changed_.notify_one();
    }
    return id;
}

void SystemClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.remove(id);
}

void SystemClock::timerLoop() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (timers_.empty()) {
            changed_.wait(lock);
            continue;
        }
        const TimePoint earliest = timers_.earliest();
        if (std::chrono::system_clock::now() < earliest) {
            // An absolute wait on the real-time clock also wakes when the wall clock is set.
            changed_.wait_until(lock, earliest);
            continue;
        }
        auto fire = timers_.takeEarliest().second;
        lock.unlock();
        fire();
        lock.lock();
    }
}

Clock::TimePoint ManualClock::defaultStart() {
    using namespace std::chrono;
    return sys_days{year{2024} / January / 1};
}

ManualClock::ManualClock(TimePoint start) : now_(start) {}

Clock::TimePoint ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return now_;
}

void ManualClock::sleepFor(Duration duration) {
    advance(duration);
}

TimerId ManualClock::callAt(TimePoint when, std::function<void()> fire) {
    std::lock_guard lock(mutex_);
    return timers_.add(when, std::move(fire));
}

void ManualClock::cancel(TimerId id) {
    std::lock_guard lock(mutex_);
    timers_.remove(id);
}

void ManualClock::advance(Duration duration) {
    TimePoint target;
    {
        std::lock_guard lock(mutex_);
        target = now_ + std::max(duration, Duration::zero());
    }
    advanceTo(target);
}

void ManualClock::setNow(TimePoint when) {
    {
        std::lock_guard lock(mutex_);
        if (when < now_) {
            now_ = when;
            return;
        }
    }
    advanceTo(when);
}

std::size_t ManualClock::pendingCount() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

void ManualClock::advanceTo(TimePoint target) {
    std::unique_lock lock(mutex_);
    while (!timers_.empty() && timers_.earliest() <= target) {
        auto [deadline, fire] = timers_.takeEarliest();
        now_ = std::max(now_, deadline);
        lock.unlock();
        fire();
        lock.lock();
    }
    now_ = std::max(now_, target);
}

}  // namespace corvane
