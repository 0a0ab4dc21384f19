#include "Corvane_Agent/core/RecurringHashes.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace corvane {
namespace {

// Hashes apart in the high bits that the table keeps, and alike in the low bits.
std::uint64_t spreadHash(std::uint64_t n) {
    return (n + 1) << 34;
}

TEST(RecurringHashes, HashesAddedMoreThanOnceRecurThroughGrowth) {
    detail::RecurringHashes hashes;
    EXPECT_FALSE(hashes.recurs(0));
    constexpr std::uint64_t kHashes = 20'000;  // many times the first table's size
    for (std::uint64_t n = 0; n < kHashes; ++n) {
        hashes.add(spreadHash(n));
        if (n % 3 == 0) {
            hashes.add(spreadHash(n));
        }
    }
    for (int time = 0; time < 3; ++time) {
        hashes.add(0);
    }
    for (std::uint64_t n = 0; n < kHashes; ++n) {
        ASSERT_EQ(hashes.recurs(spreadHash(n)), n % 3 == 0) << n;
    }
    EXPECT_TRUE(hashes.recurs(0));
    EXPECT_FALSE(hashes.recurs(spreadHash(kHashes)));
}

}  // namespace
}  // namespace corvane
