#include "Corvane_Agent/core/DateParsing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace corvane {
namespace {

using std::chrono::system_clock;

system_clock::time_point utc(int year, unsigned month, unsigned day, int hour = 0, int minute = 0,
                             int second = 0, int millisecond = 0) {
    const std::chrono::sys_days days{std::chrono::year{year} / month / day};
    return days + std::chrono::hours(hour) + std::chrono::minutes(minute) +
           std::chrono::seconds(second) + std::chrono::milliseconds(millisecond);
}

TEST(DateParsing, ReadsEveryAcceptedForm) {
    const auto instant = utc(2024, 3, 5, 10, 20, 30);
    struct Case {
        const char* text;
        system_clock::time_point expected;
    };
    const Case cases[] = {
        {"2024-03-05T10:20:30Z", instant},
        {"2024-03-05T12:20:30+02:00", instant},
        {"2024-03-05T10:20:30.000+0000", instant},
        {"2024-03-05T10:20:30.250+0000", instant + std::chrono::milliseconds(250)},
        {"2024-03-05T11:20:30+0100", instant},
        {"2024-03-05T10:20:30", instant},
        {"03/05/2024 10:20:30", instant},
        {"2024-03-05 10:20:30", instant},
        {"2024-03-05", utc(2024, 3, 5)},
        {"02/03/2024", utc(2024, 2, 3)},
        {"13/02/2024", utc(2024, 2, 13)},
        {"2024/03/05", utc(2024, 3, 5)},
        {"Tue, 05 Mar 2024 10:20:30 +0000", instant},
        {"Tue, 05 Mar 2024 10:20:30", instant},
    };
    for (const auto& c : cases) {
        const auto date = DateParsing::parseLenientDate(c.text);
        ASSERT_TRUE(date.has_value()) << c.text;
        EXPECT_EQ(*date, c.expected) << c.text;
    }
}

TEST(DateParsing, TextsInNoFormGiveNothing) {
    for (const char* text : {"", "soon", "2024-03-05x", "2024-03-05T10:20:30Zjunk", "13/13/2024",
                             "2024-02-30", "05 Mar 2024"}) {
        EXPECT_FALSE(DateParsing::parseLenientDate(text).has_value()) << text;
    }
}

TEST(DateParsing, FractionsOfUpToNineDigitsAreRead) {
    const auto instant = utc(2024, 3, 5, 1, 20, 30);
    EXPECT_EQ(DateParsing::parseLenientDate("2024-03-05T1:20:30.123456789+0000"),
              instant + std::chrono::milliseconds(123));
    EXPECT_FALSE(DateParsing::parseLenientDate("2024-03-05T1:20:30.1234567890+0000"));
    EXPECT_FALSE(DateParsing::parseLenientDate("2024-03-05T1:20:30." + std::string(35, '7')));
    EXPECT_FALSE(
        DateParsing::parseLenientDate("2024-03-05T1:20:30." + std::string(35, '7') + "+0000"));
}

TEST(DateParsing, DatesBeyondTheClockRangeGiveNothing) {
    EXPECT_FALSE(DateParsing::parseLenientDate("9999-12-31T00:00:00Z").has_value());
    EXPECT_FALSE(DateParsing::parseLenientDate("01/01/1000").has_value());
}

TEST(DateParsing, Base64URLTextDecodesLikeItsPaddedStandardForm) {
    // The URL-safe form writes "+" and "/" as "-" and "_" and leaves off the "=".
    const std::string text = "tests ~~~ >>>? \xC3\xA9";
    const auto standard = DateParsing::decodeBase64URLString("dGVzdHMgfn5+ID4+Pj8gw6k=");
    ASSERT_TRUE(standard.has_value());
    EXPECT_EQ(*standard, text);
    EXPECT_EQ(DateParsing::decodeBase64URLString("dGVzdHMgfn5-ID4-Pj8gw6k"), standard);
    EXPECT_EQ(DateParsing::decodeBase64URLString(" \n\tdGVzdHMgfn5-ID4-Pj8gw6k\r\n "), standard);
    EXPECT_EQ(DateParsing::decodeBase64URLString("c3ViamVjdHM_Pj7DqQ"), "subjects?>>\xC3\xA9");
    EXPECT_EQ(DateParsing::decodeBase64URLString("YWI"), "ab");
    EXPECT_EQ(DateParsing::decodeBase64URLString(""), "");
}

TEST(DateParsing, Base64ThatCannotBeDecodedGivesNothing) {
    for (const char* text : {"Y", "YWJj=ZA==", "Y==="}) {
        EXPECT_FALSE(DateParsing::decodeBase64URLString(text).has_value()) << text;
    }
}

TEST(DateParsing, BytesThatAreNotUTF8AreReadAsLatin1) {
    // 0xE9 0x74 0xE9 ("été" in ISO Latin-1) and a lone 0xFF.
    EXPECT_EQ(DateParsing::decodeBase64URLString("6XTp"), "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(DateParsing::decodeBase64URLString("_w"), "\xC3\xBF");
}

}  // namespace
}  // namespace corvane
