#include "Corvane_Agent/core/XMLElement.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "Corvane_Agent/core/XMLLimits.h"

namespace corvane {
namespace {

using nlohmann::json;

json convert(const std::string& xml) {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str())) << xml;
    const auto converted = XMLElement(document.document_element()).toDictionary();
    EXPECT_TRUE(converted) << xml;
    return converted.value_or(json());
}

// `levels` elements, each inside the one before, the innermost holding text.
std::string nested(std::size_t levels) {
    std::string xml;
    for (std::size_t i = 0; i < levels; ++i) {
        xml += "<a>";
    }
    xml += "x";
    for (std::size_t i = 0; i < levels; ++i) {
        xml += "</a>";
    }
    return xml;
}

TEST(XMLElement, ConvertsChildrenByTheGroupingRules) {
    struct Case {
        const char* name;
        std::string xml;
        json expected;
    };
    const Case cases[] = {
        {"distinct leaves give a dictionary of texts", "<Job><A>1</A><B>2</B></Job>",
         json{{"A", "1"}, {"B", "2"}}},
        {"one repeated name gives a list",
         "<Jobs><Item><Name>x</Name></Item><Item><Name>y</Name></Item></Jobs>",
         json::array({json{{"Name", "x"}}, json{{"Name", "y"}}})},
        {"repeated leaves become empty dictionaries", "<Jobs><Item>a</Item><Item>b</Item></Jobs>",
         json::array({json::object(), json::object()})},
        {"mixed names keep the last repeated value",
         "<Job><Item>first</Item><Item>second</Item><Other>o</Other></Job>",
         json{{"Item", "second"}, {"Other", "o"}}},
        {"a leaf without text gives an empty text", "<Job><A/><B></B></Job>",
         json{{"A", ""}, {"B", ""}}},
        {"an element without children is an empty dictionary", "<Job>text</Job>", json::object()},
        {"a single child is not a list", "<Jobs><Item><Name>x</Name></Item></Jobs>",
         json{{"Item", json{{"Name", "x"}}}}},
        {"nested elements convert recursively",
         "<Job><Payload><Apps><App>a</App><App>b</App></Apps><Url>u</Url></Payload></Job>",
         json{{"Payload",
               json{{"Apps", json::array({json::object(), json::object()})}, {"Url", "u"}}}}},
        {"text joins direct text and CDATA, ignoring attributes and comments",
         "<Job><A id='7'>one<!-- c --><![CDATA[ <two> ]]>three</A></Job>",
         json{{"A", "one <two> three"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.xml), c.expected) << c.name;
    }
}

TEST(XMLElement, UserJSONArrayAlwaysBecomesAListOfRecords) {
    struct Case {
        const char* name;
        std::string xml;
        json expected;
    };
    const Case cases[] = {
        {"one dict record",
         "<UserJSON><array><dict><User>u</User><Role>r</Role></dict></array></UserJSON>",
         json::array({json{{"User", "u"}, {"Role", "r"}}})},
        {"several dict records",
         "<UserJSON><array><dict><User>u</User></dict><dict><User>v</User></dict></array></"
         "UserJSON>",
         json::array({json{{"User", "u"}}, json{{"User", "v"}}})},
        {"records not named dict are kept whole",
         "<UserJSON><array><rec><User>u</User></rec><other><User>v</User></other></array></"
         "UserJSON>",
         json::array({json{{"rec", json{{"User", "u"}}}, {"other", json{{"User", "v"}}}}})},
        {"dict with nested records is kept whole",
         "<UserJSON><array><dict><User><Name>n</Name></User></dict></array></UserJSON>",
         json::array({json{{"dict", json{{"User", json{{"Name", "n"}}}}}}})},
        {"another element name gets no list",
         "<Other><array><dict><User>u</User></dict></array></Other>",
         json{{"array", json{{"dict", json{{"User", "u"}}}}}}},
        {"a second key keeps the dictionary",
         "<UserJSON><array><dict><User>u</User></dict></array><x>1</x></UserJSON>",
         json{{"array", json{{"dict", json{{"User", "u"}}}}}, {"x", "1"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(convert(c.xml), c.expected) << c.name;
    }
}

TEST(XMLElement, NestingBeyondTheLimitConvertsToNothing) {
    for (const std::size_t levels : {kMaxXmlDepth, kMaxXmlDepth + 1, std::size_t{20'000}}) {
        SCOPED_TRACE(levels);
        pugi::xml_document document;
        ASSERT_TRUE(document.load_string(nested(levels).c_str()));
        const bool within = levels <= kMaxXmlDepth;
        const XMLElement outermost(document.document_element());
        EXPECT_EQ(outermost.withinDepthLimit(), within);
        EXPECT_EQ(XMLElement(document).withinDepthLimit(), within)
            << "the document node is no level of its own";
        EXPECT_EQ(outermost.toDictionary().has_value(), within);
        if (levels == kMaxXmlDepth + 1) {
            EXPECT_TRUE(XMLElement(document.document_element().first_child()).withinDepthLimit())
                << "levels count from the element converted";
        }
    }
}

}  // namespace
}  // namespace corvane
