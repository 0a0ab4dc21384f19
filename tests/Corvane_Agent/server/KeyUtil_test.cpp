#include "Corvane_Agent/server/KeyUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "tests/support/Delivered.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// Returns once the completions delivered so far have run; the main queue is never run.
void drainDeliveries() {
    KeyUtil::deliveryQueue().sync([] {});
}

// Tasks that keep their callbacks so that the test decides when and in which order they answer.
struct HeldTasks {
    std::mutex mutex;
    std::vector<KeyUtil::Callback<std::string>> callbacks;  // guarded by mutex

    std::vector<KeyUtil::Task<std::string>> make(std::size_t count) {
        std::vector<KeyUtil::Task<std::string>> tasks;
        for (std::size_t i = 0; i < count; ++i) {
            tasks.push_back([this](KeyUtil::Callback<std::string> callback) {
                std::lock_guard lock(mutex);
                callbacks.push_back(std::move(callback));
            });
        }
        return tasks;
    }
    // Answers from another thread, as a keychain reply would arrive.
    void answer(std::size_t position, Result<std::string> result) {
        KeyUtil::Callback<std::string> callback;
        {
            std::lock_guard lock(mutex);
            callback = callbacks.at(position);
        }
        std::thread([callback, result] { callback(result); }).join();
    }
};

TEST(KeyUtilTest, RunConcurrentlyDeliversEntriesInCallbackOrderOffTheMainQueue) {
    HeldTasks held;
    std::atomic<int> deliveries{0};
    testing::Delivered<std::vector<KeyUtil::Entry<std::string>>> delivered;
    KeyUtil::runConcurrently<std::string>(held.make(3), [&](auto entries) {
        ++deliveries;
        delivered.set(std::move(entries));
    });
    held.answer(2, std::string("guid"));
    held.answer(0, Error{"security", 0, "no item"});
    held.answer(0, std::string("second call is ignored"));
    drainDeliveries();
    EXPECT_EQ(deliveries, 0);
    held.answer(1, std::string("iv"));

    const auto entries = delivered.wait();
    ASSERT_TRUE(entries.has_value());
    EXPECT_FALSE(delivered.onMain());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].first, 2u);
    EXPECT_EQ((*entries)[0].second.value(), "guid");
    EXPECT_EQ((*entries)[1].first, 0u);
    EXPECT_EQ((*entries)[1].second.error().domain, "security");
    EXPECT_EQ((*entries)[2].first, 1u);
    EXPECT_EQ((*entries)[2].second.value(), "iv");
}

TEST(KeyUtilTest, RunConcurrentlyOrderedDeliversResultsInInputOrder) {
    HeldTasks held;
    testing::Delivered<Result<std::vector<Result<std::string>>>> delivered;
    KeyUtil::runConcurrentlyOrdered<std::string>(held.make(3),
                                                 [&](auto results) { delivered.set(results); });
    held.answer(1, std::string("b"));
    held.answer(2, Error{"security", 0, "refused"});
    held.answer(0, std::string("a"));

    const auto results = delivered.wait();
    ASSERT_TRUE(results.has_value());
    ASSERT_TRUE(results->ok());
    const auto& values = results->value();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value(), "a");
    EXPECT_EQ(values[1].value(), "b");
    EXPECT_FALSE(values[2].ok());
}

TEST(KeyUtilTest, EmptyListCompletesOnTheDeliveryQueue) {
    const auto caller = std::this_thread::get_id();
    testing::Delivered<bool> unordered;
    testing::Delivered<bool> ordered;
    KeyUtil::runConcurrently<std::string>({}, [&](auto entries) {
        unordered.set(entries.empty() && std::this_thread::get_id() != caller);
    });
    KeyUtil::runConcurrentlyOrdered<bool>({}, [&](auto results) {
        ordered.set(results.ok() && results->empty() && std::this_thread::get_id() != caller);
    });

    EXPECT_EQ(unordered.wait(), true);
    EXPECT_EQ(ordered.wait(), true);
}

TEST(KeyUtilTest, TaskThatNeverAnswersEndsAtItsTimeout) {
    ManualClock clock;
    HeldTasks held;
    std::atomic<int> deliveries{0};
    testing::Delivered<std::vector<KeyUtil::Entry<std::string>>> delivered;
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> capture = captured;
    KeyUtil::runConcurrently<std::string>(
        held.make(3),
        [&, captured = std::move(captured)](auto entries) {
            ++deliveries;
            delivered.set(std::move(entries));
        },
        clock, 60s);
    held.answer(1, std::string("iv"));
    clock.advance(59s);
    drainDeliveries();
    EXPECT_EQ(deliveries, 0);

    clock.advance(1s);
    const auto entries = delivered.wait();
    ASSERT_TRUE(entries.has_value());
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].first, 1u);
    EXPECT_TRUE((*entries)[0].second.ok());
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ((*entries)[i].second.error().domain, KeyUtil::kTimedOutDomain);
    }
    EXPECT_EQ((*entries)[1].first, 0u);
    EXPECT_EQ((*entries)[2].first, 2u);
    // The unanswered callbacks still hold the run; what the completion held is gone all the same.
    drainDeliveries();
    EXPECT_TRUE(capture.expired());

    held.answer(0, std::string("too late"));
    drainDeliveries();
    EXPECT_EQ(deliveries, 1);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvane
