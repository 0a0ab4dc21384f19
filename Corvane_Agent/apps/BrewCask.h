#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// What brew prints for "info --cask --json=v2", as far as the agent reads it. Keys equal the
// field names; other keys are ignored. The text comes from brew, outside the agent: decoding
// takes any bytes and fails cleanly.
namespace corvane::apps {

inline constexpr std::string_view kBrewCaskErrorDomain = "BrewCask";

struct BrewCask {
    // Any JSON value, read as a boolean, whole number, floating-point number, text, array or
    // object in that order; null becomes the empty text. It cannot be written back.
    struct AnyValue {
        nlohmann::ordered_json value;
    };
    struct Cask {
        // One artifact: brew writes an object of one key (its type) with the bundle names or
        // paths as its value; anything else has the type "unknown".
        struct Artifact {
            std::string type;
            std::vector<std::string> values;
            bool operator==(const Artifact&) const = default;
        };
        std::string token;
        std::string version;
        std::string installed;  // empty when missing or null
        std::vector<std::string> name;
        std::vector<Artifact> artifacts;
        bool operator==(const Cask&) const = default;
    };
    std::vector<Cask> casks;

    // Fails when a required key is missing or a value has the wrong type; an artifact never
    // makes it fail.
    static Result<BrewCask> decode(std::string_view json);
    // The same keys, the artifact's two fields as "type" and "values".
    Result<std::string> encode() const;
    static Result<std::string> encode(const AnyValue& value);
    static AnyValue readAnyValue(const nlohmann::ordered_json& json);

    bool operator==(const BrewCask&) const = default;
};

}  // namespace corvane::apps
