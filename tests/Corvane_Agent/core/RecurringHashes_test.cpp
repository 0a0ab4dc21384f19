#include "Corvane_Agent/core/RecurringHashes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace corvane {
namespace {

// Hashes apart in the 30 bits that the table keeps.
std::uint32_t spreadHash(std::uint32_t n) {
    return (n + 1) << 2;
}

TEST(RecurringHashes, HashesListedMoreThanOnceRecurThroughGrowth) {
    EXPECT_TRUE(detail::recurringHashes({}).empty());
    // Many times the first table's size and the batch's; a third of them twice, one far apart.
    constexpr std::uint32_t kHashes = 20'000;
    std::vector<std::uint32_t> hashes = {0};
    std::vector<bool> expected = {true};
    for (std::uint32_t n = 0; n < kHashes; ++n) {
        hashes.push_back(spreadHash(n));
        expected.push_back(n % 3 == 0);
        if (n % 3 == 0) {
            hashes.push_back(spreadHash(n));
            expected.push_back(true);
        }
    }
    hashes.push_back(0);
    expected.push_back(true);
    EXPECT_EQ(detail::recurringHashes(hashes), expected);
    EXPECT_EQ(detail::recurringHashes(std::vector<std::uint32_t>{spreadHash(7), spreadHash(7),
                                                                 spreadHash(7), spreadHash(8)}),
              (std::vector<bool>{true, true, true, false}));
}

}  // namespace
}  // namespace corvane
