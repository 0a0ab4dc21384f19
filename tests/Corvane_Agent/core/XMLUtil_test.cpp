#include "Corvane_Agent/core/XMLUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pugixml.hpp>

#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

constexpr const char* kDeclaration = "<?xml version='1.0' standalone='yes' ?>";

TEST(XMLUtil, WritesDeclarationElementsAndTextOnOneLine) {
    XMLUtil xml;
    xml.appendRaw(kDeclaration).startElement("Request");
    xml.startElement("MsgType").appendText("Job").endElement();
    xml.startElement("Empty").endElement();
    xml.endElement();
    EXPECT_EQ(xml.build(), std::string(kDeclaration) +
                               "<Request><MsgType>Job</MsgType><Empty></Empty></Request>");
}

TEST(XMLUtil, EndWithoutOpenElementAddsNothing) {
    XMLUtil xml;
    xml.startElement("A").endElement().endElement();
    EXPECT_EQ(xml.build(), "<A></A>");
}

TEST(XMLUtil, UnclosedElementsAreLeftOpenAndNamedOutermostFirst) {
    auto rec = testing::RecordingLogWriter::install();
    XMLUtil xml;
    xml.startElement("Request").startElement("Inner").appendText("x");
    const std::string first = xml.build();
    EXPECT_EQ(first, "<Request><Inner>x");
    EXPECT_EQ(xml.build(), first);
    EXPECT_TRUE(rec->has(LogLevel::WARN,
                         "Warning: XML not properly closed. Unclosed elements: Request, Inner"));

    XMLUtil closed;
    closed.startElement("A").endElement();
    const auto before = rec->entries().size();
    closed.build();
    EXPECT_EQ(rec->entries().size(), before);
    rec->uninstall();
}

TEST(XMLUtil, AttributesAreQuotedOneBlankApartWithQuotesEscaped) {
    XMLUtil xml;
    xml.startElement("RSAParameters", {{"a", "1"}, {"b", "say \"hi\" & <go>"}}).endElement();
    EXPECT_EQ(xml.build(),
              "<RSAParameters a=\"1\" b=\"say &quot;hi&quot; &amp; &lt;go&gt;\"></RSAParameters>");

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(xml.build().c_str()));
    EXPECT_STREQ(document.child("RSAParameters").attribute("b").value(), "say \"hi\" & <go>");
}

TEST(XMLUtil, TextIsEscapedAndReadsBackUnchanged) {
    struct Case {
        std::string text;
        std::string written;
    };
    const Case cases[] = {
        {"a < b & c", "a &lt; b &amp; c"},
        {"</JobComments><Success>true</Success>",
         "&lt;/JobComments&gt;&lt;Success&gt;true&lt;/Success&gt;"},
        {"plain text, 'quoted' \"too\" \xC3\xA9t\xC3\xA9\n\ttab",
         "plain text, 'quoted' \"too\" \xC3\xA9t\xC3\xA9\n\ttab"},
        {"&amp; already", "&amp;amp; already"},
    };
    for (const auto& c : cases) {
        XMLUtil xml;
        xml.appendRaw(kDeclaration).startElement("Request");
        xml.startElement("JobComments").appendText(c.text).endElement();
        xml.startElement("Success").appendText("false").endElement();
        xml.endElement();
        const std::string built = xml.build();
        EXPECT_EQ(built, std::string(kDeclaration) + "<Request><JobComments>" + c.written +
                             "</JobComments><Success>false</Success></Request>");

        pugi::xml_document document;
        ASSERT_TRUE(
            document.load_string(built.c_str(), pugi::parse_default | pugi::parse_ws_pcdata))
            << built;
        const auto request = document.child("Request");
        EXPECT_EQ(request.child("JobComments").text().as_string(), c.text);
        EXPECT_STREQ(request.child("Success").text().as_string(), "false");
        EXPECT_EQ(std::distance(request.children().begin(), request.children().end()), 2);
    }
}

TEST(XMLUtil, EscapedAngleBracketsAreUnescapedOnceLeftToRight) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"&lt;a&gt;1&lt;/a&gt;", "<a>1</a>"},
        {"&amp;lt; stays escaped once", "&amp;lt; stays escaped once"},
        {"&&lt;&&gt;&", "&<&>&"},
        {"&lt;lt;gt;&gt;", "<lt;gt;>"},
        {"&l&lt;t;", "&l<t;"},
        {"&lt", "&lt"},
        {"&quot;&#60;", "&quot;&#60;"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unescapeAngleBrackets(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace corvane
