#include "Corvane_Agent/shell/AppDelegate.h"

#include <cstdio>
#include <future>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/UserDefaultsUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/AgentUpdateCheck.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/server/Reachability.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/ManagedConfigDispatcher.h"
#include "Corvane_Agent/shell/StartupLimits.h"
#include "Corvane_Agent/shell/TestingSupport.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/http/HttpSession.h"
#include "platform/paths/Paths.h"
#include "platform/ui/QuitRequests.h"

namespace corvane {

namespace {

namespace limits = shell::startup_limits;

constexpr const char* kRefresh = "refresh";
constexpr const char* kRefreshEnrollStatus = "refreshEnrollStatus";
constexpr const char* kDismissEnrollVC = "dismissEnrollVC";
constexpr const char* kManagedConfiguration = "com.apple.configuration.managed";
constexpr const char* kAgentVersionKey = "AgentVersion";

std::string hexOf(const std::vector<unsigned char>& bytes) {
    std::string text;
    char digits[3];
    for (const unsigned char byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

}  // namespace

std::shared_ptr<AppDelegate> AppDelegate::make(AppDelegateNeighbours& deps,
                                               std::function<void()> onTerminate) {
    auto delegate = std::shared_ptr<AppDelegate>(new AppDelegate(deps, std::move(onTerminate)));
    deps.setEnrollmentSetUps(delegate);
    return delegate;
}

AppDelegate::AppDelegate(AppDelegateNeighbours& deps, std::function<void()> onTerminate)
    : deps_(deps), onTerminate_(std::move(onTerminate)) {}

AppDelegate::~AppDelegate() {
    for (auto slot :
         {&AppDelegate::autoRefreshTimer_, &AppDelegate::deviceInfoTimer_, &AppDelegate::timer_}) {
        if (auto timer = takeTimer(slot)) {
            timer->invalidate();
        }
    }
}

std::shared_ptr<RunLoopTimer> AppDelegate::takeTimer(
    std::shared_ptr<RunLoopTimer> AppDelegate::*slot) {
    std::lock_guard lock(timerMutex_);
    return std::exchange(this->*slot, nullptr);
}

std::shared_ptr<RunLoopTimer> AppDelegate::repeating(double seconds,
                                                     void (AppDelegate::*action)()) {
    return scheduleRepeatingRunLoopTimer(
        seconds,
        [weak = serviceWeak(*this), action] {
            if (auto self = weak.lock()) {
                ((*self).*action)();
            }
        },
        deps_.clock(), deps_.startTimerQueue());
}

bool AppDelegate::hasDeviceInfoTimer() const {
    std::lock_guard lock(timerMutex_);
    return deviceInfoTimer_ != nullptr;
}
bool AppDelegate::hasLocationTimer() const {
    std::lock_guard lock(timerMutex_);
    return timer_ != nullptr;
}
bool AppDelegate::hasAutoRefreshTimer() const {
    std::lock_guard lock(timerMutex_);
    return autoRefreshTimer_ != nullptr;
}

// Enrollment state

void AppDelegate::refreshEnrollStatus() {
    const auto enrollment = deps_.enrollment();
    // The status tab takes the same state 3, so either one starts the check.
    if (!enrollment->beginStatusCheck()) {
        return;
    }
    enrollment->enrolledStatus(true, [weak = serviceWeak(*this)](std::optional<bool> enrolled) {
        const int status = !enrolled ? EnrollmentService::kUnknown
                                     : (*enrolled ? EnrollmentService::kEnrolled
                                                  : EnrollmentService::kNotEnrolled);
        if (auto self = weak.lock()) {
            self->handleEnrollStatus(status);
        }
    });
}

void AppDelegate::handleEnrollStatus(int status) {
    deps_.enrollment()->setIsEnrolled(status);
    LOG_INFO("refresh reached");
    deps_.notifications().post(kRefresh);
    switch (status) {
        case EnrollmentService::kNotEnrolled:
            setUpForUnEnrolledState();
            break;
        case EnrollmentService::kEnrolled:
            setUpForEnrolledState();
            break;
        case EnrollmentService::kUnknown:
            deps_.notifications().post(kDismissEnrollVC);
            endAutoRefreshTimer();
            break;
        default:
            LOG_INFO("Enroll status: " + std::to_string(status));
            break;
    }
}

void AppDelegate::endAutoRefreshTimer() {
    if (auto timer = takeTimer(&AppDelegate::autoRefreshTimer_)) {
        timer->invalidate();
    }
}

void AppDelegate::checkForEnrolProfile() {
    DispatchQueue::global().async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        const bool present = self->deps_.isEnrollmentProfileInstalled();
        const int state = self->deps_.enrollment()->isEnrolled();
        if ((present && state != EnrollmentService::kEnrolled) ||
            (!present && state == EnrollmentService::kEnrolled)) {
            self->deps_.notifications().post(kRefresh);
            self->deps_.notifications().post(kRefreshEnrollStatus);
        } else {
            LOG_INFO("Enroll status: " + std::to_string(state));
        }
    });
}

void AppDelegate::startAutoRefreshTimer() {
    auto timer = repeating(limits::kAutoRefreshInterval, &AppDelegate::checkForEnrolProfile);
    auto previous = [&] {
        std::lock_guard lock(timerMutex_);
        return std::exchange(autoRefreshTimer_, std::move(timer));
    }();
    if (previous) {
        previous->invalidate();
    }
}

void AppDelegate::setUpForEnrolledState() {
    deps_.notifications().post(kDismissEnrollVC);
    sendDeviceTokenToServer();

    if (!Utility::hasManagedLocationConfig() && !hasLocationTimer()) {
        deps_.startTimerQueue().async([weak = serviceWeak(*this)] {
            auto self = weak.lock();
            // Two set-ups in a row both find no timer before either block has run.
            if (!self || self->hasLocationTimer()) {
                return;
            }
            LOG_INFO("Default Time Location Enable : refresh()");
            self->startLocationTimer(limits::kDefaultLocationInterval);
            LOG_INFO("Timer location update initial call : refresh()");
            self->deps_.inventory()->startLocationTracking();
        });
    }

    if (auto timer = takeTimer(&AppDelegate::autoRefreshTimer_)) {
        timer->invalidate();
    }

    deps_.startTimerQueue().async([weak = serviceWeak(*this)] {
        auto self = weak.lock();
        if (!self || self->hasDeviceInfoTimer()) {
            return;
        }
        auto timer =
            self->repeating(limits::kDeviceInfoInterval, &AppDelegate::sendDeviceInfoToServer);
        {
            std::lock_guard lock(self->timerMutex_);
            self->deviceInfoTimer_ = std::move(timer);
        }
        self->sendDeviceInfoToServer();
    });

    const auto loginPlugin = deps_.loginPlugin();
    if (loginPlugin->updateHostNameUsingOSLoginProfile() &&
        loginPlugin->hostNameConfigAllowsRefresh()) {
        loginPlugin->refreshIDPUserName(
            [loginPlugin] { loginPlugin->checkHostNameStatusAndUpdateToSever(); });
    }

    if (const auto managed = UserDefaults::standard().dictionary(kManagedConfiguration)) {
        loginPlugin->checkOSLoginProfileDataExist(*managed);
    }
}

void AppDelegate::setUpForUnEnrolledState() {
    if (auto timer = takeTimer(&AppDelegate::deviceInfoTimer_)) {
        timer->invalidate();
    }
    if (!Utility::hasManagedLocationConfig()) {
        if (auto timer = takeTimer(&AppDelegate::timer_)) {
            timer->invalidate();
        }
        LOG_INFO("Stop the location service because device is not enrolled.");
    }
    deps_.loginPlugin()->removeOSLoginConfig();
    deps_.passwordRotation()->setUpForUnEnrolledState();
}

void AppDelegate::sendDeviceInfoToServer() {
    deps_.inventory()->checkCompliance();
    deps_.inventory()->sendDeviceInfo();
}

void AppDelegate::startLocationTimer(double seconds) {
    if (auto timer = takeTimer(&AppDelegate::timer_)) {
        timer->invalidate();
    }
    if (seconds <= 0) {
        return;
    }
    auto timer = repeating(seconds, &AppDelegate::locationTick);
    auto previous = [&] {
        std::lock_guard lock(timerMutex_);
        return std::exchange(timer_, std::move(timer));
    }();
    if (previous) {
        previous->invalidate();
    }
}

void AppDelegate::stopLocationTimer() {
    if (auto timer = takeTimer(&AppDelegate::timer_)) {
        timer->invalidate();
    }
}

void AppDelegate::locationTick() {
    LOG_INFO("Timer location update call : startLocationTracking()");
    LOG_INFO("Setting lastLocationTimeToServer to nil for timely update.");
    deps_.inventory()->clearLastLocationTimeSent();
    deps_.inventory()->startLocationTracking();
}

void AppDelegate::applyJITSettings(const PlistDictionary& settings) {
    deps_.agentSettings().applyJITSettings(settings);
}

// Push token

void AppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<unsigned char>& token) {
    const std::string text = hexOf(token);
    // Kept as the identity getter reads the token: plain, not enciphered.
    UserDefaults& defaults = UserDefaults::standard();
    defaults.set(std::string(rawValue(EncryptedSettingKey::deviceToken)), PlistValue(text));
    defaults.synchronize();
    deps_.enrollment()->setIsDeviceTokenSendToServer(false);
    LOG_INFO("DeviceToken: " + text);
    deps_.notifications().post(kRefresh);
    deps_.notifications().post(kRefreshEnrollStatus);
}

void AppDelegate::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    LOG_INFO("Remote notification support is unavailable due to error: " + error.description);
    deps_.notifications().post(kRefresh);
    deps_.notifications().post(kRefreshEnrollStatus);
}

void AppDelegate::sendDeviceTokenToServer() {
    const std::string deviceId = Utility::getValue(EncryptedSettingKey::deviceId);
    const std::string token = Utility::getValue(EncryptedSettingKey::deviceToken);
    const std::string serverPath = Utility::getValue(EncryptedSettingKey::serverPath);
    const auto enrollment = deps_.enrollment();
    if (deviceId.empty() || token.empty() || serverPath.empty() ||
        enrollment->isDeviceTokenSendToServer()) {
        return;
    }
    const nlohmann::json body = {{"DeviceToken", token}, {"DeviceID", deviceId}};
    const std::string url = serverPath + "/getdevicetoken";
    LOG_INFO(url);
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = body.dump(2);
    deps_.httpSession()->dataTask(std::move(request), [weak = serviceWeak(*enrollment)](
                                                          http::DataResult result) {
        if (!result.response || !result.data) {
            LOG_INFO("error=" + (result.error ? result.error->description : std::string("nil")));
            return;
        }
        if (result.response->statusCode == 200) {
            if (auto service = weak.lock()) {
                service->setIsDeviceTokenSendToServer(true);
            }
        }
    });
}

// Reopen, activation, push and sign-in

bool AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    const auto windows = Utility::shared().neighbours().windows;
    if (windows && !windows->hasWindowTitled(kAgentWindowTitle)) {
        windows->showMainWindow();
    }
    deps_.application()->setActivationPolicy(ui::ActivationPolicy::regular);
    if (windows && !hasVisibleWindows) {
        windows->bringWindowsToFront(kAgentWindowTitle);
    }
    return true;
}

void AppDelegate::applicationWillBecomeActive() {
    if (!hasAutoRefreshTimer()) {
        checkForEnrolProfile();
    }
}

void AppDelegate::handleGetURLEvent(const std::optional<std::string>& url) {
    const auto flow = currentAuthorizationFlow();
    deps_.sessionEvents().handleGetURLEvent(url, flow.get());
}

void AppDelegate::didReceiveRemoteNotification(const nlohmann::json& payload) {
    deps_.sessionEvents().didReceiveRemoteNotification(payload);
}

std::shared_ptr<shell::AuthorizationFlow> AppDelegate::currentAuthorizationFlow() const {
    std::lock_guard lock(flowMutex_);
    return currentAuthorizationFlow_;
}

void AppDelegate::setCurrentAuthorizationFlow(std::shared_ptr<shell::AuthorizationFlow> flow) {
    std::lock_guard lock(flowMutex_);
    currentAuthorizationFlow_ = std::move(flow);
}

// Quit rules

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate(
    std::optional<std::uint32_t> quitReason) {
    deps_.application()->setActivationPolicy(ui::ActivationPolicy::prohibited);
    const char* systemQuit = nullptr;
    if (quitReason) {
        switch (*quitReason) {
            case ui::fourCharCode("logo"):
            case ui::fourCharCode("rlgo"):
                systemQuit = "applicationShouldTerminate-> Logout";
                break;
            case ui::fourCharCode("rest"):
            case ui::fourCharCode("rrst"):
                systemQuit = "applicationShouldTerminate-> Restart";
                break;
            case ui::fourCharCode("rsdn"):
            case ui::fourCharCode("shut"):
                systemQuit = "applicationShouldTerminate-> Shutdown";
                break;
            case 0:
                LOG_INFO("applicationShouldTerminate-> don't know");
                return TerminateReply::terminateCancel;
            default:
                break;
        }
    }
    if (!systemQuit) {
        LOG_INFO("applicationShouldTerminate-> Cmd-Q, Quit menu item, ..., etc");
        return TerminateReply::terminateCancel;
    }
    deps_.inventory()->agentKillOrUptimeDisableHandling();
    LOG_INFO(systemQuit);
    return TerminateReply::terminateNow;
}

void AppDelegate::applicationWillTerminate() {
    deps_.saveDatabase();
    const auto loginPlugin = deps_.loginPlugin();
    loginPlugin->saveTimerState();
    loginPlugin->saveCACheckTimerState();
    loginPlugin->invalidateConditionalAccessTimer();
}

void AppDelegate::handleQuitRequest(std::optional<std::uint32_t> quitReason) {
    if (applicationShouldTerminate(quitReason) != TerminateReply::terminateNow) {
        return;
    }
    applicationWillTerminate();
    if (onTerminate_) {
        onTerminate_();
    }
}

// Start-up

void AppDelegate::startReachability() {
    LOG_INFO("Starting reachability notifications");
    auto made = Reachability::make(&deps_.networkMonitorQueue(), deps_.networkTargets(),
                                   deps_.notifications());
    std::optional<Error> failure;
    if (!made) {
        failure = made.error();
    } else {
        reachability_ = made.value();
        failure = reachability_->startMonitoring();
        deps_.setNetworkOnline([monitor = std::weak_ptr<Reachability>(reachability_)] {
            const auto current = monitor.lock();
            return current && current->isReachable();
        });
    }
    if (failure) {
        LOG_INFO("Reachability init: Error occured while starting reachability notifications: " +
                 failure->description);
    }
}

void AppDelegate::applicationDidFinishLaunching() {
    UserDefaults& defaults = UserDefaults::standard();
    const auto releaseNetworkAnnouncements = holdNetworkAnnouncementsUntilStarted();
    startJustInTimeAccessAndLoginProfiles();
    reapplyLoginSectionAfterUpdate();
    ejectUSBsWhenBlocked(defaults);
    logHMACMode();
    startNetworkMonitor();
    createSharedServices();
    refreshApplications();
    deps_.enrollment()->enrollFromManagedConfiguration();
    convertAnalyticsDatesToGregorian();
    becomeNotificationDelegate();
    restoreDeviceAndGroupName(defaults);
    restoreIdentityValues();
    reapplyAnalyticsSectionWithoutCustomerDetails(defaults);
    UserDefaultsUtil::syncAllData();
    trackActiveApplicationWhenUptimeTracked();
    handleURLEvents();
    requestFullDiskAccessOnce(defaults);
    requestNotificationPermission();
    deps_.passwordRotation()->createLAPSService();
    deps_.dispatcher(*this).startObserving(defaults);
    observeScreensAndActivations();
    registerForPushNotifications();
    deps_.sessionEvents().startUserLoginMonitoring();
    requestMicrophoneAccess();
    recordScreenResolutionExceptOnIntel();
    observeStatusChecksAndSupportPrompt();
    observeMountedVolumes();
    Utility::shared().startPollingAfterDelay();
    reapplyLocationSection(defaults);
    startJobQueues();
    fetchFirstJobWhenProfilePresent();
    observeNewLoginSessions();
    enterDebugModeWhenAsked(defaults);
    checkRemoteSupportPermissionInBackground();
    releaseNetworkAnnouncements();
}

std::function<void()> AppDelegate::holdNetworkAnnouncementsUntilStarted() {
    // The network monitors' announcements (the just-in-time service's and the start's own) wait
    // for the rest of the start, as they did when they came on the main queue: their observers
    // (the long poll, the job queues) find the server's address and the managed configuration
    // that the start sets further down.
    const auto started = std::make_shared<std::promise<void>>();
    deps_.networkMonitorQueue().async(
        [startDone = started->get_future().share()] { startDone.wait(); });
    return [started] { started->set_value(); };
}

void AppDelegate::startJustInTimeAccessAndLoginProfiles() {
    deps_.jit().createJITService();
    deps_.loginPlugin()->createGlimtData();
}

void AppDelegate::reapplyLoginSectionAfterUpdate() {
    if (!AgentVersionManager::isAgentUpdated(kAgentVersionKey)) {
        return;
    }
    const auto loginPlugin = deps_.loginPlugin();
    const auto cached = loginPlugin->getProfileData(false);
    if (!cached || !cached->enableOSLogin) {
        return;
    }
    LOG_INFO("OSLogin is enabled and Agent is updated");
    shell::ProfileData profile;
    if (const auto loaded = loginPlugin->loadProfileData()) {
        profile = *loaded;
    } else {
        profile.clearIDPRecord = true;
    }
    loginPlugin->setGlimtCheckSum("");
    profile.checksum.clear();
    loginPlugin->saveProfileData(profile);
}

void AppDelegate::ejectUSBsWhenBlocked(UserDefaults& defaults) {
    if (defaults.string("BlockUSBEnabled") == "true") {
        deps_.inventory()->ejectAllUSBsAtLaunch();
    } else {
        LOG_INFO("blockUSBEnabled is not set enabled");
    }
}

void AppDelegate::logHMACMode() {
    deps_.hmacStatus([](bool running) {
        LOG_INFO(std::string("HMAC ") + (running ? "is running" : "is not configured") + ".");
    });
}

void AppDelegate::startNetworkMonitor() {
    deps_.notifications().addObserver(
        Reachability::kChangedNotification, &deps_.networkMonitorQueue(),
        [weak = serviceWeak(*this)](const Notification& notification) {
            if (auto self = weak.lock()) {
                self->deps_.sessionEvents().reachabilityChanged(notification);
            }
        });
    startReachability();
}

void AppDelegate::createSharedServices() {
    // The wiring builds each service on its first use: this order is the order they come up in.
    deps_.passwordRotation()->createDailyScheduler();
    deps_.remoteSupport()->createRemoteService();
    deps_.jobQueues();
    const auto apps = deps_.appManagement();
    apps->createAppFileOldService();
    deps_.inventory()->createAnalyticsService();
    deps_.enrollment();
    apps->obtainAppService();
}

void AppDelegate::refreshApplications() {
    const auto apps = deps_.appManagement();
    apps->refreshApps();
    apps->isHomebrewInstalled([apps](bool installed) {
        if (installed) {
            apps->changeBrewOwnerShip();
        }
    });
}

void AppDelegate::convertAnalyticsDatesToGregorian() {
    deps_.inventory()->updateAnalyticstDateToGregorian("LoginLogoutLastDateDataSent");
    deps_.inventory()->updateAnalyticstDateToGregorian("UptimeLastDateDataSent");
}

void AppDelegate::becomeNotificationDelegate() {
    deps_.application()->setNotificationDelegate("AppDelegate");
    if (const auto center = Utility::shared().neighbours().notifications) {
        center->setResponseHandler(
            [weak = serviceWeak(*this)](const ui::NotificationResponse& response) {
                if (auto self = weak.lock()) {
                    self->deps_.sessionEvents().didReceiveNotificationResponse(response, nullptr);
                }
            });
    }
}

void AppDelegate::restoreDeviceAndGroupName(UserDefaults& defaults) {
    // Only as a pair.
    const auto deviceName = defaults.string("DeviceName");
    const auto groupName = defaults.string("GroupName");
    if (deviceName && groupName) {
        const auto enrollment = deps_.enrollment();
        enrollment->setDeviceNameString(*deviceName);
        enrollment->setGroupNameString(*groupName);
    }
}

void AppDelegate::restoreIdentityValues() {
    Utility::shared();
    Utility::setCustomerDetailsInDefaults(
        DmiSerialNumber(paths::resolve("/sys"), paths::resolve("/etc/machine-id")),
        *deps_.profileLookup());
}

void AppDelegate::reapplyAnalyticsSectionWithoutCustomerDetails(UserDefaults& defaults) {
    if (!defaults.object("UptimeTrackingCustomerDetail") ||
        !defaults.object("LoginLogoutTrackingCustomerDetail")) {
        defaults.set("AnalyticsCheckSum", PlistValue(std::string()));
    }
}

void AppDelegate::trackActiveApplicationWhenUptimeTracked() {
    if (deps_.inventory()->isAnalyticsTrackingEnabled("Uptime")) {
        deps_.inventory()->addCurrentActiveAppInDB();
    }
}

void AppDelegate::handleURLEvents() {
    deps_.application()->setURLEventHandler(
        [weak = serviceWeak(*this)](std::optional<std::string> url) {
            if (auto self = weak.lock()) {
                self->handleGetURLEvent(url);
            }
        });
}

void AppDelegate::requestFullDiskAccessOnce(UserDefaults& defaults) {
    // At most once per preferences domain.
    const auto application = deps_.application();
    if (application->fullDiskAccessStatus() != ui::FullDiskAccessStatus::authorized &&
        defaults.integer("hasFullDiskAccessPermission") != 1) {
        application->requestFullDiskAccess();
        defaults.set("hasFullDiskAccessPermission", PlistValue(std::int64_t{1}));
        defaults.synchronize();
    }
}

void AppDelegate::requestNotificationPermission() {
    deps_.application()->requestNotificationAuthorization([](bool, std::optional<Error> error) {
        if (error) {
            LOG_INFO("Notification requestAuthorization error " + error->description);
        }
    });
}

void AppDelegate::observeScreensAndActivations() {
    ui::WorkspaceEvents& workspace = deps_.workspace();
    const auto weak = serviceWeak(*this);
    workspace.addObserver(ui::WorkspaceEvent::screensDidSleep, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) {
            self->deps_.sessionEvents().screenWentToSleep();
        }
    });
    workspace.addObserver(ui::WorkspaceEvent::screensDidWake, nullptr, [weak](const auto&) {
        if (auto self = weak.lock()) {
            self->deps_.sessionEvents().screenDidWakeup();
        }
    });
    workspace.addObserver(ui::WorkspaceEvent::didActivateApplication, nullptr,
                          [weak](const ui::WorkspaceEventInfo& info) {
                              if (auto self = weak.lock()) {
                                  self->deps_.sessionEvents().activated(info);
                              }
                          });
}

void AppDelegate::registerForPushNotifications() {
    // The answer comes later on the main loop.
    const auto weak = serviceWeak(*this);
    deps_.application()->registerForRemoteNotifications(
        [weak](std::vector<unsigned char> token) {
            if (auto self = weak.lock()) {
                self->didRegisterForRemoteNotificationsWithDeviceToken(token);
            }
        },
        [weak](Error error) {
            if (auto self = weak.lock()) {
                self->didFailToRegisterForRemoteNotificationsWithError(error);
            }
        });
}

void AppDelegate::requestMicrophoneAccess() {
    deps_.application()->requestMicrophoneAccess([](bool granted) {
        LOG_INFO(granted ? "[DEBUG] Permission granted" : "[DEBUG] Permission is not granted");
    });
}

void AppDelegate::recordScreenResolutionExceptOnIntel() {
    if (deps_.machineName().find("x86_64") == std::string::npos) {
        Utility::shared().setCurrentResolution(deps_.inventory()->getCurrentScreenResolution());
    }
}

void AppDelegate::observeStatusChecksAndSupportPrompt() {
    const auto weak = serviceWeak(*this);
    deps_.notifications().addObserver(kRefreshEnrollStatus, nullptr, [weak](const Notification&) {
        if (auto self = weak.lock()) {
            self->refreshEnrollStatus();
        }
    });
    deps_.notifications().addObserver("callingAutoDismissalPopup", nullptr,
                                      [weak](const Notification&) {
                                          if (auto self = weak.lock()) {
                                              self->deps_.remoteSupport()->handlePromptRequest();
                                          }
                                      });
}

void AppDelegate::observeMountedVolumes() {
    deps_.workspace().addObserver(
        ui::WorkspaceEvent::didMount, nullptr,
        [weak = serviceWeak(*this)](const ui::WorkspaceEventInfo& info) {
            if (auto self = weak.lock()) {
                self->deps_.sessionEvents().volumeDidMount(info.volumePath);
            }
        });
}

void AppDelegate::reapplyLocationSection(UserDefaults& defaults) {
    defaults.remove("LocationCheckSum");
    defaults.synchronize();
}

void AppDelegate::startJobQueues() {
    // Both queues, enrolled or not.
    const auto jobs = deps_.jobQueues();
    if (!jobs->isJobManagerRunning()) {
        jobs->startJobManagerAndMoveAllInprogressToPending();
    }
    if (!jobs->isJobAckManagerRunning()) {
        jobs->startJobAckManagerAndMoveAllInprogressToPending();
    }
}

void AppDelegate::fetchFirstJobWhenProfilePresent() {
    fetchNextJobWhenProfilePresent(deps_.profileLookup()->getEnrollmentProfileDetails().has_value(),
                                   "calling Get getNextJobQueue from app DidFinishLaunching",
                                   [jobs = deps_.jobQueues()](std::function<void()> completion) {
                                       jobs->getNextJobQueue(std::move(completion));
                                   });
}

void AppDelegate::observeNewLoginSessions() {
    deps_.workspace().addObserver(
        ui::WorkspaceEvent::sessionDidBecomeActive, &deps_.newSessionQueue(),
        [weak = serviceWeak(*this)](const ui::WorkspaceEventInfo& info) {
            auto self = weak.lock();
            if (!self) {
                return;
            }
            LOG_INFO("New User Session became active! UserName : " + info.userFullName);
            self->deps_.inventory()->sendDeviceInfo();
            self->deps_.passwordRotation()->loginSuccess(self->deps_.consoleUser());
        });
}

void AppDelegate::enterDebugModeWhenAsked(UserDefaults& defaults) {
    // Off as delivered.
    if (deps_.debugMode()) {
        deps_.sessionEvents().setupDebugMode();
        defaults.set("AutoReloadActive", PlistValue(false));
        TestingSupport::handleLaunchArguments(deps_.launchArguments(), deps_.notifications(),
                                              deps_.debugMode());
    }
}

void AppDelegate::checkRemoteSupportPermissionInBackground() {
    DispatchQueue::global().async([weak = serviceWeak(*this)] {
        if (auto self = weak.lock()) {
            self->deps_.remoteSupport()->checkLogFileAndLaunchFlutter(true);
        }
    });
}

}  // namespace corvane
