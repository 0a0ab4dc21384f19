#include "Corvane_Agent/accounts/UserCredentialViewController.h"

#include <utility>

#include "Corvane_Agent/accounts/CredentialAlert.h"
#include "Corvane_Agent/accounts/FileVaultLimits.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"

namespace corvane {

namespace {

constexpr const char* kTakeoverNotCompleted =
    "The FileVault takeover has not been completed, as you either cancelled the process or "
    "entered incorrect credentials";
constexpr const char* kThreeTimesWrongText =
    "The username or password you entered is incorrect. You have entered incorrect credentials "
    "three times, so the FileVault takeover was unsuccessful.";
constexpr const char* kFinalCancelText =
    "You have cancelled this attempt. You have final attempts remaining for the FileVault "
    "takeover.";
constexpr const char* kCancelledAck =
    "The user has canceled the process or entered incorrect credential.";
constexpr const char* kUnansweredAck =
    "The user has not acknowledged the process to entered credential.";

bool isBlankCredential(const std::string& text) {
    return StringUtil::trimmed(text).empty();
}

}  // namespace

std::shared_ptr<UserCredentialViewController> UserCredentialViewController::make(
    UserCredentialViewEnvironment environment) {
    return std::make_shared<UserCredentialViewController>(std::move(environment));
}

UserCredentialViewController::UserCredentialViewController(
    UserCredentialViewEnvironment environment)
    : environment_(std::move(environment)) {
    lblError_.text = "Please enter the user name and the password.";
    lblError_.hidden = true;
    lblError_.colorHex = "ed4041";
}

std::string UserCredentialViewController::explanation() const {
    return "Corvane needs an administrator's user name and password to change this Mac's FileVault "
           "recovery key.";
}

void UserCredentialViewController::viewDidLoad() {
    environment_.mainQueue->asyncAfter(
        *environment_.clock, filevault_limits::kSheetTimeLimit,
        [self = shared_from_this()] { self->dismissCredentialPopup(); });
}

void UserCredentialViewController::dismissController() {
    if (!presented_) {
        return;
    }
    presented_ = false;
    changedHandler_ = {};
    if (auto dismiss = std::exchange(dismissHandler_, {})) {
        dismiss();
    }
}

void UserCredentialViewController::setWindowHandlers(std::function<void()> changed,
                                                     std::function<void()> dismiss) {
    changedHandler_ = std::move(changed);
    dismissHandler_ = std::move(dismiss);
}

void UserCredentialViewController::controlTextDidChange(const std::string& userName,
                                                        const std::string& password) {
    if (!isBlankCredential(userName) && !isBlankCredential(password) && !lblError_.hidden) {
        lblError_.hidden = true;
        changed();
    }
}

void UserCredentialViewController::onClickOkBtn(const std::string& userName,
                                                const std::string& password) {
    // Only the blank test trims the password: it is handed on as typed.
    const std::string name(StringUtil::trimmed(userName));
    if (name.empty() || isBlankCredential(password)) {
        lblError_.hidden = false;
        changed();
        return;
    }
    environment_.mainQueue->async([self = shared_from_this()] { self->dismissController(); });
    environment_.changeFileVaultRecoveryKey(
        name, password, [self = shared_from_this()](const std::optional<std::string>& error) {
            if (error) {
                self->handleWrongCredential(*error);
            } else {
                self->succeeded();
            }
        });
}

void UserCredentialViewController::succeeded() {
    LOG_INFO("User credential prompt ok button clicked and entered corrected credentials.");
    environment_.budget->reset(0);
    acknowledge(true, std::nullopt);
}

void UserCredentialViewController::handleWrongCredential(const std::string& strError) {
    const auto after = environment_.budget->recordAttempt(FileVaultPromptBudget::kWrongPassword,
                                                          FileVaultPromptBudget::kCancelled);
    const int left = after.totalPromptAttemptForFileVault;
    LOG_INFO(std::string(12, ' ') +
             "User credential prompt wrong credentials entered with total attempt remaining \n" +
             std::to_string(left) + ".");
    if (left != 0) {
        showAlertForCredentialValidation(
            "The username or password entered is incorrect. You will be prompted again in a few "
            "minutes, and you have " +
            std::to_string(left) + " attempts remaining.");
        return;
    }
    showAlertForCredentialValidation(after.logHolds ? kTakeoverNotCompleted : kThreeTimesWrongText);
    acknowledge(false, strError);
}

void UserCredentialViewController::onClickCancelBtn() {
    dismissController();
    const auto after = environment_.budget->recordAttempt(FileVaultPromptBudget::kCancelled,
                                                          FileVaultPromptBudget::kWrongPassword);
    const int left = after.totalPromptAttemptForFileVault;
    std::string message;
    if (left != 0) {
        message = "You have cancelled this attempt. You have " + std::to_string(left) +
                  " attempts remaining for the FileVault takeover.";
        showAlertForCredentialValidation(message);
    } else {
        message = after.logHolds ? kTakeoverNotCompleted : kFinalCancelText;
        showAlertForCredentialValidation(message);
        acknowledge(false, std::string(kCancelledAck));
    }
    LOG_INFO("User credential prompt cancled button clicked:  \nWith remaining prompt " +
             std::to_string(left) + " \n& info message : " + message);
}

void UserCredentialViewController::dismissCredentialPopup() {
    if (!presented_) {
        return;
    }
    if (!isAcknowledged_ && environment_.budget->totalPromptAttemptForFileVault() == 0) {
        acknowledge(false, std::string(kUnansweredAck));
    }
    environment_.mainQueue->async([self = shared_from_this()] { self->dismissController(); });
}

void UserCredentialViewController::acknowledge(bool success,
                                               const std::optional<std::string>& message) {
    environment_.acknowledge(filevaultObject, success, message);
    isAcknowledged_ = true;
}

void UserCredentialViewController::showAlertForCredentialValidation(const std::string& txtMessage) {
    showCredentialAlertLater(*environment_.mainQueue, *environment_.clock,
                             environment_.windows.lock(), txtMessage);
}

void UserCredentialViewController::changed() {
    if (changedHandler_) {
        changedHandler_();
    }
}

}  // namespace corvane
