#include "Corvane_Agent/jit_admin/CorvaneJITAdminController.h"

#include <charconv>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/ManagedConfigUtil.h"
#include "Corvane_Agent/core/StringUtil.h"
#include "Corvane_Agent/jit_admin/JITDBHelper.h"
#include "Corvane_Agent/jit_admin/JITLimits.h"
#include "Corvane_Agent/jit_admin/JITRequestDisplay.h"
#include "platform/dispatch/DispatchTimer.h"

namespace corvane::jit {

namespace {

constexpr const char* kEnabledGuide =
    "Use this section to request your IT Admin for converting your standard account to Admin "
    "account for specified duration.";
constexpr const char* kDisabledGuide =
    "Just-In-Time Request access has not been enabled on your device. Please reach out to your IT "
    "Admin to enable it.";
constexpr const char* kNotAllowedNote =
    "JIT Requests not allowed. Contact to your administrator for further assistance.";
constexpr const char* kLimitNote =
    "You have reached the maximum number of requests allowed for today. Further requests can only "
    "be submitted tomorrow.";

// "NumberOfAllowedJITRequests": a number, or text holding one.
std::optional<std::int64_t> allowedRequests(const UserDefaults& preferences) {
    if (const auto number =
            preferences.integer(CorvaneJITAdminController::kNumberOfAllowedJITRequests)) {
        return number;
    }
    const auto text = preferences.string(CorvaneJITAdminController::kNumberOfAllowedJITRequests);
    if (!text) {
        return std::nullopt;
    }
    std::int64_t value = 0;
    const auto trimmed = StringUtil::trimmed(*text);
    const auto [end, error] =
        std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
    if (error != std::errc() || end != trimmed.data() + trimmed.size() || trimmed.empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

const std::vector<CorvaneJITAdminController::Column>& CorvaneJITAdminController::columns() {
    static const std::vector<Column> list{
        {kRequestedDateTimeColumn, "Requested Date"},
        {kDurationColumn, "Duration"},
        {kStatusColumn, "Status"},
        {kApprovedDateTimeColumn, "Approved Date"},
        {kRemainingTimeColumn, "Remaining Time"},
    };
    return list;
}

std::shared_ptr<CorvaneJITAdminController> CorvaneJITAdminController::make(Services services) {
    auto controller = std::shared_ptr<CorvaneJITAdminController>(
        new CorvaneJITAdminController(std::move(services)));
    controller->dataManager_->setDelegate(controller);
    return controller;
}

CorvaneJITAdminController::CorvaneJITAdminController(Services services)
    : services_(std::move(services)),
      dataManager_(std::make_shared<JITDataManager>(JITDataManager::Services{
          services_.store, services_.mainQueue, services_.now, services_.timeZoneId})),
      timerManager_(services_.clock, services_.mainQueue) {}

CorvaneJITAdminController::~CorvaneJITAdminController() {
    timerManager_.stopTimer();
    for (const auto token : observations_) {
        services_.notifications.removeObserver(token);
    }
}

void CorvaneJITAdminController::setChangeObserver(ui::ChangeObserver observer) {
    observer_ = std::move(observer);
}

void CorvaneJITAdminController::changed(const std::string& name) {
    if (observer_) {
        observer_(name);
    }
}

std::string CorvaneJITAdminController::cellText(std::size_t row,
                                                const std::string& columnIdentifier) const {
    if (row >= jobs_.size()) {
        LOG_ERROR("Invalid row or column identifier");
        return "";
    }
    return jit::cellText(jobs_[row], columnIdentifier, services_.now, services_.timeZoneId);
}

std::string CorvaneJITAdminController::toolTip(std::size_t row) const {
    return row < jobs_.size() ? detailsToolTip(jobs_[row]) : "";
}

std::string CorvaneJITAdminController::remainingTimeCell(std::size_t row) const {
    return row < remainingTimeCells_.size() ? remainingTimeCells_[row] : "";
}

void CorvaneJITAdminController::viewDidLoad() {
    auto extension = requestExtensionBtn_;
    extension.enabled = false;
    ui::updateControl(requestExtensionBtn_, kRequestExtensionBtn, extension, observer_);
    const std::weak_ptr<CorvaneJITAdminController> weak = weak_from_this();
    const auto on = [&](const char* name, void (CorvaneJITAdminController::*handler)()) {
        observations_.push_back(services_.notifications.addObserver(
            name, &services_.mainQueue, [weak, handler](const Notification&) {
                if (const auto self = weak.lock()) {
                    ((*self).*handler)();
                }
            }));
    };
    on(kHandleCorvaneJITTab, &CorvaneJITAdminController::updateJITAvailability);
    on(kJITTableReload, &CorvaneJITAdminController::jitTableReload);
    startTimer();
}

void CorvaneJITAdminController::viewWillAppear() {
    updateJITAvailability();
    timerManager_.stopTimer();
    dataManager_->loadJobs("");
}

void CorvaneJITAdminController::viewWillDisappear() {
    timerManager_.stopTimer();
}

void CorvaneJITAdminController::setSearchText(const std::string& text) {
    auto search = searchField_;
    search.text = text;
    ui::updateControl(searchField_, kSearchField, search, observer_);
}

void CorvaneJITAdminController::onSearchEnterKeyPressed() {
    dataManager_->loadJobs(searchField_.text);
}

void CorvaneJITAdminController::refreshData() {
    timerManager_.stopTimer();
    dataManager_->loadJobs("");
}

void CorvaneJITAdminController::jitTableReload() {
    timerManager_.stopTimer();
    dataManager_->loadJobs("");
}

void CorvaneJITAdminController::appDidBecomeActive() {
    startTimer();
}

void CorvaneJITAdminController::appWillResignActive() {
    timerManager_.stopTimer();
}

void CorvaneJITAdminController::startTimer() {
    timerManager_.startTimer([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->refreshRemainingTimeIfNeeded();
        }
    });
}

void CorvaneJITAdminController::tableViewSelectionDidChange(std::optional<std::size_t> row) {
    selectedRow_ = row;
    LOG_INFO("Selected row index: " + (row ? std::to_string(*row) : std::string("-1")));
    bool enable = false;
    if (row && *row < jobs_.size()) {
        enable = isActive(jobs_[*row]);
        if (!enable) {
            LOG_INFO("Selected Job is not active, so disabling request extension button");
        }
    }
    auto extension = requestExtensionBtn_;
    extension.enabled = enable;
    ui::updateControl(requestExtensionBtn_, kRequestExtensionBtn, extension, observer_);
}

bool CorvaneJITAdminController::isJITEnabled() const {
    const auto managed =
        services_.preferences.dictionary(std::string(ManagedConfigUtil::kManagedConfigurationKey));
    if (!managed) {
        return false;
    }
    const auto section = managed->find("VORNConfig");
    const auto* config =
        section == managed->end() ? nullptr : section->second.getIf<PlistDictionary>();
    if (!config) {
        return false;
    }
    const auto entry = config->find("EnableMACJIT");
    const auto* text = entry == config->end() ? nullptr : entry->second.getIf<std::string>();
    return text && StringUtil::lowercased(*text) == "true";
}

void CorvaneJITAdminController::updateJITAvailability() {
    const auto allow = services_.preferences.string(kAllowJitRequests);
    const bool buttonsShown = !allow || *allow == "True";
    auto create = createJITReqBtn_;
    create.hidden = !buttonsShown;
    ui::updateControl(createJITReqBtn_, kCreateJITReqBtn, create, observer_);
    auto extension = requestExtensionBtn_;
    extension.hidden = !buttonsShown;
    ui::updateControl(requestExtensionBtn_, kRequestExtensionBtn, extension, observer_);
    showNote("");
    const bool enabled = isJITEnabled();
    auto guide = guideLable_;
    guide.text = enabled ? kEnabledGuide : kDisabledGuide;
    ui::updateControl(guideLable_, kGuideLable, guide, observer_);
    auto controls = subJITUI_;
    controls.hidden = !enabled;
    ui::updateControl(subJITUI_, kSubJITUI, controls, observer_);
}

void CorvaneJITAdminController::showNote(const std::string& note) {
    auto area = noteDisplayArea_;
    area.text = note;
    ui::updateControl(noteDisplayArea_, kNoteDisplayArea, area, observer_);
}

void CorvaneJITAdminController::createRequestPressed() {
    // The count arrives on the store's queue; the gate runs on the main queue, so the model is
    // never kept alive, or destroyed, off the main thread.
    services_.countDeviceRequests(
        [weak = weak_from_this(), &mainQueue = services_.mainQueue](std::size_t count) {
            mainQueue.async([weak, count] {
                if (const auto self = weak.lock()) {
                    self->applyCreateGate(count);
                }
            });
        });
}

void CorvaneJITAdminController::applyCreateGate(std::size_t count) {
    const auto allow = services_.preferences.string(kAllowJitRequests);
    if (allow && *allow != "True") {
        showNote(kNotAllowedNote);
        return;
    }
    const std::int64_t maximum =
        allowedRequests(services_.preferences).value_or(kDefaultAllowedRequests);
    if (static_cast<std::int64_t>(count) < maximum) {
        services_.presenter.presentRequestSheet(CreateJITRequestController::Mode::newRequest,
                                                std::nullopt);
        return;
    }
    LOG_INFO("maxCount : " + std::to_string(maximum) +
             " and deviceCount: " + std::to_string(count));
    showNote(kLimitNote);
}

void CorvaneJITAdminController::requestExtensionPressed() {
    if (!selectedRow_ || *selectedRow_ >= jobs_.size()) {
        return;
    }
    const auto& job = jobs_[*selectedRow_];
    LOG_INFO("Request extension for JIT request " + job.jitId.value_or("unknown"));
    services_.presenter.presentRequestSheet(CreateJITRequestController::Mode::extensionRequest,
                                            job);
}

void CorvaneJITAdminController::didLoadJobs(const std::vector<JJITRequestModel>& jobs) {
    jobs_ = jobs;
    remainingTimeCells_.clear();
    for (const auto& job : jobs_) {
        remainingTimeCells_.push_back(calculateRemainingTime(job, services_.now));
    }
    if (selectedRow_ && *selectedRow_ >= jobs_.size()) {
        selectedRow_.reset();
    }
    changed(kRows);
    const std::weak_ptr<CorvaneJITAdminController> weak = weak_from_this();
    refreshAfterLoad_ = DispatchTimer::oneShot(services_.clock, services_.mainQueue,
                                               limits::kRefreshAfterLoad, [weak] {
                                                   if (const auto self = weak.lock()) {
                                                       self->updateRemainingTimeColumn(true);
                                                       self->startTimer();
                                                   }
                                               });
}

void CorvaneJITAdminController::dataLoadingFailed(const Error& error) {
    LOG_ERROR("Data loading failed: " + error.description);
}

void CorvaneJITAdminController::refreshRemainingTimeIfNeeded() {
    if (jobs_.empty()) {
        return;
    }
    for (const auto& job : jobs_) {
        if (isActive(job) && job.endTime) {
            updateRemainingTimeColumn(false);
            return;
        }
    }
}

void CorvaneJITAdminController::updateRemainingTimeColumn(bool forceUpdate) {
    const std::size_t rows = std::min(jobs_.size(), remainingTimeCells_.size());
    for (std::size_t row = 0; row < rows; ++row) {
        updateRowIfNeeded(row, forceUpdate);
    }
}

void CorvaneJITAdminController::updateRowIfNeeded(std::size_t row, bool forceUpdate) {
    const auto& job = jobs_[row];
    std::string text;
    if (!forceUpdate && (!isActive(job) || !job.endTime)) {
        text = kNotApplicable;
        if (remainingTimeCells_[row] != text) {
            LOG_INFO("Set remaining time to N/A for non-active row " + std::to_string(row));
        }
    } else {
        text = calculateRemainingTime(job, services_.now);
    }
    if (remainingTimeCells_[row] != text) {
        remainingTimeCells_[row] = text;
        changed(kRemainingTimeCell + std::to_string(row));
    }
}

}  // namespace corvane::jit
