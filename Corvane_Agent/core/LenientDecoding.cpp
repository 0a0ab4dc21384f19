#include "Corvane_Agent/core/LenientDecoding.h"

#include <charconv>
#include <cmath>
#include <limits>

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
