#include "Corvane_Agent/inventory/LocaleAndZone.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/datetime/DateFormatter.h"

namespace corvane::inventory {

std::string preferredLanguage(const EnvironmentLookup& lookup) {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = lookup(name);
        if (value == nullptr || *value == '\0') {
            continue;
        }
        std::string_view text(value);
        text = text.substr(0, text.find(':'));
        text = text.substr(0, text.find_first_of(".@"));
        if (text.empty() || text == "C" || text == "POSIX") {
            return "";
        }
        std::string tag(text);
        for (auto& c : tag) {
            if (c == '_') {
                c = '-';
            }
        }
        return tag;
    }
    return "";
}

std::string timeZoneIdentifier(const EnvironmentLookup& lookup, const std::string& localtimePath) {
    if (const char* tz = lookup("TZ"); tz != nullptr && *tz != '\0') {
        return std::string(tz[0] == ':' ? tz + 1 : tz);
    }
    std::error_code error;
    const auto target = std::filesystem::read_symlink(localtimePath, error).generic_string();
    constexpr std::string_view kFolder = "zoneinfo/";
    const auto at = target.find(kFolder);
    return error || at == std::string::npos ? "" : target.substr(at + kFolder.size());
}

std::string timeZoneOffset(const std::string& zoneIdentifier,
                           std::chrono::system_clock::time_point instant) {
    const DateFormatter formatter("ZZZZZ", "en_US_POSIX", zoneIdentifier);
    return formatter.format(instant);
}

}  // namespace corvane::inventory
