#include "Corvane_Agent/accounts/UserHandler.h"

#include <cctype>

#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

constexpr std::string_view kAdminKeyword = "setUserRightsToAdmin";
constexpr std::string_view kStandardKeyword = "setUserRightsToStandard";
constexpr const char* kNoAccountName = "No valid account name could be derived from the full name.";

// The text between the first "KEYWORD(" and the ")" after it, when there is one.
std::optional<std::string> bracketedName(const std::string& line, std::string_view keyword) {
    if (line.find(keyword) == std::string::npos) {
        return std::nullopt;
    }
    const auto open = line.find(std::string(keyword) + "(");
    if (open == std::string::npos) {
        return std::nullopt;
    }
    const auto start = open + keyword.size() + 1;
    const auto close = line.find(')', start);
    if (close == std::string::npos) {
        return std::nullopt;
    }
    return line.substr(start, close - start);
}

void appendName(std::string& list, const std::optional<std::string>& name) {
    if (name && !name->empty()) {
        list += *name + ",";
    }
}

bool isAccountNameCharacter(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '.' || c == '_' || c == '-');
}

std::string trimmedOfWhitespace(const std::string& text) {
    constexpr const char* kWhitespace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhitespace);
    if (first == std::string::npos) {
        return "";
    }
    return text.substr(first, text.find_last_not_of(kWhitespace) - first + 1);
}

}  // namespace

UserRightsLists userRightsLists(const std::vector<std::string>& scriptLines) {
    UserRightsLists lists;
    for (const auto& line : scriptLines) {
        appendName(lists.admin, bracketedName(line, kAdminKeyword));
        appendName(lists.standard, bracketedName(line, kStandardKeyword));
    }
    return lists;
}

std::string accountNameFromFullName(std::string_view fullName) {
    std::string name;
    for (const char c : fullName) {
        if (isAccountNameCharacter(c)) {
            name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

UserHandler::UserHandler(UserHandlerEnvironment environment)
    : environment_(std::move(environment)) {}

UserManager UserHandler::manager() const {
    return environment_.accounts ? UserManager(*environment_.accounts) : UserManager();
}

void UserHandler::changeUserTypeRunScriptCommandSeperateUser(
    const std::vector<std::string>& scriptArr) const {
    const auto lists = userRightsLists(scriptArr);
    manager().changeUserTypeRunScriptCommand(
        lists.standard, lists.admin, [](const std::optional<std::string>& output) {
            if (output) {
                LOG_INFO(
                    "User Modify called by runscript Output as ack in not sent based on "
                    "response: " +
                    *output + " ");
            } else {
                LOG_INFO(
                    "User Modify called by runscript Output  nil as ack in not sent based on "
                    "response.");
            }
        });
}

void UserHandler::macOSUserCreation(const std::string& accountType, const std::string& fullName,
                                    const std::string& password, const std::string& passwordHint,
                                    const std::string& jobId, const std::string& rowId) {
    const auto answer = [acks = environment_.scheduleJobAck, jobId,
                         rowId](const std::optional<std::string>& failure) {
        if (trimmedOfWhitespace(rowId).empty() || trimmedOfWhitespace(jobId).empty() || !acks) {
            return;
        }
        acks(rowId, jobId, !failure, failure);
    };
    const auto userName = accountNameFromFullName(fullName);
    LOG_INFO("username - >" + userName);
    if (userName.empty()) {
        LOG_ERROR(kNoAccountName);
        answer(kNoAccountName);
        return;
    }
    manager().createUserTask(fullName, userName, password, accountType, passwordHint,
                             [answer](std::optional<std::string> failure) { answer(failure); });
}

void UserHandler::updateUserDetailsToServer(const std::string& dJobId,
                                            UserListFailureAnswer answerFailure) const {
    const auto accounts = manager();
    accounts.getUserData([accounts, dJobId, answerFailure](Result<std::string> users) {
        if (!users) {
            LOG_ERROR("Error retrieving user data: " + users.error().description);
            if (answerFailure) {
                answerFailure(users.error().description);
            }
            return;
        }
        LOG_INFO(users.value());
        accounts.sendJobDataInXMLToServer(users.value(), "UserList", dJobId);
    });
}

void UserHandler::handleAllowedUsersAction(const std::string& action, const std::string& userId,
                                           ActionCompletion completion) {
    const auto userAction = userActionFromText(action);
    if (!userAction) {
        completion("Unknown user action: " + action);
        return;
    }
    auto answer = [completion = std::move(completion)](std::optional<std::string> failure) {
        completion(failure);
    };
    switch (*userAction) {
        case UserAction::AllowedUsers:
            answer(manager().updateAllowedUsers(userId));
            return;
        case UserAction::DeleteUser:
        case UserAction::DisableUser:
            manager().findIDPUserAndUpdate(userId, true, *userAction, std::move(answer));
            return;
        case UserAction::None:
        case UserAction::EnableUser:
            manager().findIDPUserAndUpdate(userId, false, *userAction, std::move(answer));
            return;
    }
}

}  // namespace corvane
