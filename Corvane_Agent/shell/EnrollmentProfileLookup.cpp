#include "Corvane_Agent/shell/EnrollmentProfileLookup.h"

#include <string_view>

#include "Corvane_Agent/core/SettingsWriter.h"
#include "Corvane_Agent/shell/ShellLimits.h"
#include "platform/defaults/PlistFile.h"
#include "platform/paths/Paths.h"

namespace corvane {
namespace {

// The entries of `value` when it is a list whose every entry is a dictionary; a list holding
// anything else counts as not a list of dictionaries at all.
const PlistArray* arrayOfDictionaries(const PlistValue* value) {
    const auto* array = value ? value->getIf<PlistArray>() : nullptr;
    if (array == nullptr) {
        return nullptr;
    }
    for (const auto& entry : *array) {
        if (!entry.is<PlistDictionary>()) {
            return nullptr;
        }
    }
    return array;
}

const PlistValue* findValue(const PlistDictionary& dictionary, std::string_view key) {
    const auto found = dictionary.find(std::string(key));
    return found == dictionary.end() ? nullptr : &found->second;
}

}  // namespace

EnrollmentProfileLookup& EnrollmentProfileLookup::shared() {
    static EnrollmentProfileLookup* const instance = new EnrollmentProfileLookup();
    return *instance;
}

EnrollmentProfileLookup::EnrollmentProfileLookup(std::filesystem::path recordFile)
    : recordFile_(std::move(recordFile)) {}

std::filesystem::path EnrollmentProfileLookup::recordFile() const {
    return recordFile_.empty() ? paths::resolve(shell::kProfileRecordPath) : recordFile_;
}

std::optional<EnrollmentProfileDetails> EnrollmentProfileLookup::getEnrollmentProfileDetails()
    const {
    const auto record = readPlistFile(recordFile());
    if (!record || !record->is<PlistDictionary>()) {
        return std::nullopt;
    }
    const PlistArray* profiles =
        arrayOfDictionaries(findValue(*record->getIf<PlistDictionary>(), "_computerlevel"));
    if (profiles == nullptr || profiles->empty()) {
        return std::nullopt;
    }

    std::string serverURL;
    for (const auto& entry : *profiles) {
        const auto& profile = *entry.getIf<PlistDictionary>();
        const auto* identifier = findValue(profile, "ProfileIdentifier");
        const auto* identifierText = identifier ? identifier->getIf<PlistValue::Text>() : nullptr;
        if (identifierText == nullptr || *identifierText != shell::kEnrollmentProfileIdentifier) {
            continue;
        }
        const PlistArray* items = arrayOfDictionaries(findValue(profile, "ProfileItems"));
        if (items == nullptr) {
            continue;
        }
        for (const auto& item : *items) {
            const auto* content = findValue(*item.getIf<PlistDictionary>(), "PayloadContent");
            const auto* contentDictionary = content ? content->getIf<PlistDictionary>() : nullptr;
            if (contentDictionary == nullptr) {
                continue;
            }
            const auto* url = findValue(*contentDictionary, "ServerURL");
            if (const auto* text = url ? url->getIf<PlistValue::Text>() : nullptr) {
                serverURL = *text;
            }
        }
    }

    // Pieces past the second (a repeated separator) are ignored.
    const auto first = serverURL.find(shell::kAccountSeparator);
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::string server = serverURL.substr(0, first);
    std::string account = serverURL.substr(first + shell::kAccountSeparator.size());
    if (const auto second = account.find(shell::kAccountSeparator); second != std::string::npos) {
        account.resize(second);
    }
    return EnrollmentProfileDetails{server, account};
}

void EnrollmentProfileLookup::saveDataInPlist(const std::string& key, const std::string& value) {
    corvane::saveDataInPlist(key, value);
}

}  // namespace corvane
