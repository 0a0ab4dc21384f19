#include "platform/defaults/PlistBounds.h"

#include <charconv>

#include "platform/defaults/DefaultsLimits.h"

namespace corvane::detail {

std::string plistTooDeepText() {
    return "it nests deeper than " + std::to_string(defaults::kMaxPlistDepth) + " levels";
}

std::string plistTooManyValuesText() {
    return "it holds more than " + std::to_string(defaults::kMaxPlistValues) + " values";
}

std::string plistContentTooLargeText() {
    return "its texts and data exceed " + std::to_string(defaults::kMaxPlistContentBytes) +
           " bytes";
}

std::string plistDateOutOfRangeText(std::string_view date) {
    return "the date " + std::string(date) + " is out of range (years 1 to 9999)";
}

std::string plistDateOutOfRangeText(double secondsFromReference) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, secondsFromReference);
    return plistDateOutOfRangeText(std::string(digits, written.ptr) +
                                   " seconds from 2001-01-01T00:00:00Z");
}

std::string plistReadTooLargeText(std::size_t budget) {
    return "reading it takes more than " + std::to_string(budget) + " bytes";
}

std::optional<PlistRefusal> PlistTally::value() {
    if (values_ == defaults::kMaxPlistValues) {
        return PlistRefusal{plistTooManyValuesText()};
    }
    ++values_;
    return std::nullopt;
}

std::optional<PlistRefusal> PlistTally::level(std::size_t level) const {
    if (level > defaults::kMaxPlistDepth) {
        return PlistRefusal{plistTooDeepText()};
    }
    return std::nullopt;
}

std::optional<PlistRefusal> PlistTally::content(std::size_t bytes) {
    if (bytes > defaults::kMaxPlistContentBytes - content_) {
        return PlistRefusal{plistContentTooLargeText()};
    }
    content_ += bytes;
    return std::nullopt;
}

}  // namespace corvane::detail
