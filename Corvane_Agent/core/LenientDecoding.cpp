#include "Corvane_Agent/core/LenientDecoding.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "Corvane_Agent/core/DateParsing.h"

namespace corvane {
namespace {

const nlohmann::json& emptyObject() {
    static const nlohmann::json kEmpty = nlohmann::json::object();
    return kEmpty;
}

// An optional sign and one or more ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parseStrictInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return std::nullopt;
        }
    }
    if (digits.empty() || (digits.size() == 1 && digits.front() == '-')) {
        return std::nullopt;
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::int64_t> truncatedToInteger(double number) {
    // 2^63 is exactly representable; everything at or beyond it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(number) || number >= kLimit || number < -kLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(std::trunc(number));
}

// Seconds between 1970-01-01 and 2001-01-01, both at 00:00:00 UTC.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// Numbers above this count milliseconds.
constexpr double kMillisecondsThreshold = 1e12;

std::optional<std::chrono::system_clock::time_point> instantFromUnixSeconds(double seconds) {
    // A time point counts nanoseconds in 64 bits: about 292 years either side of 1970.
    constexpr double kLimitSeconds = 9.2e9;
    if (!std::isfinite(seconds) || std::fabs(seconds) > kLimitSeconds) {
        return std::nullopt;
    }
    // Whole seconds exactly; only the fraction goes through floating point.
    const double whole = std::trunc(seconds);
    return std::chrono::system_clock::time_point(
        std::chrono::seconds(static_cast<std::int64_t>(whole)) +
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(seconds - whole)));
}

}  // namespace

KeyedDecodingContainer::KeyedDecodingContainer(const nlohmann::json& object)
    : object_(object.is_object() ? object : emptyObject()) {}

const nlohmann::json* KeyedDecodingContainer::value(std::string_view key) const {
    const auto found = object_.find(key);
    if (found == object_.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

bool KeyedDecodingContainer::decodeLenientBool(std::string_view key, bool defaultValue) const {
    const nlohmann::json* member = value(key);
    if (member == nullptr) {
        return defaultValue;
    }
    if (member->is_string()) {
        const auto& text = member->get_ref<const std::string&>();
        return text == "1" || text == "true" || text == "True";
    }
    if (member->is_boolean()) {
        return member->get<bool>();
    }
    return defaultValue;
}

std::string KeyedDecodingContainer::decodeLenientString(std::string_view key,
                                                        std::string defaultValue) const {
    const nlohmann::json* member = value(key);
    if (member == nullptr) {
        return defaultValue;
    }
    if (member->is_string()) {
        return member->get<std::string>();
    }
    if (member->is_number_integer() && !member->is_number_unsigned()) {
        return std::to_string(member->get<std::int64_t>());
    }
    if (member->is_number_unsigned()) {
        return std::to_string(member->get<std::uint64_t>());
    }
    if (member->is_number_float()) {
        return shortestDecimalText(member->get<double>());
    }
    if (member->is_boolean()) {
        return member->get<bool>() ? "true" : "false";
    }
    return defaultValue;
}

std::int64_t KeyedDecodingContainer::decodeLenientInt(std::string_view key,
                                                      std::int64_t defaultValue,
                                                      bool allowNegative) const {
    const nlohmann::json* member = value(key);
    if (member == nullptr) {
        return defaultValue;
    }
    std::optional<std::int64_t> number;
    if (member->is_number_unsigned()) {
        const auto unsignedNumber = member->get<std::uint64_t>();
        if (unsignedNumber <=
            static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            number = static_cast<std::int64_t>(unsignedNumber);
        }
    } else if (member->is_number_integer()) {
        number = member->get<std::int64_t>();
    } else if (member->is_string()) {
        number = parseStrictInteger(member->get_ref<const std::string&>());
    }
    if (!number && member->is_number()) {
        number = truncatedToInteger(member->get<double>());
    }
    if (number) {
        return (!allowNegative && *number < 0) ? 0 : *number;
    }
    if (member->is_boolean()) {
        return member->get<bool>() ? 1 : 0;
    }
    return defaultValue;
}

std::optional<std::chrono::system_clock::time_point> KeyedDecodingContainer::decodeLenientDate(
    std::string_view key, DecoderDateForm ownForm) const {
    const nlohmann::json* member = value(key);
    if (member == nullptr) {
        return std::nullopt;
    }
    if (member->is_string()) {
        // The policy's own ISO 8601 form is the parser's first form, so one call covers both
        // readings of a text.
        return DateParsing::parseLenientDate(member->get_ref<const std::string&>());
    }
    if (!member->is_number()) {
        return std::nullopt;
    }
    const double number = member->get<double>();
    if (ownForm == DecoderDateForm::secondsSince2001) {
        return instantFromUnixSeconds(kSecondsFrom1970To2001 + number);
    }
    return instantFromUnixSeconds(number > kMillisecondsThreshold ? number / 1000.0 : number);
}

std::string shortestDecimalText(double number) {
    if (std::isnan(number)) {
        return "nan";
    }
    if (std::isinf(number)) {
        return number < 0 ? "-inf" : "inf";
    }
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace corvane
