#include "shared/Utf8.h"

#include <gtest/gtest.h>

#include <vector>

namespace corvane::utf8 {
namespace {

TEST(Utf8Repaired, EachInvalidSequenceBecomesOneReplacementCharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"valid text stays", "Caf\xc3\xa9 \xf0\x9f\x98\x80", "Caf\xc3\xa9 \xf0\x9f\x98\x80"},
        {"stray continuation byte",
         "a\x80"
         "b",
         "a\uFFFDb"},
        {"byte that begins nothing", "\xff\xfe", "\uFFFD\uFFFD"},
        {"cut character then text", "\xe2\x82z", "\uFFFDz"},
        {"cut character at the end", "ok\xf0\x9f\x98", "ok\uFFFD"},
        {"surrogate", "\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"overlong form", "\xc0\xaf", "\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repaired(c.bytes), c.expected) << c.name;
        EXPECT_TRUE(isValid(repaired(c.bytes))) << c.name;
    }
}

}  // namespace
}  // namespace corvane::utf8
