#include <gtest/gtest.h>

#include <string>

#include "Corvane_Agent/core/JsonLimits.h"
#include "Corvane_Agent/core/JsonReader.h"

namespace corvane {
namespace {

std::string nestedArrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string nestedObjects(std::size_t depth) {
    std::string text;
    for (std::size_t level = 0; level < depth; ++level) {
        text += "{\"k\":";
    }
    return text + "1" + std::string(depth, '}');
}

TEST(JsonReader, NestingPastTheLimitIsRefusedBeforeParsing) {
    constexpr std::size_t limit = json_limits::kMaxNestingDepth;
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"arrays at the limit", nestedArrays(limit), true},
        {"arrays one past the limit", nestedArrays(limit + 1), false},
        {"objects at the limit", nestedObjects(limit), true},
        {"objects one past the limit", nestedObjects(limit + 1), false},
        {"objects far past the limit", nestedObjects(100000), false},
        // Brackets inside texts, escaped quotes included, are no nesting.
        {"brackets in texts", "[\"\\\"" + nestedArrays(limit + 1) + "\"]", true},
        {"not JSON", "[1,", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(!json_reader::parseOrDiscarded(c.text).is_discarded(), c.accepted);
        EXPECT_EQ(json_reader::readOrdered(c.text).ok(), c.accepted);
        if (c.accepted) {
            EXPECT_NO_THROW(json_reader::parseOrThrow(c.text));
        } else {
            EXPECT_THROW(json_reader::parseOrThrow(c.text), nlohmann::json::parse_error);
        }
    }
}

TEST(JsonReader, OrderedReadingBuildsWhatTheLibraryBuilds) {
    for (const std::string text :
         {R"({"b":1,"a":[true,null,2.5,-3,"x"],"c":{"z":{},"y":[]}})", R"({"k":1,"j":2,"k":3})",
          R"("plain")", R"([{"a":1},{"a":2,"a":{"b":[1]}}])"}) {
        SCOPED_TRACE(text);
        const auto read = json_reader::readOrdered(text);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read->dump(), nlohmann::ordered_json::parse(text).dump());
    }
}

TEST(JsonReader, DescriptionsTellKindAndSizeOnly) {
    EXPECT_EQ(json_reader::describe(nlohmann::json::parse(R"({"secret":"s","b":1})"), 20),
              "object of 2 keys, 20 bytes");
    EXPECT_EQ(json_reader::describe(nlohmann::json::parse("[1,2,3]"), 7),
              "array of 3 items, 7 bytes");
    EXPECT_EQ(json_reader::describe(nlohmann::json("text"), 6), "string, 6 bytes");
}

}  // namespace
}  // namespace corvane
