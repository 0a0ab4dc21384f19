#include "Corvane_Agent/core/CompletionUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"
#include "tests/support/Delivered.h"

namespace corvane {
namespace {

using Executor = CompletionUtil::ConcurrentOrderedExecutor<int, int>;

// Holds each operation's completion until the test releases it, so the order of finishing is the
// test's choice.
class CompletionGate {
  public:
    void hold(int item, Executor::ResultCompletion completion) {
        std::lock_guard lock(mutex_);
        held_[item] = std::move(completion);
        ++running_;
        maxRunning_ = std::max(maxRunning_, running_);
        startOrder_.push_back(item);
        changed_.notify_all();
    }
    void release(int item, Result<int> result) {
        Executor::ResultCompletion completion;
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return held_.count(item) > 0; });
            completion = std::move(held_[item]);
            held_.erase(item);
            --running_;
        }
        completion(std::move(result));
    }
    int maxRunning() {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    std::vector<int> startOrder() {
        std::lock_guard lock(mutex_);
        return startOrder_;
    }
    // Waits until `count` operations have started; returns the one that started last.
    int waitForStarts(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return startOrder_.size() >= count; });
        return startOrder_[count - 1];
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<int, Executor::ResultCompletion> held_;
    int running_ = 0;
    int maxRunning_ = 0;
    std::vector<int> startOrder_;
};

std::vector<Executor::Operation> gatedOperations(CompletionGate& gate, std::size_t count) {
    return std::vector<Executor::Operation>(
        count, [&gate](const int& item, Executor::ResultCompletion done) {
            gate.hold(item, std::move(done));
        });
}

// Nothing runs the main queue while these wait, as when a stopped display holds it.
TEST(ExecuteConcurrently, DeliversOutcomesInFinishOrderWithoutTheMainQueue) {
    std::vector<CompletionUtil::OutcomeCompletion> pending(3);
    std::vector<CompletionUtil::Operation> operations;
    for (std::size_t index = 0; index < 3; ++index) {
        operations.push_back(
            [&pending, index](CompletionUtil::OutcomeCompletion done) { pending[index] = done; });
    }
    testing::Delivered<std::vector<CompletionUtil::Outcome>> delivered;
    CompletionUtil::executeConcurrently(
        operations,
        [&](std::vector<CompletionUtil::Outcome> outcomes) { delivered.set(std::move(outcomes)); });
    std::thread([&] {
        pending[2](true, "third");
        pending[1](false, "second");
        pending[0](true, "first");
    }).join();
    const auto received = delivered.wait();
    ASSERT_TRUE(received.has_value());
    EXPECT_FALSE(delivered.onMain());
    ASSERT_EQ(received->size(), 3u);
    EXPECT_EQ((*received)[0].index, 2u);
    EXPECT_EQ((*received)[1].index, 1u);
    EXPECT_FALSE((*received)[1].success);
    EXPECT_EQ((*received)[1].message, "second");
    EXPECT_EQ((*received)[2].index, 0u);
}

TEST(ExecuteConcurrently, NoOperationsStillCompletesLaterWithoutTheMainQueue) {
    const auto caller = std::this_thread::get_id();
    testing::Delivered<std::thread::id> delivered;
    CompletionUtil::executeConcurrently({}, [&](std::vector<CompletionUtil::Outcome> outcomes) {
        EXPECT_TRUE(outcomes.empty());
        delivered.set(std::this_thread::get_id());
    });
    EXPECT_NE(delivered.wait(), std::optional(caller));
    EXPECT_FALSE(delivered.onMain());
}

// What the executor delivers, read by the test thread while the result queue writes it. None of
// these tests runs the main queue, as when a stopped display holds it.
struct Deliveries {
    std::mutex mutex;  // guards items, results and onMain
    std::vector<int> items;
    std::vector<Executor::OperationResult> results;
    bool onMain = false;
    testing::Delivered<bool> completed;

    std::function<void(const Executor::OperationResult&)> handler() {
        return [this](const Executor::OperationResult& result) {
            std::lock_guard lock(mutex);
            onMain = onMain || isMainThread();
            items.push_back(result.item);
            results.push_back(result);
        };
    }
    std::function<void()> completion() {
        return [this] {
            std::lock_guard lock(mutex);
            completed.set(items.size() == results.size() && !isMainThread());
        };
    }
    std::vector<int> delivered() {
        std::lock_guard lock(mutex);
        return items;
    }
};

TEST(OrderedExecutor, ResultsArriveInItemOrderWhateverTheFinishOrder) {
    CompletionGate gate;
    Deliveries deliveries;
    std::size_t deliveredAtCompletion = 0;
    Executor executor;
    executor.execute({1, 2, 3}, gatedOperations(gate, 3), 50, deliveries.handler(), {}, [&] {
        deliveredAtCompletion = deliveries.delivered().size();
        deliveries.completion()();
    });
    gate.release(3, 30);
    executor.resultQueue->sync([] {});
    EXPECT_TRUE(deliveries.delivered().empty());
    gate.release(1, 10);
    executor.resultQueue->sync([] {});
    EXPECT_EQ(deliveries.delivered(), (std::vector<int>{1}));
    gate.release(2, 20);
    ASSERT_EQ(deliveries.completed.wait(), std::optional(true));
    EXPECT_EQ(deliveries.delivered(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(deliveredAtCompletion, 3u);
    EXPECT_FALSE(deliveries.onMain);
}

TEST(OrderedExecutor, LimitBoundsRunningOperationsAndStartsTheNextInListOrder) {
    CompletionGate gate;
    Deliveries deliveries;
    Executor executor;
    executor.execute({0, 1, 2, 3, 4}, gatedOperations(gate, 5), 2, deliveries.handler(), {},
                     deliveries.completion());
    gate.waitForStarts(2);
    for (int item = 0; item < 5; ++item) {
        gate.release(item, item);
        if (item + 2 < 5) {
            EXPECT_EQ(gate.waitForStarts(item + 3), item + 2);
        }
    }
    ASSERT_EQ(deliveries.completed.wait(), std::optional(true));
    EXPECT_EQ(gate.maxRunning(), 2);
    EXPECT_EQ(deliveries.delivered(), (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(OrderedExecutor, AnErrorIsDeliveredInItsTurnAndLaterItemsStillRun) {
    CompletionGate gate;
    Deliveries deliveries;
    std::vector<std::pair<std::size_t, std::size_t>> progress;  // written on the result queue
    Executor executor;
    executor.execute(
        {0, 1, 2}, gatedOperations(gate, 3), 1, deliveries.handler(),
        [&](std::size_t done, std::size_t total) { progress.emplace_back(done, total); },
        deliveries.completion());
    gate.release(0, 0);
    gate.release(1, Error{"Test", 7, "failed"});
    gate.release(2, 2);
    ASSERT_EQ(deliveries.completed.wait(), std::optional(true));
    std::lock_guard lock(deliveries.mutex);
    const auto& delivered = deliveries.results;
    ASSERT_EQ(delivered.size(), 3u);
    EXPECT_TRUE(delivered[0].result.ok());
    ASSERT_FALSE(delivered[1].result.ok());
    EXPECT_EQ(delivered[1].result.error().code, 7);
    EXPECT_EQ(delivered[1].index, 1u);
    EXPECT_EQ(*delivered[2].result, 2);
    ASSERT_EQ(progress.size(), 3u);
    EXPECT_EQ(progress.back(), std::make_pair(std::size_t{3}, std::size_t{3}));
}

TEST(OrderedExecutor, NoItemsRunsOnlyTheCompletion) {
    Deliveries deliveries;
    bool anyProgress = false;
    Executor executor;
    executor.execute(
        {}, {}, 2, deliveries.handler(), [&](std::size_t, std::size_t) { anyProgress = true; },
        deliveries.completion());
    ASSERT_EQ(deliveries.completed.wait(), std::optional(true));
    EXPECT_TRUE(deliveries.delivered().empty());
    EXPECT_FALSE(anyProgress);
}

}  // namespace
}  // namespace corvane
