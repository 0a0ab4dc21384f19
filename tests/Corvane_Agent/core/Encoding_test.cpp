#include "Corvane_Agent/core/Encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TextBytes.h"

namespace corvane {
namespace {

// RFC 4648 section 10 test vectors, plus bytes that use the top of the alphabet.
struct Vector {
    std::string plain;
    std::string base64;
    std::string base32hex;
};

const std::vector<Vector> kVectors = {
    {"", "", ""},
    {"f", "Zg==", "CO======"},
    {"fo", "Zm8=", "CPNG===="},
    {"foo", "Zm9v", "CPNMU==="},
    {"foob", "Zm9vYg==", "CPNMUOG="},
    {"fooba", "Zm9vYmE=", "CPNMUOJ1"},
    {"foobar", "Zm9vYmFy", "CPNMUOJ1E8======"},
    {"\xff\xfe\xfd", "//79", "VVVFQ==="},
};

TEST(Encoding, EncodesRfcVectors) {
    for (const Vector& v : kVectors) {
        EXPECT_EQ(base64Encode(v.plain), v.base64) << v.plain;
        EXPECT_EQ(base64Encode(testing::bytesOf(v.plain)), v.base64) << v.plain;
        EXPECT_EQ(base32HexEncode(testing::bytesOf(v.plain)), v.base32hex) << v.plain;
    }
}

TEST(Encoding, StrictBase64DecodesWhatItEncodes) {
    for (const Vector& v : kVectors) {
        const auto decoded = base64Decode(v.base64);
        ASSERT_TRUE(decoded.has_value()) << v.base64;
        EXPECT_EQ(*decoded, testing::bytesOf(v.plain));
        EXPECT_TRUE(isStrictBase64(v.base64));
    }
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i) {
        all[i] = static_cast<unsigned char>(i);
    }
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
}

TEST(Encoding, EmptyTextIsZeroBytes) {
    const auto decoded = base64Decode("");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->empty());
}

TEST(Encoding, StrictBase64RefusesNonCanonicalTexts) {
    const std::vector<std::string> refused = {
        "Zm9v ",       // trailing blank
        " Zm9v",       // leading blank
        "Zm9v\nYmFy",  // line break
        "Zm9vYmFy\n",  // final line feed
        "Zm9-",        // URL-safe alphabet
        "Zm9_",        //
        "Zm9vYg",      // padding left out
        "Zm9",         // length not a multiple of 4
        "Zg=",         //
        "Z===",        // three "="
        "====",        //
        "Zg==Zm9v",    // "=" before the end
        "Zm=v",        // "=" inside the last group
        "Zm9v=",       // extra "="
        std::string("Zm\0v", 4),
        "Zm9\xc3\xa9",      // non-ASCII
        "cafe-babe",        // plain identifier with a hyphen
        "https://example",  // ":" is not in the alphabet
    };
    for (const std::string& text : refused) {
        EXPECT_FALSE(base64Decode(text).has_value()) << text;
        EXPECT_FALSE(isStrictBase64(text)) << text;
    }
}

TEST(Encoding, FourLetterWordIsValidBase64) {
    const auto decoded = base64Decode("abcd");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->size(), 3u);
}

TEST(Encoding, Base32HexLengthAndPaddingFollowLeftoverBytes) {
    // 1 leftover byte gives 6 "=", 2 give 4, 3 give 3, 4 give 1, 0 none.
    const int padding[] = {0, 6, 4, 3, 1};
    for (std::size_t n = 0; n <= 41; ++n) {
        const std::string text = base32HexEncode(std::vector<unsigned char>(n, 0xA5));
        EXPECT_EQ(text.size(), 8 * ((n + 4) / 5)) << n;
        const std::size_t firstPad = text.find('=');
        const std::size_t pads = firstPad == std::string::npos ? 0 : text.size() - firstPad;
        EXPECT_EQ(pads, static_cast<std::size_t>(padding[n % 5])) << n;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUV="), std::string::npos);
    }
}

TEST(Encoding, Utf8IsWellFormedWhereverItsBytesFallAmongTheAsciiWords) {
    using namespace std::string_literals;
    // ASCII runs of 7, 8 and 9 bytes put each sequence before, on and after an 8-byte boundary.
    const struct {
        std::string sequence;
        bool valid;
    } cases[] = {
        {"\u00e9", true},    {"\u20ac", true},        {"\U0001F600", true},
        {"\xC0\x80", false}, {"\xED\xA0\x80", false}, {"\xF4\x90\x80\x80", false},
        {"\xE2\x82", false}, {"\x80", false},         {"\xFF", false},
    };
    for (const auto& c : cases) {
        for (const std::size_t run : {0u, 7u, 8u, 9u, 16u}) {
            for (const bool atTheEnd : {false, true}) {
                const std::string text =
                    std::string(run, 'a') + c.sequence + (atTheEnd ? "" : "tail of ascii");
                EXPECT_EQ(isValidUtf8(text), c.valid) << ::testing::PrintToString(text);
            }
        }
    }
    EXPECT_TRUE(isValidUtf8(""s));
    EXPECT_TRUE(isValidUtf8(std::string(1000, 'x')));
    EXPECT_TRUE(isValidUtf8("nul \0 inside"s));
}

}  // namespace
}  // namespace corvane
