#include "platform/directory/AccountFacts.h"

#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <set>
#include <vector>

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

// The ":"-separated fields of the file's line whose first field is `name`; none without one.
// Throws nothing: a file that cannot be read gives `unreadable`.
std::optional<std::vector<std::string>> recordFields(const std::filesystem::path& file,
                                                     std::string_view name, bool& unreadable) {
    std::ifstream stream(file);
    if (!stream) {
        unreadable = true;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(stream, line)) {
        std::vector<std::string> fields;
        std::size_t start = 0;
        for (std::size_t colon; (colon = line.find(':', start)) != std::string::npos;
             start = colon + 1) {
            fields.push_back(line.substr(start, colon - start));
        }
        fields.push_back(line.substr(start));
        if (!fields.empty() && fields.front() == name) {
            return fields;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<AdminStanding> adminStanding(std::string_view name, std::string_view group,
                                           const std::filesystem::path& passwdFile,
                                           const std::filesystem::path& groupFile,
                                           UidRange ordinary) {
    bool unreadable = false;
    const auto account = recordFields(passwdFile, name, unreadable);
    const auto admins = recordFields(groupFile, group, unreadable);
    if (unreadable) {
        return std::nullopt;
    }
    if (name.empty() || !account || account->size() < 4) {
        return AdminStanding::missing;
    }
    const auto uid = decimal((*account)[2]);
    if (!uid || !ordinary.holds(*uid)) {
        return AdminStanding::systemAccount;
    }
    if (!admins || admins->size() < 4) {
        return AdminStanding::standard;
    }
    if ((*account)[3] == (*admins)[2]) {
        return AdminStanding::primaryGroup;
    }
    std::string_view members = (*admins)[3];
    while (!members.empty()) {
        const auto comma = members.find(',');
        if (members.substr(0, comma) == name) {
            return AdminStanding::member;
        }
        members = comma == std::string_view::npos ? std::string_view() : members.substr(comma + 1);
    }
    return AdminStanding::standard;
}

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
