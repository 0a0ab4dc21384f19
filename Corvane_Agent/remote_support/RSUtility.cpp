#include "Corvane_Agent/remote_support/RSUtility.h"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/KeyCodes.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane::remote_support::RSUtility {

std::optional<nlohmann::json> convertToDictionary(std::string_view text) {
    try {
        nlohmann::json value = json_reader::parseOrThrow(text);
        if (!value.is_object()) {
            return std::nullopt;
        }
        return value;
    } catch (const std::exception& error) {
        LOG_INFO(errorWithoutInput(error));
        return std::nullopt;
    }
}

std::string errorWithoutInput(const std::exception& error) {
    const std::string text = error.what();
    return text.substr(0, text.find("; last read:"));
}

std::int64_t numberFromLastCharacters(std::string_view text, int count) {
    if (count < 1) {
        return -1;
    }
    // The last `count` characters, counting UTF-8 sequences rather than bytes.
    std::size_t start = text.size();
    for (int taken = 0; taken < count && start > 0;) {
        --start;
        if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            ++taken;
        }
    }
    std::string_view digits = text.substr(start);
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return -1;
        }
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) {
        return -1;
    }
    return number;
}

KeyCodeAndShift keyCode(std::int64_t character, bool isV2) {
    const bool upperCase = character >= 'A' && character <= 'Z';
    bool shift = false;
    if (!isV2) {
        const bool shiftedSign = (character >= 33 && character <= 38) || character == '(' ||
                                 character == ')' || character == ':' || character == '<' ||
                                 (character >= 62 && character <= 64) || character == '^' ||
                                 character == '_' || (character >= 123 && character <= 126);
        shift = shiftedSign || upperCase;
    }
    const std::int64_t looked = upperCase ? character - 'A' + 'a' : character;
    const auto& table = keyCodeMap();
    if (looked < INT32_MIN || looked > INT32_MAX) {
        return {-1, shift};
    }
    const auto found = table.find(static_cast<int>(looked));
    if (found == table.end()) {
        return {-1, shift};
    }
    return {found->second, shift};
}

}  // namespace corvane::remote_support::RSUtility
