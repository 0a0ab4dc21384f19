#include "platform/directory/AccountFacts.h"

#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>

#include "platform/base/WhitespaceFields.h"
#include "platform/directory/DirectoryLimits.h"

namespace corvane::directory {

namespace {

constexpr std::array<std::string_view, 3> kAdministratorGroups = {"sudo", "wheel", "admin"};

std::optional<long long> decimal(std::string_view text) {
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::string administratorsGroup(std::string_view configured,
                                const std::filesystem::path& groupFile) {
    if (!configured.empty()) {
        return std::string(configured);
    }
    std::set<std::string, std::less<>> named;
    std::ifstream stream(groupFile);
    std::string line;
    while (std::getline(stream, line)) {
        named.insert(line.substr(0, line.find(':')));
    }
    for (const auto candidate : kAdministratorGroups) {
        if (named.contains(candidate)) {
            return std::string(candidate);
        }
    }
    return std::string(kAdministratorGroups.front());
}

UidRange ordinaryUidRange(const std::filesystem::path& loginDefs) {
    const UidRange fallback{kDefaultUidMin, kDefaultUidMax};
    UidRange range = fallback;
    std::ifstream stream(loginDefs);
    std::string line;
    while (std::getline(stream, line)) {
        const auto fields = whitespaceFields(line);
        if (fields.size() < 2) {
            continue;
        }
        const auto value = decimal(fields[1]);
        if (fields[0] == "UID_MIN" && value) {
            range.first = *value;
        } else if (fields[0] == "UID_MAX" && value) {
            range.last = *value;
        }
    }
    return range.first <= range.last ? range : fallback;
}

}  // namespace corvane::directory
