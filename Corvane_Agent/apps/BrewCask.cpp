#include "Corvane_Agent/apps/BrewCask.h"

#include <algorithm>
#include <optional>

#include "Corvane_Agent/core/JsonReader.h"

namespace corvane::apps {

namespace {

using Json = nlohmann::ordered_json;

Error decodingError(const std::string& description) {
    return Error{std::string(kBrewCaskErrorDomain), 1, description};
}

// An array whose elements are all texts, or one text, as a list of texts.
std::optional<std::vector<std::string>> textsOf(const Json& json) {
    if (json.is_string()) {
        return std::vector<std::string>{json.get<std::string>()};
    }
    if (json.is_array() && std::all_of(json.begin(), json.end(),
                                       [](const Json& element) { return element.is_string(); })) {
        std::vector<std::string> texts;
        for (const auto& element : json) {
            texts.push_back(element.get<std::string>());
        }
        return texts;
    }
    return std::nullopt;
}

BrewCask::Cask::Artifact readArtifact(const Json& json) {
    if (json.is_object() && !json.empty()) {
        const auto first = json.begin();
        const Json value = BrewCask::readAnyValue(first.value()).value;
        return {first.key(), textsOf(value).value_or(std::vector<std::string>{})};
    }
    return {"unknown", textsOf(json).value_or(std::vector<std::string>{})};
}

const Json& required(const Json& object, const char* key, bool (Json::*isType)() const noexcept,
                     const char* type) {
    const auto found = object.find(key);
    if (found == object.end()) {
        throw std::invalid_argument(std::string("missing key \"") + key + "\"");
    }
    if (!((*found).*isType)()) {
        throw std::invalid_argument(std::string("\"") + key + "\" is not " + type);
    }
    return *found;
}

BrewCask::Cask readCask(const Json& json) {
    if (!json.is_object()) {
        throw std::invalid_argument("a cask is not an object");
    }
    BrewCask::Cask cask;
    cask.token = required(json, "token", &Json::is_string, "a text").get<std::string>();
    cask.version = required(json, "version", &Json::is_string, "a text").get<std::string>();
    if (const auto installed = json.find("installed"); installed != json.end()) {
        if (installed->is_string()) {
            cask.installed = installed->get<std::string>();
        } else if (!installed->is_null()) {
            throw std::invalid_argument("\"installed\" is not a text");
        }
    }
    const auto names = textsOf(required(json, "name", &Json::is_array, "an array"));
    if (!names) {
        throw std::invalid_argument("\"name\" is not an array of texts");
    }
    cask.name = *names;
    for (const auto& artifact : required(json, "artifacts", &Json::is_array, "an array")) {
        cask.artifacts.push_back(readArtifact(artifact));
    }
    return cask;
}

}  // namespace

BrewCask::AnyValue BrewCask::readAnyValue(const Json& json) {
    if (json.is_array()) {
        Json plain = Json::array();
        for (const auto& element : json) {
            plain.push_back(readAnyValue(element).value);
        }
        return {plain};
    }
    if (json.is_object()) {
        // The keys are unique already; appending keeps this linear where a keyed insert would
        // search the ordered entries each time.
        Json plain = Json::object();
        auto& entries = plain.get_ref<Json::object_t&>();
        for (auto entry = json.begin(); entry != json.end(); ++entry) {
            entries.Container::emplace_back(entry.key(), readAnyValue(entry.value()).value);
        }
        return {plain};
    }
    if (json.is_null() || json.is_discarded() || json.is_binary()) {
        return {Json("")};
    }
    return {json};
}

Result<BrewCask> BrewCask::decode(std::string_view json) {
    // Nesting past the reader's limit counts as no JSON at all; the reason says which it was.
    auto read = json_reader::readOrdered(json);
    if (!read) {
        return decodingError("The data is not valid JSON: " + read.error().description);
    }
    const Json& parsed = *read;
    try {
        if (!parsed.is_object()) {
            throw std::invalid_argument("the top level is not an object");
        }
        BrewCask record;
        for (const auto& cask : required(parsed, "casks", &Json::is_array, "an array")) {
            record.casks.push_back(readCask(cask));
        }
        return record;
    } catch (const std::exception& error) {
        return decodingError(error.what());
    }
}

Result<std::string> BrewCask::encode() const {
    Json out = {{"casks", Json::array()}};
    for (const auto& cask : casks) {
        Json artifacts = Json::array();
        for (const auto& artifact : cask.artifacts) {
            artifacts.push_back({{"type", artifact.type}, {"values", artifact.values}});
        }
        out["casks"].push_back({{"token", cask.token},
                                {"version", cask.version},
                                {"installed", cask.installed},
                                {"name", cask.name},
                                {"artifacts", artifacts}});
    }
    return out.dump();
}

Result<std::string> BrewCask::encode(const AnyValue&) {
    return decodingError("Encoding not supported");
}

}  // namespace corvane::apps
