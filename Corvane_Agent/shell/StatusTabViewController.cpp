#include "Corvane_Agent/shell/StatusTabViewController.h"

#include <utility>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/script_jobs/RunScriptTags.h"

namespace corvane {

namespace {

constexpr double kConnectivityHeight = 80;
constexpr double kKeyValueHeight = 40;
constexpr double kServiceAccountHeight = 60;
constexpr double kDisabledLabelOffset = -15.0;

const char* titleOf(StatusRow row, int state) {
    switch (row) {
        case StatusRow::connectivityStatus:
            switch (state) {
                case EnrollmentService::kNotEnrolled:
                    return "Not Enrolled";
                case EnrollmentService::kEnrolled:
                    return "Online";
                case EnrollmentService::kUnknown:
                    return "Offline";
                default:
                    return "Checking Connectivity Status";
            }
        case StatusRow::deviceName:
            return "Device Name";
        case StatusRow::groupName:
            return "Group Name";
        case StatusRow::personalKey:
            return "Personal Recovery Key";
        case StatusRow::azureADRegistration:
            return status_tab::kEntraTitle;
        case StatusRow::mailbox:
            return "Mailbox";
        case StatusRow::serviceAccountStatus:
            return "Service Account Status";
    }
    return "";
}

const char* connectivityText(int state) {
    switch (state) {
        case EnrollmentService::kNotEnrolled:
            return "Device not enrolled to Corvane server, click to enroll.";
        case EnrollmentService::kEnrolled:
            return "Device enrolled to Corvane server.";
        case EnrollmentService::kUnknown:
            return "Unable to reach Corvane Server.";
        default:
            return "Trying to reach Corvane Server.";
    }
}

bool isKeyValueRow(StatusRow row) {
    return row == StatusRow::deviceName || row == StatusRow::groupName ||
           row == StatusRow::personalKey || row == StatusRow::mailbox;
}

}  // namespace

std::shared_ptr<StatusTabViewController> StatusTabViewController::make(
    Collaborators collaborators) {
    return std::shared_ptr<StatusTabViewController>(
        new StatusTabViewController(std::move(collaborators)));
}

StatusTabViewController::StatusTabViewController(Collaborators collaborators)
    : TabPage(main_tab::kStatusPage),
      c_(std::move(collaborators)),
      tableReloadQueue_(DispatchQueue::serial(status_tab::kTableReloadQueue)) {}

StatusTabViewController::~StatusTabViewController() {
    for (const auto token : observers_) {
        c_.notifications.removeObserver(token);
    }
}

void StatusTabViewController::setReloadObserver(std::function<void()> observer) {
    reloadObserver_ = std::move(observer);
}

void StatusTabViewController::onMain(std::function<void(StatusTabViewController&)> work) {
    c_.mainQueue.async([weak = weak_from_this(), work = std::move(work)] {
        if (const auto self = weak.lock()) {
            work(*self);
        }
    });
}

void StatusTabViewController::viewDidLoad() {
    const auto observe = [this](const char* name, void (StatusTabViewController::*action)()) {
        observers_.push_back(c_.notifications.addObserver(
            name, nullptr, [weak = weak_from_this(), action](const Notification&) {
                if (const auto self = weak.lock()) {
                    ((*self).*action)();
                }
            }));
    };
    observe(status_tab::kRefresh, &StatusTabViewController::refresh);
    observe(status_tab::kRefreshMessages, &StatusTabViewController::mailboxCounterSync);
    observe(kRefreshServiceAccountStatus, &StatusTabViewController::serviceAccountStatusSync);
    if (c_.restoreCustomerDetails) {
        c_.restoreCustomerDetails();
    }
    azureADRegistrationCheck(nullptr);
    mailboxCounterSync();
    serviceAccountStatusSync();
    scheduleTableReload();
}

void StatusTabViewController::viewWillAppear() {
    azureADRegistrationCheck(nullptr);
}

void StatusTabViewController::azureADRegistrationCheck(std::function<void(bool)> then) {
    // The status call may start the enrolled services or run the clean-up; both are idempotent.
    c_.enrollment->enrolledStatus(
        true, [weak = weak_from_this(), then = std::move(then)](std::optional<bool> enrolled) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            const int state = !enrolled ? EnrollmentService::kUnknown
                                        : (*enrolled ? EnrollmentService::kEnrolled
                                                     : EnrollmentService::kNotEnrolled);
            self->c_.azureAD->isRegistrationPending(state, [weak, state, then](bool pending) {
                if (const auto tab = weak.lock()) {
                    tab->onMain([visible = pending && state == EnrollmentService::kEnrolled,
                                 then](StatusTabViewController& me) {
                        me.isAzureADRegistrationRowVisible_ = visible;
                        if (then) {
                            then(visible);
                        }
                    });
                }
            });
        });
}

std::vector<StatusRow> StatusTabViewController::visibleRows() const {
    const int state = c_.enrollment->isEnrolled();
    const bool enrolled = state == EnrollmentService::kEnrolled;
    const bool names = enrolled && !c_.enrollment->deviceNameString().empty() &&
                       !c_.enrollment->groupNameString().empty();
    std::vector<StatusRow> rows{StatusRow::connectivityStatus};
    if (names) {
        rows.push_back(StatusRow::deviceName);
        rows.push_back(StatusRow::groupName);
    }
    if (enrolled &&
        c_.preferences.string(status_tab::kRecoveryKeyVisibleKey).value_or("") == "true") {
        rows.push_back(StatusRow::personalKey);
    }
    if (enrolled && isAzureADRegistrationRowVisible_) {
        rows.push_back(StatusRow::azureADRegistration);
    }
    if (enrolled) {
        rows.push_back(StatusRow::mailbox);
    }
    if (enrolled && isServiceAccountRowVisible_) {
        rows.push_back(StatusRow::serviceAccountStatus);
    }
    return rows;
}

double StatusTabViewController::heightOfRow(long index) const {
    const auto rows = visibleRows();
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) {
        return kConnectivityHeight;
    }
    switch (rows[static_cast<std::size_t>(index)]) {
        case StatusRow::connectivityStatus:
        case StatusRow::azureADRegistration:
            return kConnectivityHeight;
        case StatusRow::serviceAccountStatus:
            return kServiceAccountHeight;
        default:
            return kKeyValueHeight;
    }
}

std::string StatusTabViewController::enrollUrl() const {
    return Utility::getValue(EncryptedSettingKey::serverPath) + status_tab::kRegistrationPath;
}

std::optional<StatusCell> StatusTabViewController::cellFor(long index) const {
    const auto rows = visibleRows();
    if (index < 0 || static_cast<std::size_t>(index) >= rows.size()) {
        LOG_INFO("viewFor: Invalid row index " + std::to_string(index) +
                 ", visible cells count: " + std::to_string(rows.size()));
        return std::nullopt;
    }
    const int state = c_.enrollment->isEnrolled();
    StatusCell cell;
    cell.row = rows[static_cast<std::size_t>(index)];
    cell.keyValueCell = isKeyValueRow(cell.row);
    cell.title = titleOf(cell.row, state);
    cell.separatorHidden = static_cast<std::size_t>(index) + 1 == rows.size();
    switch (cell.row) {
        case StatusRow::connectivityStatus:
            cell.subTitle = connectivityText(state);
            cell.progressRunning = state != EnrollmentService::kNotEnrolled &&
                                   state != EnrollmentService::kEnrolled &&
                                   state != EnrollmentService::kUnknown;
            if (state == EnrollmentService::kEnrolled) {
                cell.image = status_tab::kCheckIcon;
            } else if (state == EnrollmentService::kNotEnrolled ||
                       state == EnrollmentService::kUnknown) {
                cell.image = status_tab::kCrossIcon;
            }
            if (state == EnrollmentService::kNotEnrolled) {
                const auto at = cell.subTitle.find(status_tab::kEnrollLinkText);
                cell.linkRange = {at, std::string(status_tab::kEnrollLinkText).size()};
                cell.linkUrl = enrollUrl();
            }
            break;
        case StatusRow::deviceName:
            cell.subTitle = c_.enrollment->deviceNameString();
            break;
        case StatusRow::groupName:
            cell.subTitle = c_.enrollment->groupNameString();
            break;
        case StatusRow::personalKey:
            cell.subTitle =
                c_.recoveryKeyRevealed->revealed()
                    ? c_.preferences.string(CustomKeyValueVisibleCell::kRecoveryKeyValueKey)
                          .value_or("")
                    : CustomKeyValueVisibleCell::kMaskedKey;
            cell.eyeShown = true;
            cell.eyeImage = c_.recoveryKeyRevealed->revealed()
                                ? CustomKeyValueVisibleCell::kEyeImage
                                : CustomKeyValueVisibleCell::kEyeSlashImage;
            break;
        case StatusRow::azureADRegistration:
            cell.subTitle = "Tap here to continue Microsoft Entra ID device registration.";
            LOG_INFO("no rowType match");
            break;
        case StatusRow::mailbox:
            cell.subTitle = unreadMessageCount_ < 0
                                ? ""
                                : std::to_string(unreadMessageCount_) + " Unread Messages";
            cell.detailButtonShown = true;
            break;
        case StatusRow::serviceAccountStatus: {
            cell.subTitle = c_.serviceAccount->serviceAccountStatusForDisplay();
            if (cell.subTitle == status_tab::kWithSecureToken) {
                cell.image = status_tab::kCheckIcon;
            } else if (cell.subTitle == status_tab::kDisabled) {
                cell.subTitleHidden = true;
                cell.sideLabel = status_tab::kDisabled;
                cell.sideLabelOffset = kDisabledLabelOffset;
            } else {
                cell.sideLabel = status_tab::kNotCreated;
            }
            break;
        }
    }
    if (cell.keyValueCell) {
        cell.rowIndex = static_cast<int>(index);
    }
    return cell;
}

void StatusTabViewController::refresh() {
    startStatusCheck();
}

void StatusTabViewController::refreshButtonPressed() {
    startStatusCheck();
}

bool StatusTabViewController::isStatusCheckRunning() const {
    return c_.enrollment->isEnrolled() == EnrollmentService::kCheckRunning;
}

void StatusTabViewController::startStatusCheck() {
    if (!c_.enrollment->beginStatusCheck()) {
        return;
    }
    scheduleTableReload();
    c_.enrollment->enrolledStatus(true, [weak = weak_from_this()](std::optional<bool> enrolled) {
        const int state = !enrolled ? EnrollmentService::kUnknown
                                    : (*enrolled ? EnrollmentService::kEnrolled
                                                 : EnrollmentService::kNotEnrolled);
        if (const auto self = weak.lock()) {
            self->onMain(
                [state](StatusTabViewController& me) { me.handleStatusCheckResult(state); });
        }
    });
}

void StatusTabViewController::handleStatusCheckResult(int state) {
    c_.enrollment->setIsEnrolled(state);
    LOG_INFO("refresh reached");
    switch (state) {
        case EnrollmentService::kNotEnrolled:
            c_.shell.setUpForUnEnrolledState();
            break;
        case EnrollmentService::kUnknown:
            c_.notifications.post(status_tab::kDismissEnrollVC);
            c_.shell.endAutoRefreshTimer();
            break;
        case EnrollmentService::kEnrolled:
            c_.shell.setUpForEnrolledState();
            break;
        default:
            LOG_INFO("Enroll status: " + std::to_string(state));
            break;
    }
    scheduleTableReload();
}

void StatusTabViewController::mailboxCounterSync() {
    c_.mailbox->countMessages(true, [weak = weak_from_this()](int count) {
        if (const auto self = weak.lock()) {
            self->onMain([count](StatusTabViewController& me) {
                me.unreadMessageCount_ = count;
                me.scheduleTableReload();
            });
        }
    });
}

void StatusTabViewController::serviceAccountStatusSync() {
    c_.serviceAccount->loadState(
        [weak = weak_from_this()](std::optional<ServiceAccountState> state) {
            const auto self = weak.lock();
            if (!self) {
                return;
            }
            if (state) {
                self->c_.serviceAccount->setCurrentState(state);
                LOG_INFO("Service Account state currentstate loaded: " + printedState(*state));
            }
            self->scheduleTableReload();
        });
    c_.serviceAccountManager->shouldShowServiceAccountStatus(
        [weak = weak_from_this()](bool applies) {
            if (const auto self = weak.lock()) {
                self->onMain([applies](StatusTabViewController& me) {
                    me.isServiceAccountRowVisible_ = applies;
                    me.scheduleTableReload();
                });
            }
        });
}

void StatusTabViewController::tableViewDoubleClick(long row) {
    didPressButton(row);
    if (row == 0 && c_.enrollment->isEnrolled() == EnrollmentService::kNotEnrolled) {
        c_.presenter.presentSheet(status_tab::kEnrollSheet);
    }
    const auto cell = row < 0 ? std::nullopt : cellFor(row);
    if (cell && cell->row == StatusRow::azureADRegistration) {
        azureADRegistrationCheck([weak = weak_from_this()](bool pending) {
            const auto self = weak.lock();
            if (self && pending &&
                self->c_.enrollment->isEnrolled() == EnrollmentService::kEnrolled) {
                self->c_.azureAD->openCompanyPortalAppForConditionalAccess();
            }
        });
    }
}

void StatusTabViewController::didPressButton(long index) {
    LOG_INFO("Pressed : " + std::to_string(index));
    if (index <= 0) {
        return;
    }
    const auto rows = visibleRows();
    if (static_cast<std::size_t>(index) >= rows.size()) {
        LOG_INFO("didPressButton: Invalid rowIndex " + std::to_string(index) +
                 ", cells count: " + std::to_string(rows.size()));
        return;
    }
    switch (rows[static_cast<std::size_t>(index)]) {
        case StatusRow::mailbox:
            if (mailboxWindowController_) {
                if (mailboxWindowController_->hasWindow()) {
                    mailboxWindowController_->makeKeyAndOrderFront();
                }
            } else if ((mailboxWindowController_ = c_.presenter.makeMailboxWindow())) {
                mailboxWindowController_->showWindow();
            }
            break;
        case StatusRow::serviceAccountStatus: {
            const auto text = c_.serviceAccount->serviceAccountStatusForDisplay();
            if (text == status_tab::kTapToCreate) {
                c_.serviceAccountManager->handleServiceAccountCreation(true);
            } else {
                LOG_INFO("service account status button pressed with : " + text);
            }
            break;
        }
        default:
            LOG_INFO("no rowtype match");
            break;
    }
}

std::shared_ptr<CustomKeyValueVisibleCell> StatusTabViewController::keyValueCellFor(long index) {
    const auto cell = cellFor(index);
    if (!cell || !cell->keyValueCell) {
        return nullptr;
    }
    auto made = std::make_shared<CustomKeyValueVisibleCell>(c_.preferences, c_.recoveryKeyRevealed);
    made->delegate = weak_from_this();
    made->title = cell->title;
    made->subTitle = cell->subTitle;
    made->eyeImage = cell->eyeImage;
    made->rowIndex = cell->rowIndex;
    return made;
}

void StatusTabViewController::openEnrollLink() {
    c_.presenter.openUrl(enrollUrl());
}

void StatusTabViewController::scheduleTableReload() {
    tableReloadQueue_->async([weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->isReloadScheduled_) {
            return;
        }
        self->isReloadScheduled_ = true;
        self->onMain([](StatusTabViewController& me) {
            me.tableReloadQueue_->async([weak = me.weak_from_this()] {
                if (const auto tab = weak.lock()) {
                    tab->isReloadScheduled_ = false;
                }
            });
            if (me.reloadObserver_) {
                me.reloadObserver_();
            }
        });
    });
}

}  // namespace corvane
