#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/DatabaseTables.h"
#include "platform/base/Result.h"

// One custom property of the device as the server sends it, in the JSON list of the reply to
// "GetCustomAttributes". Decoding is strict: a record that lacks a required key, or carries it
// with another JSON type, fails the whole list, so that a partly understood list never replaces
// the stored one. Pure values; safe from any thread.
namespace corvane {

struct CustomPropertyModel {
    std::string key;                                    // "key"
    std::string dataType;                               // "dataType"
    std::string value;                                  // "value"
    std::optional<std::string> groupPath;               // "GroupPath"
    bool isSynced = false;                              // "isSynced"
    bool isDerived = false;                             // "isDerived"
    bool sendToDevice = false;                          // "sendToDevice"
    bool retrieveValueFromScript = false;               // "retrieveValueFromScript"
    std::string script;                                 // "script", Base64
    std::optional<std::string> ruvuvuZuecutionContext;  // "RuvuvuZuecutionContext"
    // Minutes between two runs of the script.
    std::int64_t timeInterval = 0;  // "timeInterval"

    bool operator==(const CustomPropertyModel&) const = default;

    // Unknown keys are ignored; the optional ones decode as absent when missing or null.
    static Result<CustomPropertyModel> fromJson(const nlohmann::json& json);
    // A JSON array of records, in order; the first record that fails names the failure.
    static Result<std::vector<CustomPropertyModel>> listFromJson(const std::string& text);
    // The same keys; absent optional fields are left out.
    nlohmann::json toJson() const;

    // The table row as the server sent it; CustomPropertiesTable::makeNew completes it. An
    // interval beyond the 32-bit range is held at the largest 32-bit value, which is too large to
    // schedule, so such a row gets no next run.
    CustomPropertiesTable toRow() const;
};

}  // namespace corvane
