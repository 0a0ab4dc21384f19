#include "Corvane_Agent/core/LenientDecoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using nlohmann::json;

// The member "v" of {"v": value}, or of {} for a discarded value (a missing key).
json record(const json& value) {
    return value.is_discarded() ? json::object() : json{{"v", value}};
}
const json kMissing = json(json::value_t::discarded);

TEST(LenientDecoding, Bool) {
    const std::vector<std::pair<json, bool>> cases = {
        {true, true},    {false, false},   {"True", true},       {"true", true}, {"1", true},
        {"TRUE", false}, {"yes", false},   {"", false},          {"0", false},   {1, true},
        {json(), true},  {kMissing, true}, {json::array(), true}};
    for (const auto& [value, expected] : cases) {
        const json object = record(value);
        EXPECT_EQ(KeyedDecodingContainer(object).decodeLenientBool("v", true), expected)
            << object.dump();
    }
    // An integer is not a Boolean here: the default decides.
    EXPECT_FALSE(KeyedDecodingContainer(record(1)).decodeLenientBool("v", false));
}

TEST(LenientDecoding, String) {
    const std::vector<std::pair<json, std::string>> cases = {{"text", "text"},
                                                             {42, "42"},
                                                             {-3, "-3"},
                                                             {1.5, "1.5"},
                                                             {2.0, "2.0"},
                                                             {1e20, "1e+20"},
                                                             {false, "false"},
                                                             {true, "true"},
                                                             {json(), "dflt"},
                                                             {kMissing, "dflt"},
                                                             {json::object(), "dflt"}};
    for (const auto& [value, expected] : cases) {
        const json object = record(value);
        EXPECT_EQ(KeyedDecodingContainer(object).decodeLenientString("v", "dflt"), expected)
            << object.dump();
    }
}

TEST(LenientDecoding, Int) {
    struct Case {
        json value;
        bool allowNegative;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {{-5, false, 0},           {"-5", false, 0},
                                     {"12", false, 12},        {"+12", false, 12},
                                     {" 12", false, -9},       {"12 ", false, -9},
                                     {7.9, false, 7},          {true, false, 1},
                                     {false, false, 0},        {kMissing, false, -9},
                                     {json(), false, -9},      {-5, true, -5},
                                     {-7.9, true, -7},         {"-5", true, -5},
                                     {1e300, true, -9},        {"99999999999999999999", true, -9},
                                     {json::array(), true, -9}};
    for (const auto& c : cases) {
        const json object = record(c.value);
        EXPECT_EQ(KeyedDecodingContainer(object).decodeLenientInt("v", -9, c.allowNegative),
                  c.expected)
            << object.dump() << " allowNegative " << c.allowNegative;
    }
}

TEST(LenientDecoding, ArrayOrSingle) {
    auto text = [](const json& value) -> std::optional<std::string> {
        if (!value.is_string()) {
            return std::nullopt;
        }
        return value.get<std::string>();
    };
    const std::vector<std::pair<json, std::vector<std::string>>> cases = {
        {json::array({"a", "b"}), {"a", "b"}},
        {"one", {"one"}},
        {json::array({"a", 1}), {}},
        {json::array(), {}},
        {42, {}},
        {json(), {}},
        {kMissing, {}}};
    for (const auto& [value, expected] : cases) {
        const json object = record(value);
        EXPECT_EQ(KeyedDecodingContainer(object).decodeArrayOrSingle<std::string>("v", text),
                  expected)
            << object.dump();
    }
}

TEST(LenientDecoding, Date) {
    using std::chrono::seconds;
    using TimePoint = std::chrono::system_clock::time_point;
    const TimePoint march5(seconds(1709647509));        // 2024-03-05 14:05:09 UTC
    const TimePoint referenceDate(seconds(978307200));  // 2001-01-01 00:00:00 UTC
    struct Case {
        json value;
        DecoderDateForm form;
        std::optional<TimePoint> expected;
    };
    const std::vector<Case> cases = {
        {"2024-03-05T14:05:09Z", DecoderDateForm::iso8601, march5},
        {"2024-03-05T15:05:09+01:00", DecoderDateForm::iso8601, march5},
        {1709647509, DecoderDateForm::iso8601, march5},
        {1709647509000, DecoderDateForm::iso8601, march5},
        {1709647509.0, DecoderDateForm::iso8601, march5},
        {"2024-03-05 14:05:09", DecoderDateForm::iso8601, march5},
        {"1709647509", DecoderDateForm::iso8601, std::nullopt},
        {"not a date", DecoderDateForm::iso8601, std::nullopt},
        {true, DecoderDateForm::iso8601, std::nullopt},
        {json::array({1709647509}), DecoderDateForm::iso8601, std::nullopt},
        {json(), DecoderDateForm::iso8601, std::nullopt},
        {kMissing, DecoderDateForm::iso8601, std::nullopt},
        {1e300, DecoderDateForm::iso8601, std::nullopt},
        {0, DecoderDateForm::secondsSince2001, referenceDate},
        {"2024-03-05 14:05:09", DecoderDateForm::secondsSince2001, march5},
    };
    for (const auto& c : cases) {
        const json object = record(c.value);
        EXPECT_EQ(KeyedDecodingContainer(object).decodeLenientDate("v", c.form), c.expected)
            << object.dump() << " form " << static_cast<int>(c.form);
    }
}

TEST(LenientDecoding, ContainerOverNonObjectHasNoMembers) {
    const json notAnObject = json::array({1, 2});
    const KeyedDecodingContainer container(notAnObject);
    EXPECT_EQ(container.value("0"), nullptr);
    EXPECT_EQ(container.decodeLenientString("0", "dflt"), "dflt");
}

}  // namespace
}  // namespace corvane
