#include "Corvane_Agent/core/SecureRandom.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/Corvane_Agent/core/ScriptedSecureRandom.h"

namespace corvane::testing {
namespace {

using u128 = unsigned __int128;

std::uint64_t lowHalf(std::uint64_t word, std::uint64_t size) {
    return static_cast<std::uint64_t>(static_cast<u128>(word) * size);
}
std::uint64_t highHalf(std::uint64_t word, std::uint64_t size) {
    return static_cast<std::uint64_t>((static_cast<u128>(word) * size) >> 64);
}

// For each size, words whose product's low half lies just below the threshold
// (2^64 - size) mod size are rejected and the next word decides; the accepted word's high half is
// the index.
TEST(SecureRandomDraw, RejectsTheBiasedLowHalvesAndTakesTheHighHalf) {
    for (const std::uint64_t size : {10u, 23u}) {
        const std::uint64_t threshold = (0 - size) % size;  // 6 for both sizes
        ASSERT_GT(threshold, 0u);
        // Word 0 has low half 0. Another rejected word: the smallest word of some index whose
        // low half falls below the threshold.
        const std::uint64_t rejectedZero = 0;
        std::uint64_t rejectedOther = 0;
        for (std::uint64_t index = 1; index < size && rejectedOther == 0; ++index) {
            const auto word = static_cast<std::uint64_t>(((u128(index) << 64) + size - 1) / size);
            if (lowHalf(word, size) < threshold) {
                rejectedOther = word;
            }
        }
        ASSERT_NE(rejectedOther, 0u) << size;
        ASSERT_GT(highHalf(rejectedOther, size), 0u);
        // The first word at or above the threshold for index 0: low half == threshold.
        std::uint64_t acceptedZero = (threshold + size - 1) / size;
        ASSERT_GE(lowHalf(acceptedZero, size), threshold);
        const std::uint64_t accepted = ~std::uint64_t{0};  // high half size - 1

        struct Case {
            std::vector<std::uint64_t> words;
            std::optional<std::uint64_t> index;
            int drawn;
        };
        const std::vector<Case> cases = {
            {{rejectedZero, accepted}, size - 1, 2},
            {{rejectedOther, rejectedZero, acceptedZero}, 0, 3},
            {{acceptedZero}, 0, 1},
            {{wordForIndex(7, size)}, 7, 1},
            {{rejectedZero}, std::nullopt, 2},  // then the source fails
        };
        for (const auto& c : cases) {
            ScriptedSecureRandom random({c.words.begin(), c.words.end()});
            EXPECT_EQ(drawUniformIndex(random, size), c.index) << "size " << size;
            EXPECT_EQ(random.drawn(), c.drawn) << "size " << size;
        }
    }
    ScriptedSecureRandom none;
    EXPECT_EQ(drawUniformIndex(none, 0), std::nullopt);
    EXPECT_EQ(none.drawn(), 0);
}

}  // namespace
}  // namespace corvane::testing
