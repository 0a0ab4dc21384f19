#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

// The one source of time for the agent. Nothing else reads the wall clock: services take a Clock
// by reference, the agent passes Clock::system() and tests pass a ManualClock they advance.
namespace corvane {

// Identifies a callback scheduled with Clock::callAt; 0 is never handed out.
using TimerId = std::uint64_t;

class Clock {
  public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Duration = std::chrono::nanoseconds;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;

    // Blocks the calling thread for `duration` of this clock's time.
    virtual void sleepFor(Duration duration) = 0;

    // Runs `fire` once, at or after `when`. `fire` runs on a thread of the clock (see the
    // implementations), never inside callAt itself; it must be short and must not block: it hands
    // its work to a DispatchQueue.
    virtual TimerId callAt(TimePoint when, std::function<void()> fire) = 0;

    // Drops a callback that has not started yet; unknown or already fired ids are ignored. A
    // callback that has already started is not waited for.
    virtual void cancel(TimerId id) = 0;

    // The process-wide real-time clock; never destroyed.
    static Clock& system();
};

namespace detail {

// Pending callbacks ordered by deadline, then by scheduling order. Not thread-safe: each clock
// guards its table with its own mutex.
class TimerTable {
  public:
    TimerId add(Clock::TimePoint when, std::function<void()> fire);
    void remove(TimerId id);
    bool empty() const { return byDeadline_.empty(); }
    std::size_t size() const { return byDeadline_.size(); }
    Clock::TimePoint earliest() const { return byDeadline_.begin()->first.first; }
    // Removes and returns the earliest callback.
    std::pair<Clock::TimePoint, std::function<void()>> takeEarliest();

  private:
    TimerId nextId_ = 1;
    std::map<std::pair<Clock::TimePoint, TimerId>, std::function<void()>> byDeadline_;
    std::unordered_map<TimerId, Clock::TimePoint> deadlineOf_;
};

}  // namespace detail

// Real time. Callbacks fire on one timer thread of the clock, started with the first callAt.
// Thread-safe. Destroying the clock drops the callbacks not yet fired and joins the thread; it
// must not be destroyed from inside one of its callbacks.
class SystemClock : public Clock {
  public:
    SystemClock() = default;
    ~SystemClock() override;
    SystemClock(const SystemClock&) = delete;
    SystemClock& operator=(const SystemClock&) = delete;

    TimePoint now() const override;
    void sleepFor(Duration duration) override;
    TimerId callAt(TimePoint when, std::function<void()> fire) override;
    void cancel(TimerId id) override;

  private:
    void timerLoop();

    std::mutex mutex_;
    std::condition_variable changed_;  // signalled when the earliest deadline changes or on stop
    detail::TimerTable timers_;        // guarded by mutex_
    bool stopping_ = false;            // guarded by mutex_
    std::thread thread_;               // started under mutex_, joined by the destructor
};

// Virtual time for tests: it moves only when advanced. Callbacks fire on the thread that
// advances, in deadline order, and while one fires now() reads its deadline, so a callback that
// schedules another deadline inside the advanced window sees it fire in the same advance.
// Thread-safe; callbacks run without the clock's lock held, so they may call back into it.
class ManualClock : public Clock {
  public:
    // 2024-01-01T00:00:00Z.
    static TimePoint defaultStart();

    explicit ManualClock(TimePoint start = defaultStart());
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    TimePoint now() const override;
    // Advances virtual time by `duration` on the calling thread instead of waiting.
    void sleepFor(Duration duration) override;
    TimerId callAt(TimePoint when, std::function<void()> fire) override;
    void cancel(TimerId id) override;

    // Moves time forward by `duration`, firing every callback that falls due on the way. A
    // callback scheduled at or before the current time fires on the next advance, even advance(0).
    // Advances on several threads overlap the way concurrent sleeps do: each moves time to at
    // least the time it started from plus its duration.
    void advance(Duration duration);
    // Moves time to `when`: forward as advance() does; backward without firing anything.
    void setNow(TimePoint when);
    // Callbacks scheduled and not yet fired or cancelled.
    std::size_t pendingCount() const;

  private:
    void advanceTo(TimePoint target);

    mutable std::mutex mutex_;
    TimePoint now_;              // guarded by mutex_
    detail::TimerTable timers_;  // guarded by mutex_
};

}  // namespace corvane
