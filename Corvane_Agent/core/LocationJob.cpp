#include "Corvane_Agent/core/LocationJob.h"

#include <locale.h>

#include <cctype>
#include <cstdlib>

namespace corvane {

namespace {

constexpr const char* kFormatError =
    "The data couldn’t be read because it isn’t in the correct format.";

Error decodingError(const std::string& detail) {
    return Error{"NSCocoaErrorDomain", 4864, std::string(kFormatError) + " " + detail};
}

// The value of `key` as text; none when absent or null; an error when it is something else.
Result<std::optional<std::string>> textOf(const nlohmann::json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    if (!found->is_string()) {
        return decodingError(std::string("\"") + key + "\" is not text.");
    }
    return std::optional<std::string>(found->get<std::string>());
}

std::optional<double> decimalNumber(const std::string& text) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) {
        return std::nullopt;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size()) {
        return std::nullopt;
    }
    return value;
}

template <typename Enum>
Result<std::optional<Enum>> caseOf(const std::optional<std::string>& text, const char* key,
                                   std::initializer_list<Enum> cases) {
    if (!text) {
        return std::optional<Enum>();
    }
    for (const Enum candidate : cases) {
        if (rawValue(candidate) == *text) {
            return std::optional<Enum>(candidate);
        }
    }
    return decodingError(std::string("\"") + key + "\" names no known case: \"" + *text + "\".");
}

}  // namespace

std::string_view rawValue(DurationType type) {
    return type == DurationType::minutes ? "minutes" : "hours";
}

std::string_view rawValue(DisplacementType type) {
    switch (type) {
        case DisplacementType::meters:
            return "meters";
        case DisplacementType::kilometers:
            return "kilometers";
        case DisplacementType::miles:
            return "miles";
    }
    return "meters";
}

Result<LocationJob> LocationJob::decode(const nlohmann::json& object) {
    if (!object.is_object()) {
        return decodingError("The location job is not a dictionary.");
    }
    LocationJob job;
    for (const auto& [key, field] :
         {std::pair{"LocationTracking", &LocationJob::locationTracking},
          std::pair{"IsTimeEnabled", &LocationJob::isTimeEnabled},
          std::pair{"IsDistanceEnabled", &LocationJob::isDistanceEnabled}}) {
        auto text = textOf(object, key);
        if (!text) {
            return text.error();
        }
        job.*field = text.value().has_value() && *text.value() != "0";
    }
    for (const auto& [key, field] : {std::pair{"Periodicity", &LocationJob::periodicity},
                                     std::pair{"LocationDist", &LocationJob::locationDist}}) {
        auto text = textOf(object, key);
        if (!text) {
            return text.error();
        }
        job.*field = text.value() ? decimalNumber(*text.value()) : std::nullopt;
    }
    auto duration = textOf(object, "DurationType");
    if (!duration) {
        return duration.error();
    }
    auto durationType =
        caseOf(duration.value(), "DurationType", {DurationType::minutes, DurationType::hours});
    if (!durationType) {
        return durationType.error();
    }
    job.durationType = durationType.value();
    auto displacement = textOf(object, "DisplacementType");
    if (!displacement) {
        return displacement.error();
    }
    auto displacementType =
        caseOf(displacement.value(), "DisplacementType",
               {DisplacementType::meters, DisplacementType::kilometers, DisplacementType::miles});
    if (!displacementType) {
        return displacementType.error();
    }
    job.displacementType = displacementType.value();
    return job;
}

}  // namespace corvane
