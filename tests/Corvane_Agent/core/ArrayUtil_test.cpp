#include "Corvane_Agent/core/ArrayUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(ArrayUtil, NewArrayIsEmpty) {
    EXPECT_TRUE(ArrayUtil<int>().getArray().empty());
}

TEST(ArrayUtil, AppendsFromManyThreadsAreAllThereOnceTheyReturned) {
    ArrayUtil<int> array;
    std::vector<std::thread> threads;
    for (int thread = 0; thread < 10; ++thread) {
        threads.emplace_back([&array, thread] {
            for (int step = 0; step < 10; ++step) {
                array.append(thread * 10 + step);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    auto elements = array.getArray();
    ASSERT_EQ(elements.size(), 100u);
    std::sort(elements.begin(), elements.end());
    for (int value = 0; value < 100; ++value) {
        EXPECT_EQ(elements[value], value);
    }
}

TEST(ArrayUtil, SortAppliesToEverythingAppendedBefore) {
    ArrayUtil<int> array;
    for (int value : {3, 1, 2}) {
        array.append(value);
    }
    array.sort([](int left, int right) { return left < right; });
    array.append(0);
    EXPECT_EQ(array.getArray(), (std::vector<int>{1, 2, 3, 0}));
}

}  // namespace
}  // namespace corvane
