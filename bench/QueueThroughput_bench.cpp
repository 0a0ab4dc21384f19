#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/dispatch/DispatchQueue.h"

namespace corvane {
namespace {

constexpr int kBlocksPerRound = 10000;

// Signals once the last block of a round has run.
class RoundDone {
  public:
    void finish() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_one();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        done_ = false;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

// The baseline: a mutex and condition-variable queue served by one thread of its own.
class PlainThreadQueue {
  public:
    PlainThreadQueue() : worker_([this] { serve(); }) {}
    ~PlainThreadQueue() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_one();
        worker_.join();
    }
    void async(std::function<void()> block) {
        {
            std::lock_guard lock(mutex_);
            blocks_.push_back(std::move(block));
        }
        changed_.notify_one();
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return stopping_ || !blocks_.empty(); });
            if (blocks_.empty()) {
                return;
            }
            auto block = std::move(blocks_.front());
            blocks_.pop_front();
            lock.unlock();
            block();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> blocks_;  // guarded by mutex_
    bool stopping_ = false;                     // guarded by mutex_
    std::thread worker_;
};

template <typename Queue>
void runRounds(benchmark::State& state, Queue& queue) {
    RoundDone done;
    long sum = 0;  // touched only by the queue's blocks
    for (auto _ : state) {
        for (int i = 0; i < kBlocksPerRound - 1; ++i) {
            queue.async([&sum, i] { sum += i; });
        }
        queue.async([&done] { done.finish(); });
        done.wait();
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * kBlocksPerRound);
}

void SerialDispatchQueue(benchmark::State& state) {
    auto queue = DispatchQueue::serial("com.corvane.bench.serial");
    runRounds(state, *queue);
}
BENCHMARK(SerialDispatchQueue)->UseRealTime();

void PlainThreadQueueBaseline(benchmark::State& state) {
    PlainThreadQueue queue;
    runRounds(state, queue);
}
BENCHMARK(PlainThreadQueueBaseline)->UseRealTime();

}  // namespace
}  // namespace corvane
