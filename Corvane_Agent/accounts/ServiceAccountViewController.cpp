#include "Corvane_Agent/accounts/ServiceAccountViewController.h"

#include <algorithm>

#include "Corvane_Agent/accounts/ServiceAccountLimits.h"
#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {

namespace {

constexpr std::size_t kSuffixLength = 8;

bool isSuffixForm(const std::string& suffix) {
    return suffix.size() == kSuffixLength &&
           std::all_of(suffix.begin(), suffix.end(), [](char c) { return c >= 0x21 && c <= 0x7e; });
}

// White space and line breaks at both ends.
std::string trimmedOfWhiteSpace(const std::string& text) {
    constexpr const char* kWhiteSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

ui::ControlState hiddenMessage(std::string text) {
    ui::ControlState state;
    state.text = std::move(text);
    state.hidden = true;
    state.colorHex = "ed4041";
    return state;
}

}  // namespace

std::shared_ptr<ServiceAccountViewController> ServiceAccountViewController::make(
    ServiceAccountViewEnvironment environment) {
    return std::make_shared<ServiceAccountViewController>(std::move(environment));
}

ServiceAccountViewController::ServiceAccountViewController(
    ServiceAccountViewEnvironment environment)
    : environment_(std::move(environment)),
      accountMessage_(hiddenMessage("Please select a user account.")),
      passwordMessage_(hiddenMessage("Please enter the password.")) {}

std::string ServiceAccountViewController::title() const {
    return "Corvane Service Account";
}

std::string ServiceAccountViewController::explanation() const {
    return "Corvane needs an administrator's password once to create its service account. "
           "Choose an administrator of this computer and enter that account's password.";
}

void ServiceAccountViewController::loadUserList(std::function<void(bool)> loaded) {
    listRequested_ = true;
    std::weak_ptr<ServiceAccountViewController> weak = weak_from_this();
    DispatchQueue* mainQueue = environment_.mainQueue;
    environment_.getUserData([weak, mainQueue, loaded = std::move(loaded)](
                                 Result<ServiceAccountService::AdministratorRecords> records) {
        if (!records) {
            LOG_INFO("Error: " + records.error().description);
        }
        mainQueue->async([weak, loaded, records = std::move(records)] {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (records) {
                self->setUserList(records);
            }
            if (loaded) {
                loaded(self->items_.size() > 1);
            }
        });
    });
}

void ServiceAccountViewController::viewDidLoad() {
    if (!listRequested_) {
        loadUserList(nullptr);
    }
    environment_.mainQueue->asyncAfter(
        *environment_.clock, service_account_limits::kSetUpWindowTimeout,
        [self = shared_from_this()] {
            if (self->delegate) {
                self->delegate->serviceAccountViewControllerDidCancel(
                    true, false, self->isFromClickStatusRow, self);
            }
            // The window is gone by now; a window layer that keeps its models must not keep the
            // manager through them.
            self->delegate.reset();
        });
}

void ServiceAccountViewController::setUserList(
    const Result<ServiceAccountService::AdministratorRecords>& records) {
    if (!records) {
        LOG_INFO("Error: " + records.error().description);
        return;
    }
    for (const auto& record : records.value()) {
        const auto name = record.find("UserName");
        if (!record.empty() && name != record.end() && !name->second.empty()) {
            items_.push_back(name->second);
        }
    }
    if (!items_.empty()) {
        selectedIndex_ = 0;
    }
    changed();
}

void ServiceAccountViewController::dismissController() {
    if (!presented_) {
        return;
    }
    presented_ = false;
    if (dismissHandler_) {
        // The window closes at once; its close event finds the model no longer presented.
        auto dismiss = std::exchange(dismissHandler_, {});
        changedHandler_ = {};
        dismiss();
    }
}

std::string ServiceAccountViewController::serviceAccountPassword() const {
    std::string suffix = environment_.passwordSuffix;
    if (!isSuffixForm(suffix)) {
        LOG_INFO(
            "ServiceAccountPasswordSuffix is not 8 printable ASCII characters; the compiled "
            "default is used");
        suffix = AgentConfig::defaults().serviceAccountPasswordSuffix;
    }
    const std::string serial = environment_.serialNumber ? environment_.serialNumber() : "";
    return serial + suffix;
}

void ServiceAccountViewController::setWindowHandlers(std::function<void()> changed,
                                                     std::function<void()> dismiss) {
    changedHandler_ = std::move(changed);
    dismissHandler_ = std::move(dismiss);
}

void ServiceAccountViewController::comboBoxSelectionDidChange(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) {
        return;
    }
    selectedIndex_ = index;
    if (index != 0) {
        accountMessage_.hidden = true;
    }
    changed();
}

void ServiceAccountViewController::controlTextDidChange(const std::string& password) {
    password_ = password;
    if (!trimmedOfWhiteSpace(password).empty()) {
        passwordMessage_.hidden = true;
        changed();
    }
}

void ServiceAccountViewController::onClickOk() {
    accountMessage_.hidden = true;
    passwordMessage_.hidden = true;
    const bool noAccount = selectedIndex_ <= 0 || items_[selectedIndex_] == kPlaceholder;
    if (noAccount) {
        accountMessage_.hidden = false;
        changed();
        return;
    }
    // Only the blank test trims: a password with blanks at either end is handed on as typed.
    if (trimmedOfWhiteSpace(password_).empty()) {
        passwordMessage_.hidden = false;
        changed();
        return;
    }
    changed();
    if (!delegate) {
        LOG_INFO("ServiceAccountViewController delegate is nil");
        return;
    }
    delegate->serviceAccountViewControllerDidConfirm(
        environment_.newUserName, serviceAccountPassword(), isSecureTokenEnable,
        isFromClickStatusRow, items_[selectedIndex_], password_);
    dismissController();
}

void ServiceAccountViewController::onClickCancle() {
    if (!delegate) {
        LOG_INFO("Serviceacountviewcontroler delegate is nil");
        return;
    }
    delegate->serviceAccountViewControllerDidCancel(false, false, isFromClickStatusRow,
                                                    shared_from_this());
}

void ServiceAccountViewController::windowShouldClose() {
    dismissHandler_ = {};
    changedHandler_ = {};
    if (!delegate) {
        LOG_INFO("Serviceacountviewcontroler delegate is nil");
        presented_ = false;
        return;
    }
    delegate->serviceAccountViewControllerDidCancel(false, true, isFromClickStatusRow,
                                                    shared_from_this());
    presented_ = false;
}

void ServiceAccountViewController::changed() {
    if (changedHandler_) {
        changedHandler_();
    }
}

}  // namespace corvane
