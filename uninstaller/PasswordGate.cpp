#include "uninstaller/PasswordGate.h"

#include <string_view>
#include <system_error>

#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"
#include "uninstaller/UninstallerLimits.h"

namespace corvane::uninstaller {
namespace {

// A value as a preferences text read gives it: Booleans as "1" and "0", numbers in decimal.
std::optional<std::string> asText(const PlistValue& value) {
    if (const auto* text = value.getIf<PlistValue::Text>()) {
        return *text;
    }
    if (const auto* flag = value.getIf<bool>()) {
        return *flag ? "1" : "0";
    }
    if (const auto* number = value.getIf<std::int64_t>()) {
        return std::to_string(*number);
    }
    return std::nullopt;
}

std::optional<std::string> textOf(const PlistDictionary& entries, const char* key) {
    const auto entry = entries.find(key);
    return entry == entries.end() ? std::nullopt : asText(entry->second);
}

}  // namespace

std::filesystem::path suiteFile() {
    std::string_view domain = kSuiteName;
    constexpr std::string_view extension = ".plist";
    if (domain.ends_with(extension)) {
        domain.remove_suffix(extension.size());
    }
    return paths::resolve("~/Library/Preferences/" + std::string(domain) + ".plist");
}

PasswordGate readPasswordGate(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        return {};
    }
    const auto content = readPlistFile(file);
    if (!content || !content->is<PlistDictionary>()) {
        return {.suiteReadable = false, .passwordHash = std::nullopt};
    }
    const auto& entries = *content->getIf<PlistDictionary>();
    if (textOf(entries, kEnableKey) != "1") {
        return {};
    }
    const auto hash = entries.find(kPasswordKey);
    if (hash == entries.end() || hash->second.getIf<PlistValue::Text>() == nullptr) {
        return {};
    }
    return {.suiteReadable = true, .passwordHash = *hash->second.getIf<PlistValue::Text>()};
}

}  // namespace corvane::uninstaller
