#include <array>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

namespace {

constexpr std::string_view kServiceAccountData = "dsAttrTypeNative:_VornAuth_ServiceAccountData";
constexpr std::string_view kAllowedUsersNotEnforced =
    "The allowed users were stored for the login plug-in, but this machine has no login plug-in: "
    "the list is not enforced on this machine.";
constexpr std::array<std::string_view, 5> kUserActionTexts = {"None", "EnableUser", "DeleteUser",
                                                              "DisableUser", "AllowedUsers"};

// Logs the state and says whether the service account holds a secure token.
bool holdsSecureToken(const std::optional<ServiceAccountState>& state) {
    LOG_INFO("ServiceAccountService state: " + (state ? printedState(*state) : "none"));
    if (state && state->status == ServiceAccountStatus::successwithsecuretoken) {
        LOG_INFO("ServiceAccountService SecureToken is enabled");
        return true;
    }
    LOG_INFO("ServiceAccountService SecureToken is not enabled");
    return false;
}

// Every value a text and at least one, else none.
std::optional<std::string> firstTextOf(const directory::Record& record,
                                       std::string_view attribute) {
    auto values = record.valuesForAttribute(attribute);
    auto texts = values ? directory::allTexts(values.value()) : std::nullopt;
    if (!texts || texts->empty()) {
        return std::nullopt;
    }
    return texts->front();
}

}  // namespace

std::optional<UserAction> userActionFromText(std::string_view text) {
    for (std::size_t index = 0; index < kUserActionTexts.size(); ++index) {
        if (kUserActionTexts[index] == text) {
            return static_cast<UserAction>(index);
        }
    }
    return std::nullopt;
}

void UserManager::hideAllIDPUserExceptAdmin() const {
    auto records = getAllNonSystemUsers();
    if (!records) {
        LOG_ERROR("[IDP] ODError while finding local users. error = " +
                  directory::errorText(records.error()));
        return;
    }
    for (const auto& record : records.value()) {
        const auto recordName = firstTextOf(*record, directory::kRecordName);
        const auto fullName = firstTextOf(*record, directory::kFullName);
        if (!recordName || !fullName || !isAnIDPUser(*recordName)) {
            LOG_INFO("[IDP] Unable to fetch record names or user names.");
            continue;
        }
        LOG_INFO("[IDP] Fetch isAnIDPUser = " + *recordName + " userName: " + *fullName);
        getUserTypeByGroup(*recordName, [self = *this, recordName = *recordName](
                                            directory::DirectoryResult<bool> result) {
            self.updteODRecordAndUserVisibility(result, recordName, true, UserAction::None);
        });
    }
}

void UserManager::hideIDPUserRecords() const {
    LOG_INFO("Hiding IDP User Records");
    hideAllIDPUserExceptAdmin();
    hideExistingIDPUsersAfterStateRead();
}

void UserManager::hideExistingIDPUsers() const {
    LOG_INFO("Hiding IDP Users");
    hideExistingIDPUsersAfterStateRead();
}

void UserManager::hideExistingIDPUsersAfterStateRead() const {
    serviceAccountOf(environment_)
        ->loadState([self = *this](std::optional<ServiceAccountState> state) {
            if (holdsSecureToken(state)) {
                self.updateODRecord("", "0", UserAction::None);
                return;
            }
            if (const auto profile = self.environment_.identityProvider.profile) {
                profile->saveClearIDPRecord();
            } else {
                LOG_WARN("[IDP] No login plug-in profile to mark for clearing.");
            }
        });
}

void UserManager::checkServiceAccountState() const {
    LOG_INFO("Updating Service Account OD Record");
    serviceAccountOf(environment_)
        ->loadState([self = *this](std::optional<ServiceAccountState> state) {
            if (!holdsSecureToken(state)) {
                return;
            }
            const auto passwords = self.environment_.identityProvider.passwords;
            if (!passwords || passwords->cachedPassword()) {
                self.updateServiceACDRecord(kServiceAccountUserName);
                return;
            }
            passwords->getServiceAccountPassword([self](std::optional<std::string>) {
                self.updateServiceACDRecord(kServiceAccountUserName);
            });
        });
}

void UserManager::updateServiceACDRecord(const std::string& name) const {
    LOG_INFO("[IDP] Checking if user is local for name " + name);
    auto node = localNode();
    auto found = node ? node->query(directory::Query{directory::RecordType::users,
                                                     std::string(directory::kRecordName),
                                                     name,
                                                     {std::string(directory::kAllAttributes)},
                                                     std::nullopt})
                      : directory::DirectoryResult<Records>(Records{});
    const auto recordName = found && !found.value().empty()
                                ? firstTextOf(*found.value().front(), directory::kRecordName)
                                : std::nullopt;
    if (!recordName) {
        LOG_INFO("[IDP] No local user found for name " + name);
        return;
    }
    const auto passwords = environment_.identityProvider.passwords;
    const auto password = passwords ? passwords->cachedPassword() : std::nullopt;
    const auto enciphered =
        password ? EncryptionManager::shared().encryptToBase64(*password) : std::nullopt;
    if (!enciphered) {
        LOG_INFO("Conversion failed.");
        return;
    }
    auto written = node->setCredentials(kServiceAccountUserName, *password);
    if (written) {
        written = found.value().front()->setValues(kServiceAccountData, {*enciphered});
    }
    if (!written) {
        LOG_ERROR("[IDP] ODError while finding local users. error = " +
                  directory::errorText(written.error()));
        return;
    }
    LOG_INFO("[IDP] Updated _VornAuth_ServiceAccountData for user " + *recordName);
}

std::optional<std::string> UserManager::updateAllowedUsers(const std::string& value) const {
    std::vector<std::string> allowed;
    for (const auto& piece : StringUtil::splitAt(value, ",")) {
        auto name = StringUtil::trimmedOfBlanksAndTabs(piece);
        if (!name.empty()) {
            allowed.push_back(std::move(name));
        }
    }
    if (const auto profile = environment_.identityProvider.profile) {
        if (auto failed = profile->updateUsersLists(allowed)) {
            return failed;
        }
        // Only the login plug-in reads the list, and Linux login screens have none: stored is
        // not enforced.
        return std::string(kAllowedUsersNotEnforced);
    }
    LOG_WARN("[IDP] No login plug-in profile to update the allowed users in.");
    return std::string("No login plug-in profile to update the allowed users in.");
}

}  // namespace corvane
