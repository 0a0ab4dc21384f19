#include "Corvane_Agent/server/KeyUtil.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/support/MainLoop.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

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

TEST(KeyUtilTest, RunConcurrentlyDeliversEntriesInCallbackOrderOnTheMainQueue) {
    HeldTasks held;
    std::optional<std::vector<KeyUtil::Entry<std::string>>> entries;
    bool onMain = false;
    KeyUtil::runConcurrently<std::string>(held.make(3), [&](auto delivered) {
        onMain = isMainThread();
        entries = std::move(delivered);
    });
    held.answer(2, std::string("guid"));
    held.answer(0, Error{"security", 0, "no item"});
    held.answer(0, std::string("second call is ignored"));
    EXPECT_FALSE(entries.has_value());
    held.answer(1, std::string("iv"));

    ASSERT_TRUE(testing::pumpMainUntil([&] { return entries.has_value(); }));
    EXPECT_TRUE(onMain);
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
    std::optional<Result<std::vector<Result<std::string>>>> results;
    KeyUtil::runConcurrentlyOrdered<std::string>(held.make(3),
                                                 [&](auto delivered) { results = delivered; });
    held.answer(1, std::string("b"));
    held.answer(2, Error{"security", 0, "refused"});
    held.answer(0, std::string("a"));

    ASSERT_TRUE(testing::pumpMainUntil([&] { return results.has_value(); }));
    ASSERT_TRUE(results->ok());
    const auto& values = results->value();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].value(), "a");
    EXPECT_EQ(values[1].value(), "b");
    EXPECT_FALSE(values[2].ok());
}

TEST(KeyUtilTest, EmptyListCompletesOnTheMainQueue) {
    bool unordered = false;
    bool ordered = false;
    KeyUtil::runConcurrently<std::string>(
        {}, [&](auto entries) { unordered = entries.empty() && isMainThread(); });
    KeyUtil::runConcurrentlyOrdered<bool>(
        {}, [&](auto results) { ordered = results.ok() && results->empty() && isMainThread(); });
    EXPECT_FALSE(unordered || ordered) << "never inside the call";

    testing::pumpMainUntilIdle();
    EXPECT_TRUE(unordered);
    EXPECT_TRUE(ordered);
}

TEST(KeyUtilTest, TaskThatNeverAnswersEndsAtItsTimeout) {
    ManualClock clock;
    HeldTasks held;
    std::optional<std::vector<KeyUtil::Entry<std::string>>> entries;
    auto captured = std::make_shared<int>(0);
    const std::weak_ptr<int> capture = captured;
    KeyUtil::runConcurrently<std::string>(
        held.make(3),
        [&, captured = std::move(captured)](auto delivered) { entries = std::move(delivered); },
        clock, 60s);
    held.answer(1, std::string("iv"));
    clock.advance(59s);
    testing::pumpMainUntilIdle();
    EXPECT_FALSE(entries.has_value());

    clock.advance(1s);
    ASSERT_TRUE(testing::pumpMainUntil([&] { return entries.has_value(); }));
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].first, 1u);
    EXPECT_TRUE((*entries)[0].second.ok());
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_EQ((*entries)[i].second.error().domain, KeyUtil::kTimedOutDomain);
    }
    EXPECT_EQ((*entries)[1].first, 0u);
    EXPECT_EQ((*entries)[2].first, 2u);
    // The unanswered callbacks still hold the run; what the completion held is gone all the same.
    EXPECT_TRUE(capture.expired());

    held.answer(0, std::string("too late"));
    testing::pumpMainUntilIdle();
    EXPECT_EQ(clock.pendingCount(), 0u);
}

}  // namespace
}  // namespace corvane
