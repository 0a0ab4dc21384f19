#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/DispatchQueue.h"

// Two ways of running several asynchronous operations and collecting their outcomes. Operations
// may complete on any thread. The concurrent group's completion is delivered on a serial queue of
// its own, never on the main queue, which a stopped display holds; the ordered executor's handlers
// and completion are delivered on its result queue, a serial queue of the executor's own.
// Neither mechanism cancels or times out: an operation that never completes holds back the final
// completion (and, for the ordered executor, every later result) for ever.
namespace corvane {

class CompletionUtil {
  public:
    struct Outcome {
        std::size_t index;  // position of the operation in the input list
        bool success;
        std::string message;
    };
    using OutcomeCompletion = std::function<void(bool success, std::string message)>;
    using Operation = std::function<void(OutcomeCompletion)>;

    // Starts every operation on the calling thread, in list order; once all have completed, hands
    // the outcomes, in the order in which they finished, to `completion` on the group delivery
    // queue, one completion at a time.
    static void executeConcurrently(const std::vector<Operation>& operations,
                                    std::function<void(std::vector<Outcome>)> completion);

    static void callIfPresent(const std::function<void()>& callback) {
        if (callback) {
            callback();
        }
    }

    template <typename Item, typename Output>
    class ConcurrentOrderedExecutor;
};

// Runs at most `limit` operations at once, on the concurrent queue, and hands each result back in
// item order, on the result queue, as soon as it and every earlier one are done. Progress, results
// and the completion run there one at a time in the order they were posted. One executor per run.
template <typename Item, typename Output>
class CompletionUtil::ConcurrentOrderedExecutor {
  public:
    using ResultCompletion = std::function<void(Result<Output>)>;
    using Operation = std::function<void(const Item&, ResultCompletion)>;

    struct ExecutionItem {
        Item item;
        std::size_t index;
        Operation operation;
    };
    struct OperationResult {
        Item item;
        Result<Output> result;
        std::size_t index;
    };

    ConcurrentOrderedExecutor()
        : queue(DispatchQueue::concurrent("com.corvane.concurrent-ordered-executor")),
          resultQueue(DispatchQueue::serial("com.corvane.result-delivery")) {}

    // `items` and `operations` have the same length; `limit` is positive. Returns at once.
    void execute(std::vector<Item> items, std::vector<Operation> operations, std::size_t limit,
                 std::function<void(const OperationResult&)> resultHandler,
                 std::function<void(std::size_t completed, std::size_t total)> progressHandler = {},
                 std::function<void()> completion = {}) {
        if (items.empty()) {
            if (completion) {
                resultQueue->async(std::move(completion));
            }
            return;
        }
        auto run = std::make_shared<Run>();
        run->queue = queue;
        run->resultQueue = resultQueue;
        run->resultHandler = std::move(resultHandler);
        run->progressHandler = std::move(progressHandler);
        run->completion = std::move(completion);
        run->slots.resize(items.size());
        for (std::size_t index = 0; index < items.size(); ++index) {
            run->executionItems.push_back(
                ExecutionItem{std::move(items[index]), index, std::move(operations[index])});
        }
        const std::size_t starts = std::min(limit, run->executionItems.size());
        for (std::size_t started = 0; started < starts; ++started) {
            startNext(run);
        }
    }

    std::shared_ptr<DispatchQueue> queue;
    std::shared_ptr<DispatchQueue> resultQueue;

  private:
    struct Run {
        std::shared_ptr<DispatchQueue> queue;
        std::shared_ptr<DispatchQueue> resultQueue;
        std::function<void(const OperationResult&)> resultHandler;
        std::function<void(std::size_t, std::size_t)> progressHandler;
        std::function<void()> completion;
        std::vector<ExecutionItem> executionItems;  // fixed after execute()

        std::mutex mutex;  // guards the four fields below; never held while an operation runs
        std::vector<std::optional<OperationResult>> slots;
        std::size_t nextToStart = 0;
        std::size_t completed = 0;
        std::size_t nextToDeliver = 0;
    };

    static void startNext(const std::shared_ptr<Run>& run) {
        const ExecutionItem* next = nullptr;
        {
            std::lock_guard lock(run->mutex);
            if (run->nextToStart < run->executionItems.size()) {
                next = &run->executionItems[run->nextToStart++];
            }
        }
        if (next == nullptr) {
            return;
        }
        run->queue->async([run, next] {
            next->operation(next->item, [run, index = next->index](Result<Output> result) {
                finish(run, index, std::move(result));
            });
        });
    }

    static void finish(const std::shared_ptr<Run>& run, std::size_t index, Result<Output> result) {
        {
            std::lock_guard lock(run->mutex);
            if (run->slots[index]) {
                return;  // a second call of the same completion changes nothing
            }
            run->slots[index] =
                OperationResult{run->executionItems[index].item, std::move(result), index};
            ++run->completed;
            if (run->progressHandler) {
                run->resultQueue->async([run] {
                    std::size_t completed;
                    {
                        std::lock_guard lock(run->mutex);
                        completed = run->completed;
                    }
                    run->progressHandler(completed, run->executionItems.size());
                });
            }
            while (run->nextToDeliver < run->slots.size() && run->slots[run->nextToDeliver]) {
                const std::size_t deliver = run->nextToDeliver++;
                run->resultQueue->async(
                    [run, deliver] { run->resultHandler(*run->slots[deliver]); });
                if (deliver + 1 == run->slots.size() && run->completion) {
                    run->resultQueue->async([run] { run->completion(); });
                }
            }
        }
        startNext(run);
    }
};

}  // namespace corvane
