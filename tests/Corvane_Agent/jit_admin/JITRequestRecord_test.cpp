#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "Corvane_Agent/jobs/JobModels.h"

namespace corvane::jit {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using TimePoint = Clock::TimePoint;

JJITRequestModel decodedRecord(const json& parameters) {
    auto decoded = JJITRequestModel::fromJson(parameters);
    EXPECT_TRUE(decoded.value) << parameters.dump() << ": " << decoded.error;
    return decoded.value.value_or(JJITRequestModel{});
}

TimePoint utc(std::chrono::sys_days day, std::chrono::seconds time) {
    return TimePoint(day) + time;
}

TEST(JITRequestRecord, FieldsDecodeLenientlyFromJobTexts) {
    using namespace std::chrono;
    const auto march5 = sys_days(2024y / March / 5);
    struct Case {
        const char* name;
        json parameters;
        std::function<void(const JJITRequestModel&)> check;
    };
    const std::vector<Case> cases = {
        {"no JitId is present and empty, no UserName absent",
         {{"Type", "ScheduleJit"}},
         [](const auto& r) {
             EXPECT_EQ(r.jitId, "");
             EXPECT_EQ(r.status, "");
             EXPECT_EQ(r.reason, "");
             EXPECT_EQ(r.reasonFromDevice, "");
             EXPECT_EQ(r.type, "ScheduleJit");
             EXPECT_EQ(r.userName, std::nullopt);
             EXPECT_EQ(r.durationInMinutes, 0);
             EXPECT_EQ(r.raisedAccounts, std::nullopt);
         }},
        {"duration 15",
         {{"DurationInMinutes", "15"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 15); }},
        {"duration +15",
         {{"DurationInMinutes", "+15"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 15); }},
        {"duration -5",
         {{"DurationInMinutes", "-5"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 0); }},
        {"duration text 15.7",
         {{"DurationInMinutes", "15.7"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 0); }},
        {"duration number 15.7",
         {{"DurationInMinutes", 15.7}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 15); }},
        {"largest 32-bit duration",
         {{"DurationInMinutes", "2147483647"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, 2147483647); }},
        {"duration beyond 32 bits",
         {{"DurationInMinutes", "2147483648"}},
         [](const auto& r) { EXPECT_EQ(r.durationInMinutes, std::nullopt); }},
        {"EnforceInternet True",
         {{"EnforceInternet", "True"}, {"DisableJIT", "1"}},
         [](const auto& r) {
             EXPECT_TRUE(r.enforceInternet);
             EXPECT_TRUE(r.disableJIT);
             EXPECT_FALSE(r.isADeviceRequest);
         }},
        {"EnforceInternet TRUE",
         {{"EnforceInternet", "TRUE"}},
         [](const auto& r) { EXPECT_FALSE(r.enforceInternet); }},
        {"EnforceInternet yes",
         {{"EnforceInternet", "yes"}},
         [](const auto& r) { EXPECT_FALSE(r.enforceInternet); }},
        {"EnforceInternet 0",
         {{"EnforceInternet", "0"}},
         [](const auto& r) { EXPECT_FALSE(r.enforceInternet); }},
        {"ISO 8601 with an offset",
         {{"From", "2024-03-05T10:20:30+01:00"}},
         [=](const auto& r) { EXPECT_EQ(r.from, utc(march5, 9h + 20min + 30s)); }},
        {"year first, read as UTC",
         {{"EndTime", "2024-03-05 10:20:30"}},
         [=](const auto& r) { EXPECT_EQ(r.endTime, utc(march5, 10h + 20min + 30s)); }},
        {"month first, read as UTC",
         {{"StartTimeInUtc", "03/05/2024 10:20:30"}},
         [=](const auto& r) { EXPECT_EQ(r.startTimeInUtc, utc(march5, 10h + 20min + 30s)); }},
        {"digits only",
         {{"From", "20240305"}},
         [](const auto& r) { EXPECT_EQ(r.from, std::nullopt); }},
        {"keys in another letter case are ignored",
         {{"jitid", "J1"}, {"DURATIONINMINUTES", "15"}, {"from", "2024-03-05"}},
         [](const auto& r) {
             EXPECT_EQ(r.jitId, "");
             EXPECT_EQ(r.durationInMinutes, 0);
             EXPECT_EQ(r.from, std::nullopt);
         }},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        test.check(decodedRecord(test.parameters));
    }
}

TEST(JITRequestRecord, ParametersThatAreNoKeyedObjectFail) {
    for (const json& parameters : {json::array({"JitId"}), json("J1"), json(nullptr)}) {
        const auto decoded = JJITRequestModel::fromJson(parameters);
        EXPECT_FALSE(decoded.value) << parameters.dump();
        EXPECT_FALSE(decoded.error.empty());
    }
}

TEST(JITRequestRecord, UserNameIsDecodedOnlyWhenItsBase64HoldsAccountNames) {
    const std::string alice = base64Encode(std::string_view("alice"));  // "YWxpY2U="
    struct Case {
        std::string sent;
        std::string arrives;
    };
    const std::vector<Case> cases = {
        {alice, "alice"},
        {alice.substr(0, alice.size() - 1), "alice"},
        {base64Encode(std::string_view("ab?>")), "ab?>"},  // "YWI/Pg==": standard alphabet
        {"YWI_Pg", "ab?>"},                                // URL-safe, unpadded
        {base64Encode(std::string_view("alice,bob")), "alice,bob"},
        {"x", "x"},
        // Valid Base64 whose bytes are no list of names: plain names stay as they are.
        {"john", "john"},
        {"testuser", "testuser"},
        {base64Encode(std::string_view("alice,,bob")),
         base64Encode(std::string_view("alice,,bob"))},
        {base64Encode(std::string_view("al\nice")), base64Encode(std::string_view("al\nice"))},
        {base64Encode(std::string_view(" , ")), base64Encode(std::string_view(" , "))},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(decodedRecord({{"UserName", test.sent}}).userName, test.arrives) << test.sent;
    }
    EXPECT_EQ(decodedRecord({{"UserName", 5}}).userName, std::nullopt);
}

TEST(JITRequestRecord, RowIsCopiedAsStored) {
    JITJobTable row;
    row.jitId = "J1";
    row.status = "Active";
    row.userName = base64Encode(std::string_view("alice"));
    row.endTime = TimePoint(1709634030s);
    row.enforceInternet = true;
    row.raisedAccounts = "alice";
    const auto record = JJITRequestModel::fromRow(row);
    EXPECT_EQ(record.durationInMinutes, 0);
    EXPECT_EQ(record.userName, row.userName);
    EXPECT_EQ(record.status, "Active");
    EXPECT_EQ(record.endTime, row.endTime);
    EXPECT_EQ(record.reason, std::nullopt);
    EXPECT_TRUE(record.enforceInternet);
    EXPECT_FALSE(record.isADeviceRequest);
    EXPECT_EQ(record.raisedAccounts, "alice");
    EXPECT_EQ(JJITRequestModel{}.durationInMinutes, std::nullopt);
}

TEST(JITRequestRecord, StatusTextsAreExactUpperCase) {
    const std::vector<std::string> texts = {"ACTIVE",  "SCHEDULED", "PENDING",  "DENIED",
                                            "REVOKED", "EXPIRED",   "EXTENDED", "COMPLETED",
                                            "RESUMED", "PAUSED",    "FAILED"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(rawValue(static_cast<JITStatus>(i)), texts[i]);
    }
    EXPECT_NE(rawValue(JITStatus::ACTIVE), "Active");
}

}  // namespace
}  // namespace corvane::jit
