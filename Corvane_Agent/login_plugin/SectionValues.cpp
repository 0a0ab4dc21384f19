#include "Corvane_Agent/login_plugin/SectionValues.h"

#include <charconv>

#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/SecretRedaction.h"

namespace corvane::login {

bool booleanValue(const PlistDictionary& section, const std::string& key) {
    const auto value = textValue(section, key);
    return value && *value == "true";
}

std::optional<std::int64_t> readIntegerText(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

std::int64_t integerText(std::string_view text) {
    return readIntegerText(text).value_or(0);
}

std::int64_t integerValue(const PlistDictionary& section, const std::string& key) {
    const auto value = textValue(section, key);
    return value ? integerText(*value) : 0;
}

std::optional<std::string> textValue(const PlistDictionary& section, const std::string& key) {
    const auto found = section.find(key);
    if (found == section.end()) {
        return std::nullopt;
    }
    if (const auto* text = found->second.getIf<PlistValue::Text>()) {
        return *text;
    }
    return std::nullopt;
}

std::vector<std::string> allowedUsersList(std::string_view text) {
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t comma = text.find(',', start);
        std::string_view part = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        const auto first = part.find_first_not_of(" \t");
        if (first != std::string_view::npos) {
            part = part.substr(first, part.find_last_not_of(" \t") - first + 1);
            names.emplace_back(part);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
    return names;
}

namespace {

// Texts of the section often hold JSON or XML of their own (the conditional-access rules, the
// image details): their secrets are hidden before the text is escaped into the printed form.
void redactTexts(nlohmann::json& value) {
    if (value.is_string()) {
        value = redactSecrets(value.get<std::string>());
        return;
    }
    if (!value.is_structured()) {
        return;
    }
    for (auto& element : value) {
        redactTexts(element);
    }
}

}  // namespace

std::string printedForm(const PlistValue& value) {
    auto json = ManagedConfigUtil::toJSON(value);
    if (!json) {
        return "";
    }
    redactTexts(json.value());
    return redactSecrets(
        json.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace corvane::login
