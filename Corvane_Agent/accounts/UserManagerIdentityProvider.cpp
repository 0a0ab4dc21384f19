#include <algorithm>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/Logger.h"
#include "platform/dispatch/DispatchQueue.h"

namespace corvane {

namespace {

constexpr std::string_view kDidCreateUser = "dsAttrTypeNative:_VornAuth_didCreateUser";
constexpr std::string_view kIdpFullName = "dsAttrTypeNative:_VornAuth_IDPFullName";
constexpr const char* kDisabledRestartText =
    "Your account has been disabled. The system will restart in ";
constexpr const char* kMissingRestartText =
    "This account does not exist. The system will restart in ";
constexpr std::string_view kNoServiceAccountPassword = "Unable to get service account password.";
constexpr std::string_view kNoMatchingUserRecord = "No matching user record found.";
constexpr std::string_view kNoLocalUserRecords = "No local user records found.";
constexpr std::string_view kNoConsoleUserForMarks =
    "No user is logged in, so no account's mark was written.";

// Hands the outcome on, where someone waits for it.
void answer(const UserManager::MessageCompletion& completion, std::optional<std::string> failure) {
    if (completion) {
        completion(std::move(failure));
    }
}

std::string queryableErrorText(DSQueryableErrors error) {
    return error == DSQueryableErrors::notLocalUser ? "No local user found."
                                                    : "More than one local user found.";
}

// Every value a text, else none (also for an attribute that cannot be read).
std::optional<std::vector<std::string>> textValues(const directory::Record& record,
                                                   std::string_view attribute) {
    auto values = record.valuesForAttribute(attribute);
    if (!values) {
        return std::nullopt;
    }
    return directory::allTexts(values.value());
}

std::optional<std::string> recordNameOf(const directory::Record& record) {
    auto names = textValues(record, directory::kRecordName);
    if (!names || names->empty()) {
        return std::nullopt;
    }
    return names->front();
}

bool hasIdentityName(const directory::Record& record, const std::string& name) {
    const auto names = textValues(record, kIdpFullName);
    return names && std::find(names->begin(), names->end(), name) != names->end();
}

bool hasAnyIdentityName(const directory::Record& record) {
    const auto names = textValues(record, kIdpFullName);
    return names && !names->empty();
}

}  // namespace

UserManager::IDPUserCheck UserManager::isIDPUser(const std::string& name) const {
    LOG_INFO("Building OD query for name " + name);
    const auto fail = [](IDPUserCheck error, const std::string& description) {
        LOG_INFO("ODError while trying to check for local user: " + description);
        return error;
    };
    auto node = environment_.directory->openLocalNode(directory::Session::standard);
    if (!node) {
        return fail(node.error(), node.error().description);
    }
    auto found = node.value()->query(directory::Query{directory::RecordType::users,
                                                      std::string(directory::kRecordName),
                                                      name,
                                                      {std::string(kDidCreateUser)},
                                                      std::nullopt});
    if (!found) {
        return fail(found.error(), found.error().description);
    }
    const auto& records = found.value();
    if (records.size() > 1) {
        LOG_INFO("More than one local user found for name.");
        return fail(DSQueryableErrors::multipleUsersFound,
                    queryableErrorText(DSQueryableErrors::multipleUsersFound));
    }
    if (records.empty()) {
        LOG_INFO("No local user found. Passing on demobilizing allow login.");
        return fail(DSQueryableErrors::notLocalUser,
                    queryableErrorText(DSQueryableErrors::notLocalUser));
    }
    LOG_INFO("Found local user: " + records.front()->description());
    auto values = records.front()->valuesForAttribute(kDidCreateUser);
    if (!values) {
        // No readable mark: not an identity-provider account.
        return false;
    }
    const auto marks = directory::allTexts(values.value());
    if (!marks) {
        return false;
    }
    LOG_INFO(std::string(kDidCreateUser) + " idp User: " + namesText(*marks));
    return !marks->empty() && marks->front() == "1";
}

bool UserManager::isAnIDPUser(const std::string& name) const {
    LOG_INFO("Building OD query for name " + name);
    const auto check = isIDPUser(name);
    if (const auto* flag = std::get_if<bool>(&check)) {
        return *flag;
    }
    LOG_ERROR("Failed to cast query results to [ODRecord]");
    return false;
}

void UserManager::needToDoCACheckForThis(const std::string& recordName,
                                         std::function<void(bool)> completion) const {
    LOG_INFO("[USER] Checking if CA check is needed for recordName: " + recordName);
    getUserTypeByGroup(recordName, [self = *this, recordName, completion = std::move(completion)](
                                       directory::DirectoryResult<bool> result) {
        if (!result) {
            LOG_INFO("[USER] Error getting user type for recordName " + recordName + ": " +
                     result.error().description);
            completion(true);
            return;
        }
        completion(result.value() || self.isAnIDPUser(recordName));
    });
}

void UserManager::updateODRecord(const std::string& name, const std::string& value,
                                 UserAction userHandle, MessageCompletion completion) const {
    const auto passwords = environment_.identityProvider.passwords;
    if (passwords && passwords->cachedPassword()) {
        updateODRecordForUser(name, value, userHandle, std::move(completion));
        return;
    }
    if (!passwords) {
        LOG_ERROR("[IDP] " + std::string(kNoServiceAccountPassword));
        answer(completion, std::string(kNoServiceAccountPassword));
        return;
    }
    passwords->getServiceAccountPassword(
        [self = *this, passwords, name, value, userHandle,
         completion = std::move(completion)](std::optional<std::string> password) mutable {
            if (!password) {
                LOG_ERROR("[IDP] " + std::string(kNoServiceAccountPassword));
                answer(completion, std::string(kNoServiceAccountPassword));
                return;
            }
            passwords->setCachedPassword(std::move(password));
            self.updateODRecordForUser(name, value, userHandle, std::move(completion));
        });
}

void UserManager::updateODRecordForUser(const std::string& name, const std::string& value,
                                        UserAction userHandle, MessageCompletion completion) const {
    if (name.empty()) {
        LOG_WARN("[IDP] No name provided for updating ODRecord.");
        updateODRecordForAllUsers(value, userHandle, std::move(completion));
        return;
    }
    LOG_INFO("[IDP] Updating ODRecord for user " + name + " with value " + value);
    DispatchQueue::global().async(
        [self = *this, name, value, userHandle, completion = std::move(completion)] {
            answer(completion, self.writeMarks(value, userHandle, name));
        });
}

void UserManager::updateODRecordForAllUsers(const std::string& value, UserAction userHandle,
                                            MessageCompletion completion) const {
    LOG_INFO("[IDP] Updating ODRecord for all users with value " + value);
    DispatchQueue::global().async(
        [self = *this, value, userHandle, completion = std::move(completion)] {
            answer(completion, self.writeMarks(value, userHandle, std::nullopt));
        });
}

std::optional<std::string> UserManager::writeMarks(
    const std::string& value, UserAction userHandle,
    const std::optional<std::string>& identityName) const {
    auto node = localNode();
    auto records =
        node
            ? allUserRecords(*node)
            : directory::DirectoryResult<Records>(directory::DirectoryError{
                  std::string(directory::kErrorDomain), 0, "The local node cannot be opened.", {}});
    if (!records) {
        LOG_ERROR("[IDP] ODError while finding local users. error = " +
                  directory::errorText(records.error()));
        return directory::errorText(records.error());
    }
    const std::string consoleUser = environment_.consoleUser ? environment_.consoleUser() : "";
    if (records.value().empty()) {
        return std::string(kNoLocalUserRecords);
    }
    if (consoleUser.empty()) {
        LOG_WARN("[IDP] No local user records found.");
        // The mark is only written while someone is logged in, whose session it may end.
        return std::string(kNoConsoleUserForMarks);
    }
    const auto password = environment_.identityProvider.passwords
                              ? environment_.identityProvider.passwords->cachedPassword()
                              : std::nullopt;
    for (const auto& record : records.value()) {
        const auto recordName = recordNameOf(*record);
        const bool matches = recordName && (identityName ? hasIdentityName(*record, *identityName)
                                                         : hasAnyIdentityName(*record));
        if (!matches) {
            if (identityName) {
                LOG_INFO("[IDP] Unable to fetch record names or user names.");
            }
            continue;
        }
        LOG_INFO("[IDP] Updating user " + *recordName + " with didCreateUser attribute.");
        auto written = node->setCredentials(kServiceAccountUserName, password.value_or(""));
        if (written) {
            // "" is no mark: what an account that never had one is put back to.
            written =
                record->setValues(kDidCreateUser, value.empty() ? std::vector<std::string>{}
                                                                : std::vector<std::string>{value});
        }
        if (!written) {
            LOG_ERROR("[IDP] ODError while finding local users. error = " +
                      directory::errorText(written.error()));
            return directory::errorText(written.error());
        }
        // Only a mark that was written changes the console user's session.
        if (*recordName == consoleUser) {
            handleConsoleUserAccountChange(value, userHandle);
        }
        LOG_INFO("[IDP] Updated didCreateUser for user " + *recordName);
        if (identityName) {
            return std::nullopt;
        }
    }
    // A named write that found no account changed nothing.
    return identityName ? std::optional<std::string>(std::string(kNoMatchingUserRecord))
                        : std::nullopt;
}

void UserManager::handleConsoleUserAccountChange(const std::string& value,
                                                 UserAction userHandle) const {
    const auto countdown = environment_.identityProvider.countdown;
    if (!countdown) {
        LOG_WARN("[IDP] No restart countdown to change for the console user.");
        return;
    }
    if (value == "0") {
        countdown->setUserSessionTerminated(true);
        countdown->postWarningOnMainQueue(
            {userHandle == UserAction::DeleteUser ? kDisabledRestartText : kMissingRestartText,
             countdown->commonMessage()});
        return;
    }
    if (countdown->userSessionTerminated()) {
        countdown->setUserSessionTerminated(false);
        // At once, as the countdown runs whatever the main queue does; and again after a warning
        // already queued there, which would start it anew.
        countdown->invalidateTimer();
        mainQueue().async([countdown] { countdown->invalidateTimer(); });
    }
}

void UserManager::findIDPUserAndUpdate(const std::string& idpUserName, bool wantToHide,
                                       UserAction userHandle, MessageCompletion completion) const {
    LOG_INFO("Finding IDP User and hiding it idpUserName: " + idpUserName);
    const auto fail = [&completion](const std::string& text) { answer(completion, text); };
    auto node = localNode();
    if (!node) {
        LOG_WARN("Error: The local node cannot be opened.");
        fail("The local node cannot be opened.");
        return;
    }
    auto found = node->query(directory::Query{directory::RecordType::users,
                                              std::string(kIdpFullName),
                                              idpUserName,
                                              {std::string(directory::kAllAttributes)},
                                              1});
    if (!found) {
        LOG_WARN("Error: " + directory::errorText(found.error()));
        fail(directory::errorText(found.error()));
        return;
    }
    if (found.value().empty()) {
        LOG_WARN(std::string(kNoMatchingUserRecord));
        fail(std::string(kNoMatchingUserRecord));
        return;
    }
    const auto recordName = recordNameOf(*found.value().front());
    if (!recordName) {
        LOG_WARN("Attribute not found in the user record.");
        fail("Attribute not found in the user record.");
        return;
    }
    // The mark and the login-window visibility change together or not at all: the mark first (it
    // needs the service account, the usual reason to fail), then the visibility; a visibility that
    // cannot change puts the mark back as it was.
    const auto earlier = textValues(*found.value().front(), kDidCreateUser);
    const std::string previousMark = earlier && !earlier->empty() ? earlier->front() : "";
    const std::string mark = wantToHide ? "0" : "1";
    // The write looks the account up by the same identity name, so it marks the account found
    // here.
    updateODRecord(
        idpUserName, mark, userHandle,
        [self = *this, idpUserName, recordName = *recordName, wantToHide, userHandle, previousMark,
         completion = std::move(completion)](std::optional<std::string> failure) mutable {
            if (failure) {
                answer(completion, std::move(failure));
                return;
            }
            LOG_INFO("Matched User Full Name: " + recordName);
            self.getUserTypeByGroup(
                recordName,
                [self, idpUserName, recordName, wantToHide, userHandle, previousMark,
                 completion = std::move(completion)](directory::DirectoryResult<bool> result) {
                    self.updteODRecordAndUserVisibility(
                        result, recordName, wantToHide, userHandle,
                        [self, idpUserName, userHandle, previousMark,
                         completion](std::optional<std::string> failure) {
                            if (!failure) {
                                answer(completion, std::nullopt);
                                return;
                            }
                            self.updateODRecord(
                                idpUserName, previousMark, userHandle,
                                [failure, completion](std::optional<std::string> undo) {
                                    if (undo) {
                                        LOG_ERROR("[IDP] The mark could not be put back: " + *undo);
                                        answer(completion,
                                               *failure +
                                                   " The account's mark stays changed: " + *undo);
                                        return;
                                    }
                                    answer(completion, failure);
                                });
                        });
                });
        });
}

void UserManager::updteODRecordAndUserVisibility(const directory::DirectoryResult<bool>& result,
                                                 const std::string& recordName, bool wantToHide,
                                                 UserAction /*userHandle*/,
                                                 MessageCompletion completion) const {
    if (!result) {
        const auto text = "Error while fetching user type for recordName: " + recordName +
                          " error: " + directory::errorText(result.error());
        LOG_ERROR(text);
        answer(completion, text);
        return;
    }
    if (!result.value()) {
        // Administrators are never hidden or shown: the mark is their whole change.
        LOG_INFO("Admin recordName:" + recordName);
        answer(completion, std::nullopt);
        return;
    }
    LOG_INFO("IDP User recordName:" + recordName);
    const auto visibility = environment_.identityProvider.visibility;
    const std::string mark = wantToHide ? "0" : "1";
    if (!visibility) {
        LOG_ERROR("Error while " + mark + " error message: No login-window visibility service.");
        answer(completion, "No login-window visibility service.");
        return;
    }
    visibility->handleUserVisibility(
        recordName, wantToHide,
        [mark, recordName, completion = std::move(completion)](std::optional<std::string> error) {
            if (error) {
                LOG_ERROR("Error while " + mark + " error message: " + *error);
            } else {
                LOG_INFO("Successfully " + mark + " IDP record for user: " + recordName);
            }
            answer(completion, error);
        });
}

}  // namespace corvane
