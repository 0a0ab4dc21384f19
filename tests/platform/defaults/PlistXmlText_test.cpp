#include <gtest/gtest.h>
#include <plist/plist.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/defaults/PlistFile.h"
#include "platform/defaults/PlistReadBudget.h"
#include "platform/defaults/PlistReaders.h"
#include "tests/platform/defaults/PlistTestSupport.h"

// The XML form's text: its encodings, what XML does not allow in it, and the memory reading it
// takes, shared by all reads at once.
namespace corvane {
namespace {

using namespace std::string_literals;

// `text` in UTF-16 of the given byte order, with a byte-order mark when asked.
std::string utf16(std::u16string_view text, bool littleEndian, bool mark) {
    std::string bytes;
    for (const char16_t unit : mark ? u"\uFEFF"s + std::u16string(text) : std::u16string(text)) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        bytes += littleEndian ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

const PlistValue kAccented = PlistDictionary{{"cl\xC3\xA9", "\xE2\x82\xAC \xF0\x9D\x84\x9E"}};

TEST(PlistXmlText, EveryEncodingReadsLikeItsUtf8Twin) {
    constexpr std::u16string_view kDocument =
        u"<plist><dict><key>cl\u00E9</key><string>\u20AC \U0001D11E</string></dict></plist>";
    const std::u16string declared =
        u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n" + std::u16string(kDocument);
    const struct {
        const char* name;
        std::string bytes;
        PlistValue expected;
    } cases[] = {
        {"UTF-8",
         "<?xml version='1.0' encoding='utf-8'?><plist><dict><key>cl\xC3\xA9</key>"
         "<string>\xE2\x82\xAC \xF0\x9D\x84\x9E</string></dict></plist>",
         kAccented},
        {"UTF-8 with a byte-order mark",
         "\xEF\xBB\xBF<plist><dict><key>cl\xC3\xA9</key>"
         "<string>\xE2\x82\xAC \xF0\x9D\x84\x9E</string></dict>"
         "</plist>",
         kAccented},
        {"UTF-16LE with a mark", utf16(kDocument, true, true), kAccented},
        {"UTF-16BE with a mark", utf16(kDocument, false, true), kAccented},
        {"UTF-16LE with a mark, declared", utf16(declared, true, true), kAccented},
        {"UTF-16BE without a mark, declared UTF-16BE",
         utf16(u"<?xml version=\"1.0\" encoding=\"UTF-16BE\"?>" + std::u16string(kDocument), false,
               false),
         kAccented},
        {"ISO-8859-1",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<plist><dict>"
         "<key>cl\xE9</key><string>caf\xE9 \xA0\x85</string></dict></plist>",
         PlistDictionary{{"cl\xC3\xA9", "caf\xC3\xA9 \xC2\xA0\xC2\x85"}}},
        {"US-ASCII",
         "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><plist><string>&#xE9;"
         "</string></plist>",
         "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordedSystemLog log;
        const auto read = parsePlist(c.bytes);
        ASSERT_TRUE(read) << read.error().description;
        EXPECT_EQ(read.value(), c.expected);
        EXPECT_TRUE(log.lines().empty());
    }
}

// Each refused as no plist at all (no system log line), for the reason given.
TEST(PlistXmlText, WhatXmlDoesNotAllowIsRefusedForItsReason) {
    const std::string plist = "<plist><string>x</string></plist>";
    const struct {
        const char* name;
        std::string bytes;
        std::string why;
    } cases[] = {
        {"an encoding not read", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + plist,
         "it declares the encoding \"Shift_JIS\", which is not read (UTF-8, UTF-16, ISO-8859-1 "
         "and US-ASCII are)"},
        {"UTF-16 declared UTF-8",
         utf16(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist/>", true, true),
         "it declares the encoding \"UTF-8\" but is written in UTF-16"},
        {"UTF-16 declared, one byte a character",
         "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + plist,
         "it declares the encoding \"UTF-16\" but is not written in it"},
        {"ISO-8859-1 declared after a UTF-8 mark",
         "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + plist,
         "it declares the encoding \"ISO-8859-1\" but begins with a UTF-8 byte-order mark"},
        {"a byte past ASCII", "<?xml version=\"1.0\" encoding=\"us-ascii\"?><plist>\xE9</plist>",
         "it declares US-ASCII but holds the byte 0xE9 at byte 48"},
        {"an unclosed declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"" + plist,
         "its XML declaration is not closed"},
        {"a lone UTF-16 surrogate", utf16(u"<plist>\xD800</plist>", false, true),
         "it is not valid UTF-16 at byte 14"},
        {"a lone continuation byte", "<plist><string>\x80</string></plist>",
         "it is not valid UTF-8 at byte 15 (0x80)"},
        {"an overlong '/'", "<plist><string>\xC0\xAF</string></plist>",
         "it is not valid UTF-8 at byte 15 (0xC0)"},
        {"a surrogate in UTF-8", "<plist><string>\xED\xA0\x80</string></plist>",
         "it is not valid UTF-8 at byte 15 (0xED)"},
        {"past U+10FFFF", "<plist><string>\xF4\x90\x80\x80</string></plist>",
         "it is not valid UTF-8 at byte 15 (0xF4)"},
        {"cut short", "<plist><string>\xE2\x82", "it is not valid UTF-8 at byte 15 (0xE2)"},
        {"a raw control character", "<plist><string>a\x01</string></plist>",
         "it holds the character U+0001, which XML does not allow"},
        {"U+FFFE", "<plist><string>\xEF\xBF\xBE</string></plist>",
         "it holds the character U+FFFE, which XML does not allow"},
        {"&#1;", "<plist><string>&#1;</string></plist>",
         "a character reference names a character XML does not allow"},
        {"junk after </plist>", plist + "junk", "text at the top of the document"},
        {"a second element after </plist>", plist + "<plist/>",
         "a second element at the top of the document"},
        {"a second value inside <plist>", "<plist><string>a</string><string>b</string></plist>",
         "a second element inside <plist>"},
        {"text beside the value inside <plist>", "<plist>junk<true/></plist>",
         "text inside <plist>"},
        {"text inside <true>", "<plist><true>junk</true></plist>", "a <true/> that holds text"},
        {"an element inside <false>", "<plist><false><true/></false></plist>",
         "an element inside a value"},
        {"an end tag of another name", "<plist><true/></dict>",
         "not well-formed XML: Start-end tags mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::RecordedSystemLog log;
        const auto read = parsePlist(c.bytes);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().code, static_cast<int>(PlistErrorCode::notAPropertyList));
        EXPECT_EQ(read.error().description, c.why);
        EXPECT_TRUE(log.lines().empty());
    }
}

// libplist's reading of <real>text</real>.
double libplistReal(const std::string& text) {
    const std::string xml = "<plist version=\"1.0\"><real>" + text + "</real></plist>";
    plist_t node = nullptr;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &node);
    double value = std::numeric_limits<double>::quiet_NaN();
    if (node != nullptr) {
        plist_get_real_val(node, &value);
        plist_free(node);
    }
    return value;
}

TEST(PlistXmlText, RealsBeyondADoubleReadAsLibplistReadsThem) {
    for (const std::string text : {"1e400", "-1e400", "1e-400", "-2.5e-320", "1e99999"}) {
        SCOPED_TRACE(text);
        const auto read = parsePlist("<plist><real>" + text + "</real></plist>");
        ASSERT_TRUE(read) << read.error().description;
        ASSERT_TRUE(read.value().is<double>());
        const double expected = libplistReal(text);
        EXPECT_EQ(*read.value().getIf<double>(), expected);
        EXPECT_EQ(std::signbit(*read.value().getIf<double>()), std::signbit(expected));
    }
}

// A profile-like document, and the bytes one reading of it takes.
std::string dictionaryOfTexts(int entries) {
    std::string xml = "<plist><dict>";
    for (int entry = 0; entry < entries; ++entry) {
        xml += "<key>k" + std::to_string(entry) + "</key><string>text</string>";
    }
    return xml + "</dict></plist>";
}
std::size_t bytesTakenReading(const std::string& bytes) {
    detail::ReadBudget roomy(std::size_t{1} << 30);
    detail::ReadBudget::Share share(roomy);
    EXPECT_TRUE(std::holds_alternative<PlistValue>(detail::readXmlPlist(bytes, share)));
    return share.held();
}
detail::PlistReading readWithin(detail::ReadBudget& budget, const std::string& bytes) {
    return budget.run(
        [&bytes](detail::ReadBudget::Share& share) { return detail::readXmlPlist(bytes, share); });
}

TEST(PlistXmlText, ReadingMemoryIsOneBudgetForAllReads) {
    const std::string bytes = dictionaryOfTexts(2000);
    const std::size_t need = bytesTakenReading(bytes);
    // Room for one reading, not for two.
    detail::ReadBudget budget(need + need / 2);

    // Alone past the budget: refused, for memory of its own.
    detail::ReadBudget small(need - 1);
    const auto refused = readWithin(small, bytes);
    ASSERT_TRUE(std::holds_alternative<detail::PlistRefusal>(refused));
    EXPECT_EQ(std::get<detail::PlistRefusal>(refused).why,
              "reading it takes more than " + std::to_string(need - 1) + " bytes");

    // Crowded out by a reading under way: it waits for that one and then reads.
    std::optional<detail::ReadBudget::Share> underWay(std::in_place, budget);
    ASSERT_TRUE(underWay->take(need));
    std::atomic<bool> done = false;
    detail::PlistReading waited;
    std::thread reader([&] {
        waited = readWithin(budget, bytes);
        done = true;
    });
    while (budget.readsWaitingToRunAlone() == 0) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(done);
    underWay.reset();
    reader.join();
    EXPECT_TRUE(std::holds_alternative<PlistValue>(waited));

    // Eight at once, each within the budget alone: all read.
    std::vector<detail::PlistReading> readings(8);
    std::vector<std::thread> readers;
    for (auto& reading : readings) {
        readers.emplace_back([&] { reading = readWithin(budget, bytes); });
    }
    for (auto& each : readers) {
        each.join();
    }
    const auto expected = parsePlist(bytes);
    ASSERT_TRUE(expected);
    for (const auto& reading : readings) {
        ASSERT_TRUE(std::holds_alternative<PlistValue>(reading));
        EXPECT_EQ(std::get<PlistValue>(reading), expected.value());
    }
}

}  // namespace
}  // namespace corvane
