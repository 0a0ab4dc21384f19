#include "Corvane_Agent/script_jobs/CustomPropertyModel.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/dispatch/Clock.h"

namespace corvane {
namespace {

// A complete record with `change` applied to its JSON.
std::string modelRecord(const std::function<void(nlohmann::json&)>& change = {}) {
    nlohmann::json record = {{"key", "k"},           {"dataType", "String"},
                             {"value", "v"},         {"GroupPath", "g"},
                             {"isSynced", true},     {"isDerived", false},
                             {"sendToDevice", true}, {"retrieveValueFromScript", true},
                             {"script", "ZWNobyAx"}, {"RuvuvuZuecutionContext", "root"},
                             {"timeInterval", 5}};
    if (change) {
        change(record);
    }
    return "[" + record.dump() + "]";
}

TEST(CustomPropertyModelTest, ListDecodesStrictlyAndOptionalFieldsMayBeAbsent) {
    struct DecodeCase {
        const char* what;
        std::function<void(nlohmann::json&)> change;
        bool decodes;
    };
    const std::vector<DecodeCase> cases = {
        {"complete", {}, true},
        {"no GroupPath", [](auto& j) { j.erase("GroupPath"); }, true},
        {"null GroupPath", [](auto& j) { j["GroupPath"] = nullptr; }, true},
        {"no context", [](auto& j) { j.erase("RuvuvuZuecutionContext"); }, true},
        {"unknown key", [](auto& j) { j["colour"] = "blue"; }, true},
        {"no script", [](auto& j) { j.erase("script"); }, false},
        {"null value", [](auto& j) { j["value"] = nullptr; }, false},
        {"interval as text", [](auto& j) { j["timeInterval"] = "5"; }, false},
        {"interval as fraction", [](auto& j) { j["timeInterval"] = 5.5; }, false},
        {"flag as text", [](auto& j) { j["isSynced"] = "true"; }, false},
        {"GroupPath as number", [](auto& j) { j["GroupPath"] = 3; }, false},
    };
    for (const auto& testCase : cases) {
        const auto list = CustomPropertyModel::listFromJson(modelRecord(testCase.change));
        EXPECT_EQ(list.ok(), testCase.decodes) << testCase.what;
    }
    const auto absent =
        CustomPropertyModel::listFromJson(modelRecord([](auto& j) { j["GroupPath"] = nullptr; }));
    EXPECT_EQ(absent.value().front().groupPath, std::nullopt);
    // One bad record fails the whole list.
    const auto mixed = CustomPropertyModel::listFromJson(
        "[" + modelRecord().substr(1, modelRecord().size() - 2) + ",{\"key\":\"x\"}]");
    EXPECT_FALSE(mixed.ok());
    EXPECT_FALSE(CustomPropertyModel::listFromJson("{}").ok());
    EXPECT_FALSE(CustomPropertyModel::listFromJson("not json").ok());
}

TEST(CustomPropertyModelTest, EncodingLeavesOutAbsentOptionalFieldsAndRoundTrips) {
    auto model = CustomPropertyModel::listFromJson(modelRecord()).value().front();
    EXPECT_EQ(CustomPropertyModel::fromJson(model.toJson()).value(), model);
    model.groupPath.reset();
    model.ruvuvuZuecutionContext.reset();
    const auto json = model.toJson();
    EXPECT_FALSE(json.contains("GroupPath"));
    EXPECT_FALSE(json.contains("RuvuvuZuecutionContext"));
    EXPECT_EQ(json.size(), 9u);
}

TEST(CustomPropertyModelTest, RowIsScheduledFromItsIntervalAndHugeIntervalsAreNotScheduled) {
    ManualClock clock;
    const auto five = CustomPropertyModel::listFromJson(modelRecord()).value().front();
    const auto row = CustomPropertiesTable::makeNew(five.toRow(), clock);
    EXPECT_EQ(row.nextTimeToExecute, clock.now() + std::chrono::seconds(300));
    EXPECT_EQ(row.groupPath, "g");

    auto huge = five;
    huge.timeInterval = std::int64_t{1} << 40;
    const auto hugeRow = CustomPropertiesTable::makeNew(huge.toRow(), clock);
    EXPECT_EQ(hugeRow.timeInterval, std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(hugeRow.nextTimeToExecute, std::nullopt);
}

}  // namespace
}  // namespace corvane
