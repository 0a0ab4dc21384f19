#include "platform/directory/DirectoryTypes.h"

namespace corvane::directory {

std::string userInfoText(const std::map<std::string, std::string>& userInfo) {
    std::string text = "{";
    for (const auto& [key, value] : userInfo) {
        text += key + " = " + value + "; ";
    }
    return text + "}";
}

std::string errorText(const DirectoryError& error) {
    return "Error Domain=" + error.domain + " Code=" + std::to_string(error.code) + " \"" +
           error.description + "\" UserInfo=" + userInfoText(error.userInfo);
}

std::optional<std::vector<std::string>> allTexts(const AttributeValues& values) {
    std::vector<std::string> texts;
    texts.reserve(values.size());
    for (const auto& value : values) {
        const auto* text = std::get_if<std::string>(&value);
        if (text == nullptr) {
            return std::nullopt;
        }
        texts.push_back(*text);
    }
    return texts;
}

bool isUsableRecordName(std::string_view name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) {
        return false;
    }
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace corvane::directory
