#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Corvane_Agent/server/ServerLimits.h"
#include "platform/base/Result.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"

// Runs several asynchronous tasks at once and hands their results to one completion on the key
// delivery queue, a serial queue of its own: the keys and statuses it gathers are owed to the
// server, and the main queue is held whenever the user stops their display. Completions run one at
// a time, in the order their runs finished. A task is given a one-shot callback that it calls once,
// from any thread; a second call is ignored. A task that has not called back when the time-out
// passes (on the given clock) gets the failure kTimedOutDomain, so the completion always comes; a
// later call is ignored.
namespace corvane {

class KeyUtil {
  public:
    static constexpr const char* kTimedOutDomain = "The task did not complete in time";

    // Where every completion runs. A test that submits a block here and waits for it knows that
    // the completions delivered before have run.
    static DispatchQueue& deliveryQueue();

    template <typename T>
    using Callback = std::function<void(Result<T>)>;
    template <typename T>
    using Task = std::function<void(Callback<T>)>;
    // A task's position in the input list and its result.
    template <typename T>
    using Entry = std::pair<std::size_t, Result<T>>;

    // The entries in the order in which the callbacks arrived (timed-out tasks last, by
    // position). An empty list completes with an empty list.
    template <typename T>
    static void runConcurrently(std::vector<Task<T>> tasks,
                                std::function<void(std::vector<Entry<T>>)> completion,
                                Clock& clock = Clock::system(),
                                Clock::Duration timeout = server_limits::kKeychainCallTimeout);

    // The results in input order; always a success, whatever the single results.
    template <typename T>
    static void runConcurrentlyOrdered(
        std::vector<Task<T>> tasks, std::function<void(Result<std::vector<Result<T>>>)> completion,
        Clock& clock = Clock::system(),
        Clock::Duration timeout = server_limits::kKeychainCallTimeout);
};

namespace detail {

// Collects the results of one run. Guarded by `mutex`; `finish` is called once, off the lock.
template <typename T>
struct KeyUtilRun : std::enable_shared_from_this<KeyUtilRun<T>> {
    using Finish = std::function<void(std::vector<std::optional<Result<T>>>& slots,
                                      const std::vector<std::size_t>& arrival)>;

    KeyUtilRun(std::size_t count, Clock& clock, Finish finish)
        : clock(clock), finish(std::move(finish)), slots(count) {}

    Clock& clock;
    Finish finish;

    std::mutex mutex;
    std::vector<std::optional<Result<T>>> slots;  // guarded by mutex
    std::vector<std::size_t> arrival;             // guarded by mutex
    bool done = false;                            // guarded by mutex
    std::optional<TimerId> timer;                 // guarded by mutex

    void start(std::vector<typename KeyUtil::Task<T>> tasks, Clock::Duration timeout) {
        auto self = this->shared_from_this();
        const TimerId id = clock.callAt(clock.now() + timeout, [self] { self->expire(); });
        {
            std::lock_guard lock(mutex);
            timer = id;
        }
        for (std::size_t position = 0; position < tasks.size(); ++position) {
            tasks[position](
                [self, position](Result<T> result) { self->record(position, std::move(result)); });
        }
    }

    void record(std::size_t position, Result<T> result) {
        std::optional<TimerId> toCancel;
        {
            std::lock_guard lock(mutex);
            if (done || slots[position]) {
                return;
            }
            slots[position] = std::move(result);
            arrival.push_back(position);
            if (arrival.size() < slots.size()) {
                return;
            }
            done = true;
            toCancel = timer;
        }
        if (toCancel) {
            clock.cancel(*toCancel);
        }
        deliver();
    }

    void expire() {
        {
            std::lock_guard lock(mutex);
            if (done) {
                return;
            }
            for (std::size_t position = 0; position < slots.size(); ++position) {
                if (!slots[position]) {
                    slots[position] = Result<T>(Error{KeyUtil::kTimedOutDomain, 0, ""});
                    arrival.push_back(position);
                }
            }
            done = true;
        }
        deliver();
    }

    // Runs once `done` is set; nothing changes the slots afterwards. The completion is released
    // on the delivery queue right after it ran: a late callback a task still holds keeps this run
    // alive, and must not be where the completion's captures end, on whatever thread that is.
    void deliver() {
        auto self = this->shared_from_this();
        KeyUtil::deliveryQueue().async([self] {
            const Finish completion = std::move(self->finish);
            completion(self->slots, self->arrival);
        });
    }
};

}  // namespace detail

inline DispatchQueue& KeyUtil::deliveryQueue() {
    static const auto queue = DispatchQueue::serial("com.corvane.keys");
    return *queue;
}

template <typename T>
void KeyUtil::runConcurrently(std::vector<Task<T>> tasks,
                              std::function<void(std::vector<Entry<T>>)> completion, Clock& clock,
                              Clock::Duration timeout) {
    if (tasks.empty()) {
        deliveryQueue().async([completion = std::move(completion)] { completion({}); });
        return;
    }
    auto run = std::make_shared<detail::KeyUtilRun<T>>(
        tasks.size(), clock,
        [completion = std::move(completion)](std::vector<std::optional<Result<T>>>& slots,
                                             const std::vector<std::size_t>& arrival) {
            std::vector<Entry<T>> entries;
            entries.reserve(arrival.size());
            for (const std::size_t position : arrival) {
                entries.emplace_back(position, std::move(*slots[position]));
            }
            completion(std::move(entries));
        });
    run->start(std::move(tasks), timeout);
}

template <typename T>
void KeyUtil::runConcurrentlyOrdered(std::vector<Task<T>> tasks,
                                     std::function<void(Result<std::vector<Result<T>>>)> completion,
                                     Clock& clock, Clock::Duration timeout) {
    if (tasks.empty()) {
        deliveryQueue().async(
            [completion = std::move(completion)] { completion(std::vector<Result<T>>{}); });
        return;
    }
    auto run = std::make_shared<detail::KeyUtilRun<T>>(
        tasks.size(), clock,
        [completion = std::move(completion)](std::vector<std::optional<Result<T>>>& slots,
                                             const std::vector<std::size_t>&) {
            std::vector<Result<T>> results;
            results.reserve(slots.size());
            for (auto& slot : slots) {
                results.push_back(std::move(*slot));
            }
            completion(std::move(results));
        });
    run->start(std::move(tasks), timeout);
}

}  // namespace corvane
