#include "Corvane_Agent/jit_admin/CreateJITRequestController.h"

#include <array>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/jit_admin/JITServerRequest.h"
#include "platform/syslog/SystemLog.h"

namespace corvane::jit {

namespace {

constexpr int kEnrolled = 1;
constexpr std::array<std::int32_t, 9> kMinutesByIndex{0, 30, 60, 120, 180, 300, 480, 600, 1440};

}  // namespace

std::shared_ptr<CreateJITRequestController> CreateJITRequestController::make(Services services) {
    return std::shared_ptr<CreateJITRequestController>(
        new CreateJITRequestController(std::move(services)));
}

CreateJITRequestController::CreateJITRequestController(Services services)
    : services_(std::move(services)) {}

CreateJITRequestController::~CreateJITRequestController() {
    for (const auto token : observations_) {
        services_.notifications.removeObserver(token);
    }
}

const std::vector<std::string>& CreateJITRequestController::durationTitles() {
    static const std::vector<std::string> titles{"Select Duration", "30 Minutes", "1 Hour",
                                                 "2 Hours",         "3 Hours",    "5 Hours",
                                                 "8 Hours",         "10 Hours",   "24 Hours"};
    return titles;
}

std::int32_t CreateJITRequestController::minutesForIndex(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < kMinutesByIndex.size()
               ? kMinutesByIndex[static_cast<std::size_t>(index)]
               : 0;
}

void CreateJITRequestController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void CreateJITRequestController::changed(const char* name) {
    if (observer_) {
        observer_(name);
    }
}

void CreateJITRequestController::viewDidLoad() {
    updateAppearance(dark_);
    auto account = accoutNameField_;
    account.text = services_.currentUserName;
    account.enabled = false;
    ui::updateControl(accoutNameField_, kAccoutNameField, account, observer_);
    auto tip = [this](ui::ControlState& control, const char* name, const char* text) {
        auto next = control;
        next.toolTip = text;
        ui::updateControl(control, name, next, observer_);
    };
    tip(accountNameToolTip_, kAccountNameToolTip,
        "Name of the account for which the JIT Request is about to be created");
    tip(requestDurationToolTip_, kRequestDurationToolTip,
        "Specify the duration of the Just-In-Time Access request");
    tip(reasonToolTip_, kReasonToolTip, "Specify  the reason for requesting Just-In-Time Access");

    const std::weak_ptr<CreateJITRequestController> weak = weak_from_this();
    observations_.push_back(services_.notifications.addObserver(
        kDismissCreateJITRequestController, &services_.mainQueue, [weak](const Notification&) {
            if (const auto sheet = weak.lock()) {
                sheet->dismissUI();
            }
        }));
    observations_.push_back(services_.notifications.addObserver(
        kErrorInCreatingJITRequest, &services_.mainQueue, [weak](const Notification&) {
            if (const auto sheet = weak.lock()) {
                sheet->errorInCreatingJITRequest();
            }
        }));

    const bool extension = mode == Mode::extensionRequest;
    auto title = requestTitle_;
    title.text = extension ? "Request Extension" : "Create Just-In Time Access Request";
    ui::updateControl(requestTitle_, kRequestTitle, title, observer_);
    auto button = requestAccessButton_;
    button.text = extension ? "Request Extension" : "Request Access";
    ui::updateControl(requestAccessButton_, kRequestAccessButton, button, observer_);
    validateForm();
}

void CreateJITRequestController::viewWillAppear() {
    validateForm();
}

void CreateJITRequestController::setReason(const std::string& text) {
    auto reason = reasonField_;
    reason.text = text;
    ui::updateControl(reasonField_, kReasonField, reason, observer_);
    validateForm();
}

void CreateJITRequestController::onChangeJITDurationOptions(int index) {
    systemlog::info("Index of Selected Item " + std::to_string(index));
    if (durationIndex_ != index) {
        durationIndex_ = index;
        changed(kDurationOutlet);
    }
    validateForm();
}

void CreateJITRequestController::validateForm() {
    warn("");
    const bool complete = !StringUtil::trimmed(reasonField_.text).empty() && durationIndex_ != 0;
    auto button = requestAccessButton_;
    button.enabled = complete;
    button.colorHex = complete ? kBlueBezel : kGrayBezel;
    ui::updateControl(requestAccessButton_, kRequestAccessButton, button, observer_);
}

void CreateJITRequestController::warn(const std::string& message) {
    auto warning = warningMsgField_;
    warning.text = message;
    ui::updateControl(warningMsgField_, kWarningMsgField, warning, observer_);
}

void CreateJITRequestController::requestAccessGotClicked() {
    if (!services_.enrollmentState || services_.enrollmentState() != kEnrolled) {
        warn("you are Not Enrolled to server");
        return;
    }
    // The account is the console user's; with no one signed in at the console there is no
    // account the server could make administrator.
    if (StringUtil::trimmed(services_.currentUserName).empty()) {
        warn(kNoAccountName);
        return;
    }
    const std::string& reason = reasonField_.text;
    const std::string trimmed = StringUtil::trimmedOfBlanksAndTabs(reason);
    if (Utility::containsHTMLTags(trimmed)) {
        warn("HTML tags are not permitted");
        return;
    }
    if (device_name::userPerceivedLength(trimmed) > kMaxReasonLength) {
        warn("Character count should not be more than 150.");
        return;
    }
    if (trimmed.empty()) {
        warn("Reason Can not be empty.");
        return;
    }
    const std::int32_t minutes = minutesForIndex(durationIndex_);
    if (selectedJob) {
        services_.createRequest(minutes, services_.currentUserName, reason, selectedJob);
        return;
    }
    if (services_.areAllUsersAdmins(services_.currentUserName)) {
        warn("User " + services_.currentUserName + " is already Admin.");
        return;
    }
    services_.createRequest(minutes, services_.currentUserName, reason, std::nullopt);
}

void CreateJITRequestController::cancelBtn() {
    dismissUI();
}

void CreateJITRequestController::interfaceModeChanged(bool dark) {
    updateAppearance(dark);
}

void CreateJITRequestController::updateAppearance(bool dark) {
    dark_ = dark;
    auto account = accoutNameField_;
    account.colorHex = dark ? kWhiteText : kBlackText;
    ui::updateControl(accoutNameField_, kAccoutNameField, account, observer_);
}

void CreateJITRequestController::dismissUI() {
    if (!presenter_) {
        LOG_ERROR("self.presenting is nil");
        return;
    }
    LOG_INFO("dismissViewController got called");
    presenter_->dismissSheet();
}

void CreateJITRequestController::errorInCreatingJITRequest() {
    if (!presenter_) {
        // Nothing shows the alert without a presenting side; it counts as answered with "OK".
        LOG_INFO("Ok pressed true");
        dismissUI();
        return;
    }
    const std::weak_ptr<CreateJITRequestController> weak = weak_from_this();
    presenter_->showAlert(
        {"JIT Request Failed", "Something Went Wromg. Please try again later.", "OK"},
        [weak](bool firstButton) {
            LOG_INFO(std::string("Ok pressed ") + (firstButton ? "true" : "false"));
            if (const auto sheet = weak.lock()) {
                sheet->dismissUI();
            }
        });
}

}  // namespace corvane::jit
