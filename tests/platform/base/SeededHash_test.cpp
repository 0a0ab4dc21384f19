#include "platform/base/SeededHash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

namespace corvane {
namespace {

// The published test vector of SipHash-2-4: key 00..0f, the 15 bytes 00..0e. The seeded hash is
// the same function with one round per word and three at the end.
TEST(SeededHash, SipHashGivesThePublishedValue) {
    const SipKey key{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};
    std::array<std::byte, 15> message{};
    for (std::size_t i = 0; i < message.size(); ++i) {
        message[i] = static_cast<std::byte>(i);
    }
    EXPECT_EQ((sipHash<2, 4>(key, message)), 0xa129ca6149be45e5ULL);
}

// Numbers that a fixed multiplier sends to one slot spread over the slots as if placed at random
// (some 650 of 1,024 slots taken; never under 600 in 300,000 keys drawn).
TEST(SeededHash, NumbersAimedAtOneFixedSlotSpread) {
    constexpr unsigned kBits = 10;
    std::set<std::size_t> slots;
    std::size_t aimed = 0;
    for (std::uint64_t key = 0; aimed < 1024; ++key) {
        if ((key * 0x9E3779B97F4A7C15ULL) >> (64 - kBits) == 0) {
            ++aimed;
            slots.insert(seededSlot(key, kBits));
        }
    }
    EXPECT_GT(slots.size(), 400u);
    EXPECT_NE(seededHash(std::string_view("word")), seededHash(std::string_view("Word")));
    EXPECT_EQ(seededHash(std::u16string_view(u"word")), seededHash(std::u16string_view(u"word")));
}

}  // namespace
}  // namespace corvane
