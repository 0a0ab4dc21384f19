#include "Corvane_Agent/core/Digest.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

std::string hex(const std::array<unsigned char, kMD5DigestLength>& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : digest) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

TEST(Digest, MD5OfKnownInputs) {
    std::array<unsigned char, kMD5DigestLength> digest{};
    md5Digest(std::string_view(), digest);
    EXPECT_EQ(hex(digest), "d41d8cd98f00b204e9800998ecf8427e");
    md5Digest("The quick brown fox jumps over the lazy dog", digest);
    EXPECT_EQ(hex(digest), "9e107d9d372bb6826bd81d3542a419d6");
}

}  // namespace
}  // namespace corvane
