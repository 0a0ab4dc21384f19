#include "Corvane_Agent/script_jobs/CustomPropertyModel.h"
#include "Corvane_Agent/core/JsonReader.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace corvane {

namespace {

using nlohmann::json;

constexpr const char* kDomain = "CustomPropertyModel";

Error fieldError(const std::string& key, const char* expected) {
    return Error{kDomain, 0, "\"" + key + "\" is missing or not " + expected};
}

bool readText(const json& object, const std::string& key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) {
        return false;
    }
    into = found->get<std::string>();
    return true;
}

bool readFlag(const json& object, const std::string& key, bool& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_boolean()) {
        return false;
    }
    into = found->get<bool>();
    return true;
}

// Absent, null: none. Any other type than text fails.
bool readOptionalText(const json& object, const std::string& key,
                      std::optional<std::string>& into) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        into.reset();
        return true;
    }
    if (!found->is_string()) {
        return false;
    }
    into = found->get<std::string>();
    return true;
}

}  // namespace

Result<CustomPropertyModel> CustomPropertyModel::fromJson(const json& json) {
    if (!json.is_object()) {
        return Error{kDomain, 0, "a record is not a JSON object"};
    }
    CustomPropertyModel model;
    for (const auto& [key, field] :
         {std::pair{"key", &model.key}, std::pair{"dataType", &model.dataType},
          std::pair{"value", &model.value}, std::pair{"script", &model.script}}) {
        if (!readText(json, key, *field)) {
            return fieldError(key, "a text");
        }
    }
    for (const auto& [key, field] :
         {std::pair{"isSynced", &model.isSynced}, std::pair{"isDerived", &model.isDerived},
          std::pair{"sendToDevice", &model.sendToDevice},
          std::pair{"retrieveValueFromScript", &model.retrieveValueFromScript}}) {
        if (!readFlag(json, key, *field)) {
            return fieldError(key, "a Boolean");
        }
    }
    const auto interval = json.find("timeInterval");
    if (interval == json.end() || !interval->is_number_integer()) {
        return fieldError("timeInterval", "an integer");
    }
    if (interval->is_number_unsigned() &&
        interval->get<std::uint64_t>() >
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fieldError("timeInterval", "a 64-bit integer");
    }
    model.timeInterval = interval->get<std::int64_t>();
    if (!readOptionalText(json, "GroupPath", model.groupPath)) {
        return fieldError("GroupPath", "a text");
    }
    if (!readOptionalText(json, "RuvuvuZuecutionContext", model.ruvuvuZuecutionContext)) {
        return fieldError("RuvuvuZuecutionContext", "a text");
    }
    return model;
}

Result<std::vector<CustomPropertyModel>> CustomPropertyModel::listFromJson(
    const std::string& text) {
    const json parsed = json_reader::parseOrDiscarded(text);
    if (parsed.is_discarded()) {
        return Error{kDomain, 0, "the list is not JSON"};
    }
    if (!parsed.is_array()) {
        return Error{kDomain, 0, "the list is not a JSON array"};
    }
    std::vector<CustomPropertyModel> records;
    records.reserve(parsed.size());
    for (std::size_t index = 0; index < parsed.size(); ++index) {
        auto record = fromJson(parsed[index]);
        if (!record) {
            Error error = record.error();
            error.description = "record " + std::to_string(index) + ": " + error.description;
            return error;
        }
        records.push_back(std::move(record.value()));
    }
    return records;
}

json CustomPropertyModel::toJson() const {
    json json = {{"key", key},
                 {"dataType", dataType},
                 {"value", value},
                 {"isSynced", isSynced},
                 {"isDerived", isDerived},
                 {"sendToDevice", sendToDevice},
                 {"retrieveValueFromScript", retrieveValueFromScript},
                 {"script", script},
                 {"timeInterval", timeInterval}};
    if (groupPath) {
        json["GroupPath"] = *groupPath;
    }
    if (ruvuvuZuecutionContext) {
        json["RuvuvuZuecutionContext"] = *ruvuvuZuecutionContext;
    }
    return json;
}

CustomPropertiesTable CustomPropertyModel::toRow() const {
    CustomPropertiesTable row;
    row.key = key;
    row.dataType = dataType;
    row.value = value;
    row.groupPath = groupPath;
    row.isSynced = isSynced;
    row.isDerived = isDerived;
    row.sendToDevice = sendToDevice;
    row.retrieveValueFromScript = retrieveValueFromScript;
    row.script = script;
    row.ruvuvuZuecutionContext = ruvuvuZuecutionContext;
    row.timeInterval = static_cast<std::int32_t>(
        std::clamp<std::int64_t>(timeInterval, std::numeric_limits<std::int32_t>::min(),
                                 std::numeric_limits<std::int32_t>::max()));
    return row;
}

}  // namespace corvane
