#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/defaults/PlistValue.h"

// What the property-list readers and the writer share: the refusal a reader answers with, and the
// count of what a tree holds against the bounds in DefaultsLimits.h, kept by the code that builds
// or writes the tree as it goes, so that the first step past a bound is the last one taken.
namespace corvane::detail {

struct PlistRefusal {
    std::string why;
    // The bytes are no property list at all, rather than one refused for what it holds.
    bool malformed = false;
};

using PlistReading = std::variant<PlistValue, PlistRefusal>;

inline constexpr std::string_view kNulInsideText = "a key or text holds a NUL character";
std::string plistTooDeepText();
std::string plistTooManyValuesText();
std::string plistContentTooLargeText();
// `date` as the form gives it, or its seconds from 2001 where it has no other name.
std::string plistDateOutOfRangeText(std::string_view date);
std::string plistDateOutOfRangeText(double secondsFromReference);
// A read that alone would take more than the `budget` bytes that all reads share.
std::string plistReadTooLargeText(std::size_t budget);

inline PlistRefusal malformedPlist(std::string why = "not a property list") {
    return PlistRefusal{std::move(why), true};
}

// Levels, values and bytes of texts, keys and data of one tree. Each call counts one step and
// answers the refusal when that step passes a bound.
class PlistTally {
  public:
    // A value (each key counts one too).
    std::optional<PlistRefusal> value();
    // An array or dictionary opened at `level` (the top value is level 1).
    std::optional<PlistRefusal> level(std::size_t level) const;
    // Bytes of a text, key or data as built.
    std::optional<PlistRefusal> content(std::size_t bytes);

  private:
    std::size_t values_ = 0;
    std::size_t content_ = 0;
};

}  // namespace corvane::detail
