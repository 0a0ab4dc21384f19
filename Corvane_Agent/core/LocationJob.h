#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/base/Result.h"

// The location job: when and how far apart the agent reports the Mac's position, as the managed
// "Location" section sets it. A plain value.
namespace corvane {

enum class DurationType { minutes, hours };
enum class DisplacementType { meters, kilometers, miles };

std::string_view rawValue(DurationType type);
std::string_view rawValue(DisplacementType type);

struct LocationJob {
    std::optional<bool> locationTracking;      // "LocationTracking"
    std::optional<bool> isTimeEnabled;         // "IsTimeEnabled"
    std::optional<double> periodicity;         // "Periodicity", in units of durationType
    std::optional<DurationType> durationType;  // "DurationType"
    std::optional<bool> isDistanceEnabled;     // "IsDistanceEnabled"
    std::optional<double> locationDist;        // "LocationDist", in units of displacementType
    std::optional<DisplacementType> displacementType;  // "DisplacementType"

    // From a JSON object whose values are all texts: a Boolean key is false when absent or "0"
    // and true for any other text; a number key holds a number only when its whole text is a
    // decimal number in the C locale without leading blanks; a type key must name one of its
    // cases. Fails for anything but an object, a value that is not text, or an unknown type.
    static Result<LocationJob> decode(const nlohmann::json& object);

    bool operator==(const LocationJob&) const = default;
};

}  // namespace corvane
