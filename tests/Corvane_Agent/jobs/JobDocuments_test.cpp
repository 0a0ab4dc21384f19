#include "Corvane_Agent/jobs/JobDocuments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <memory>
#include <string>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/jobs/JobLimits.h"

namespace corvane::jobs {
namespace {

std::string replacedEverywhere(std::string text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t start = 0;
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
        out.append(text, start, at - start).append(to);
        start = at + from.size();
    }
    return out.append(text, start);
}

// Every text of up to `length` characters drawn from `alphabet`.
std::vector<std::string> allTexts(std::string_view alphabet, std::size_t length) {
    std::vector<std::string> texts{""};
    for (std::size_t begin = 0, size = 1; size <= length; ++size) {
        const std::size_t end = texts.size();
        for (std::size_t i = begin; i < end; ++i) {
            for (const char c : alphabet) {
                texts.push_back(texts[i] + c);
            }
        }
        begin = end;
    }
    return texts;
}

TEST(JobDocuments, AmpersandsEndEscapedOnce) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a &amp;amp; b", "a &amp; b"},
        {"a & b", "a &amp; b"},
        {"a &amp; b", "a &amp; b"},
        {"&amp;amp;amp;&", "&amp;&amp;"},
        {"no ampersand", "no ampersand"},
        {"&lt;x&gt;", "&amp;lt;x&amp;gt;"},
        {"&&amp;amp;&amp", "&amp;&amp;&amp;amp"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeAmpersands(c.in), c.out) << c.in;
    }
    // The one pass gives what collapsing "&amp;" until none is left gives, on every short text
    // of the letters that matter.
    for (const auto& text : allTexts("&amp;", 7)) {
        std::string collapsed = text;
        while (collapsed.find("&amp;") != std::string::npos) {
            collapsed = replacedEverywhere(collapsed, "&amp;", "&");
        }
        ASSERT_EQ(normalizeAmpersands(text), replacedEverywhere(collapsed, "&", "&amp;")) << text;
    }
}

TEST(JobDocuments, PlaceholdersWithValuesAreReplacedLeftToRight) {
    const PlaceholderValues values = {{"x", "X"}, {"b", "B"}, {"loop", "$x$"}};
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a$x$b", "aXb"}, {"$unknown$", "$unknown$"}, {"$x$$x$", "XX"},
        {"$$x$", "$X"},   {"$a$b$", "$aB"},           {"5$$", "5$$"},
        {"$x", "$x"},     {"$loop$ $x$", "$x$ X"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(substitutePlaceholders(c.in, values), c.out) << c.in;
    }
    // An empty key, and texts shorter, longer or a prefix of the only other key.
    const PlaceholderValues edges = {{"", "E"}, {"long", "L"}};
    EXPECT_EQ(substitutePlaceholders("$$ $lon$ $longer$ $long$", edges), "E $lon$ $longer$ L");
}

// The text in a heap block of its exact size, so that the address sanitizer sees any read past it.
std::string substitutedFromExactCopy(std::string_view text, const PlaceholderValues& values) {
    const auto copy = std::make_unique<char[]>(text.size());
    std::copy(text.begin(), text.end(), copy.get());
    return substitutePlaceholders({copy.get(), text.size()}, values);
}

// The rule as the header gives it, one search at a time.
std::string substitutedOneByOne(std::string_view text, const PlaceholderValues& values) {
    std::string out;
    std::size_t start = 0;
    std::size_t open = text.find('$');
    while (open != std::string_view::npos) {
        const std::size_t close = text.find('$', open + 1);
        if (close == std::string_view::npos) {
            break;
        }
        const auto value = values.find(text.substr(open + 1, close - open - 1));
        if (value == values.end()) {
            open = close;
            continue;
        }
        out.append(text.substr(start, open - start)).append(value->second);
        start = close + 1;
        open = text.find('$', start);
    }
    return out.append(text.substr(start));
}

TEST(JobDocuments, PlaceholderKeysAreAnyBytesOfAnyLength) {
    using namespace std::string_literals;
    const PlaceholderValues values = {
        {"", "E"},
        {"eightchr", "8"},
        {"ninechars", "9"},
        {"sixteen_bytes_ky", "16"},
        {"seventeen_bytes_k", "17"},
        {"placeholder_1", "first"},
        {"placeholder_2", "second"},
        {"placeholder_10", "tenth"},
        {"a", "A"},
        {"a\0"s, "A0"},
        {"\xff\xfe", "high"},
        {"long value", std::string(17, 'v')},
        {"empty", ""},
        {"has$dollar", "never"},
    };
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"$eightchr$ $ninechars$", "8 9"},
        {"$sixteen_bytes_ky$$seventeen_bytes_k$", "1617"},
        {"$placeholder_1$ $placeholder_2$ $placeholder_10$ $placeholder_3$",
         "first second tenth $placeholder_3$"},
        {"$a\0$ $a$ $a\0\0$"s, "A0 A $a\0\0$"s},
        {"$\xff\xfe$", "high"},
        {"<$long value$>", "<" + std::string(17, 'v') + ">"},
        {"[$empty$]", "[]"},
        {"$has$dollar$", "$has$dollar$"},
        {"$$$", "E$"},
        {"x$eightchr$", "x8"},
        {"$ninechars", "$ninechars"},
    };
    // Each text also away from the start and the end of a longer one, where keys are read a word
    // at a time.
    const std::string paddings[] = {"", "0123456789abcde", "0123456789abcdefghij"};
    for (const auto& c : cases) {
        for (const auto& before : paddings) {
            for (const auto& after : paddings) {
                EXPECT_EQ(substitutedFromExactCopy(before + c.in + after, values),
                          before + c.out + after)
                    << before + c.in + after;
            }
        }
    }
}

TEST(JobDocuments, PlaceholdersFollowTheRuleOnEveryShortTextAndLongRuns) {
    const PlaceholderValues few = {{"", "<>"}, {"a", "A"}, {"ab", "[$ab$]"}, {"ba", "$"}};
    const std::string paddings[] = {"", "..........."};
    for (const auto& text : allTexts("$ab", 6)) {
        for (const auto& before : paddings) {
            for (const auto& after : paddings) {
                const std::string padded = before + text + after;
                ASSERT_EQ(substitutedFromExactCopy(padded, few), substitutedOneByOne(padded, few))
                    << padded;
            }
        }
    }
    // Hundreds of keys back to back, and an empty key whose value is far longer than its
    // placeholder: the text grows well past twice its size.
    PlaceholderValues many = {{"", std::string(200, 'e')}};
    std::string text;
    for (int i = 0; i < 600; ++i) {
        many.emplace("key" + std::to_string(i), "value " + std::to_string(i));
        text += "$key" + std::to_string(i) + "$" + (i % 7 == 0 ? "$$x" : "");
    }
    text += text;
    EXPECT_EQ(substitutedFromExactCopy(text, many), substitutedOneByOne(text, many));
}

TEST(JobDocuments, DocumentsNestedBeyondTheLimitAreUnreadable) {
    const auto nested = [](std::size_t levels) {
        std::string xml;
        for (std::size_t i = 0; i < levels; ++i) {
            xml += "<a>";
        }
        for (std::size_t i = 0; i < levels; ++i) {
            xml += "</a>";
        }
        return xml;
    };
    const struct {
        std::string text;
        bool readable;
    } cases[] = {
        {nested(kMaxXmlDepth), true},
        {nested(kMaxXmlDepth + 1), false},
        {nested(20'000), false},
        {"<a>not closed", false},
    };
    for (const auto& c : cases) {
        pugi::xml_document document;
        EXPECT_EQ(loadJobDocument(document, c.text), c.readable) << c.text.size();
        EXPECT_EQ(static_cast<bool>(document.document_element()), c.readable) << c.text.size();
    }
}

TEST(JobDocuments, JsonAckCarriesSixMembers) {
    const struct {
        bool success;
        std::optional<std::string> ackMsg;
        nlohmann::json errorMsg;
        std::string status;
    } cases[] = {
        {true, "ignored text", "", "Acknowledged"},
        {true, std::nullopt, "", "Acknowledged"},
        {false, "it broke", "it broke", "Failed"},
        {false, std::nullopt, nullptr, "Failed"},
    };
    for (const auto& c : cases) {
        const auto text = buildJsonAck("INTERNALJOBACK", "DEV", "J1", "R1", c.success, c.ackMsg);
        EXPECT_NE(text.find("\n"), std::string::npos) << "pretty-printed";
        const auto json = nlohmann::json::parse(text);
        EXPECT_EQ(json.size(), 6u);
        EXPECT_EQ(json["MsgType"], "INTERNALJOBACK");
        EXPECT_EQ(json["DeviceId"], "DEV");
        EXPECT_EQ(json["JobId"], "J1");
        EXPECT_EQ(json["RowId"], "R1");
        EXPECT_EQ(json["ErrorMsg"], c.errorMsg);
        EXPECT_EQ(json["status"], c.status);
    }
}

TEST(JobDocuments, UnreadableStoredDocumentsCountAsMissing) {
    const EncryptionManager cipher(
        "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size",
        "Test-Init-Vector");
    const auto stored = encodeJobDocument("<Response>é &amp; x</Response>", cipher);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("Response"), std::string::npos) << "kept enciphered";
    EXPECT_EQ(decodeJobDocument(stored, cipher), "<Response>é &amp; x</Response>");

    const std::optional<std::string> unreadableJobs[] = {
        std::nullopt,
        std::string("not base64!"),
        base64Encode(std::string_view("plain text, never enciphered")),
        cipher.encryptToBase64("x").value().substr(4),
    };
    for (const auto& value : unreadableJobs) {
        EXPECT_FALSE(decodeJobDocument(value, cipher)) << value.value_or("<absent>");
    }

    EXPECT_EQ(decodeAckDocument(encodeAckDocument("<a>é</a>")), "<a>é</a>");
    const std::optional<std::string> unreadableAcks[] = {
        std::nullopt,
        std::string("@@@@"),
        base64Encode(std::string_view("\xff\xfe bad utf-8")),
    };
    for (const auto& value : unreadableAcks) {
        EXPECT_FALSE(decodeAckDocument(value)) << value.value_or("<absent>");
    }
}

}  // namespace
}  // namespace corvane::jobs
