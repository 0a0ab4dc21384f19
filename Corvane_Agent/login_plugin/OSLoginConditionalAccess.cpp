#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"

#include <pugixml.hpp>

#include <charconv>
#include <chrono>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/login_plugin/LoginPluginLimits.h"
#include "Corvane_Agent/login_plugin/RestartAlert.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/dispatch/DispatchTimer.h"
#include "platform/dispatch/OwnerWeak.h"
#include "platform/ui/Windows.h"

namespace corvane::login {

namespace {

constexpr const char* kRequestDeclaration = "<?xml version='1.0' standalone='yes' ?>";
constexpr const char* kDeviceServicesPath = "/deviceservices.ashx";
using limits::kComplianceCountdownSeconds;
using limits::kIPRetryCount;
using limits::kIPRetryDelay;
using limits::kKilledAppSeconds;
constexpr double kCACheckSeconds = 3600.0;

// Doubles as the log lines write them: "4.0", "0.5".
std::string doubleText(double value) {
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.find_first_of(".e") == std::string::npos && text.find("inf") == std::string::npos &&
        text.find("nan") == std::string::npos) {
        text += ".0";
    }
    return text;
}

void textElement(XMLUtil& xml, std::string_view name, std::string_view text) {
    xml.startElement(name).appendText(text).endElement();
}

std::string ipAddressOf(const std::string& reply) {
    pugi::xml_document document;
    if (!document.load_string(reply.c_str())) {
        return "";
    }
    return document.child("Response").child("IpAddress").text().as_string();
}

std::string ipFencesText(const std::vector<IPFence>& fences) {
    std::string text = "[";
    for (std::size_t i = 0; i < fences.size(); ++i) {
        text += (i == 0 ? "" : ", ") + std::string("IPFence(ipType: ") +
                std::to_string(fences[i].ipType) + ", startIP: \"" + fences[i].startIP +
                "\", endIP: \"" + fences[i].endIP + "\")";
    }
    return text + "]";
}

}  // namespace

OSLoginConditionalAccess::OSLoginConditionalAccess(Collaborators collaborators)
    : c_(std::move(collaborators)) {}

OSLoginConditionalAccess::~OSLoginConditionalAccess() {
    invalidateTimer();
}

// Fence check

void OSLoginConditionalAccess::startComplianceCheck() {
    const auto weak = serviceWeak(*this);
    isIPInRange([weak](bool verdict) {
        if (auto self = weak.lock()) {
            self->finishComplianceCheck(verdict);
        }
    });
}

void OSLoginConditionalAccess::isIPInRange(std::function<void(bool)> completion) {
    const ProfileData profile = c_.profile();
    const bool enabled =
        profile.conditional ? profile.conditional->deviceCompliance : c_.deviceComplianceEnabled();
    if (!enabled) {
        return;
    }
    LOG_INFO("[CA] Checking IP range...");
    auto self = shared_from_this();
    getPublicIP(kIPRetryCount, [self, completion = std::move(completion)](std::string address) {
        LOG_INFO("[CA] Public IP: " + address);
        const auto fences = self->c_.ipFences();
        bool verdict = false;
        if (!fences || fences->empty()) {
            LOG_INFO("[CA] No IP Fence Data");
            verdict = true;
        } else if (address.empty()) {
            LOG_INFO("[CA] Public IP is empty");
        } else if (anyIPFenceMatches(*fences, address)) {
            LOG_INFO("[CA] IP with in the range");
            verdict = true;
        } else {
            LOG_INFO("[CA] No Macthed are found " + ipFencesText(*fences));
        }
        completion(verdict);
    });
}

void OSLoginConditionalAccess::getPublicIP(int retryCount,
                                           std::function<void(std::string)> completion) {
    const std::string deviceId = c_.setting(EncryptedSettingKey::deviceId);
    const std::string customerId = c_.setting(EncryptedSettingKey::custemerID);
    if (deviceId.empty() || customerId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    XMLUtil request;
    request.appendRaw(kRequestDeclaration).startElement("Request");
    textElement(request, "MsgType", "Job");
    textElement(request, "SubMsgType", "GetIpAddress");
    textElement(request, "DeviceID", deviceId);
    textElement(request, "CustomerID", customerId);
    request.endElement();
    auto self = shared_from_this();
    c_.post(kDeviceServicesPath, request.build(), "getPublicIP(retryCount:completion:)",
            [self, retryCount, completion = std::move(completion)](Result<std::string> reply) {
                self->handleIPReply(reply, retryCount, completion);
            });
}

void OSLoginConditionalAccess::handleIPReply(const Result<std::string>& reply, int retryCount,
                                             std::function<void(std::string)> completion) {
    if (!reply) {
        LOG_ERROR("getting IP had an error:" + errorDescription(reply.error()));
        retryOrGiveUp("Retrying in 5 seconds... (", retryCount, std::move(completion));
        return;
    }
    std::string address = ipAddressOf(reply.value());
    if (!address.empty()) {
        completion(std::move(address));
        return;
    }
    retryOrGiveUp("Received empty response. Retrying in 5 seconds... (", retryCount,
                  std::move(completion));
}

void OSLoginConditionalAccess::retryOrGiveUp(const std::string& retryLine, int retryCount,
                                             std::function<void(std::string)> completion) {
    if (retryCount > 1) {
        LOG_INFO(retryLine + std::to_string(retryCount - 1) + " attempt left)");
        // The check owns timers: the retry must not be where it ends.
        c_.queue->asyncAfter(
            *c_.clock, kIPRetryDelay,
            [weak = serviceWeak(*this), retryCount, completion = std::move(completion)] {
                if (const auto self = weak.lock()) {
                    self->getPublicIP(retryCount - 1, completion);
                }
            });
        return;
    }
    LOG_WARN("No public IP found");
    completion("");
}

void OSLoginConditionalAccess::finishComplianceCheck(bool ipVerdict) {
    if (updateHostNameUsingOSLoginProfile() && c_.hostNameConfigAllowsRefresh &&
        c_.hostNameConfigAllowsRefresh() && c_.startDeviceNameRefresh) {
        c_.startDeviceNameRefresh();
    }
    auto messages = checkAllComplaintAndSend(ipVerdict);
    if (!messages.empty()) {
        // Set before the alert's block is queued, which starts the countdown from them.
        setCountdownSeconds(kComplianceCountdownSeconds);
        std::vector<std::string> message;
        for (auto& part : messages) {
            message.insert(message.end(), part.begin(), part.end());
        }
        postWarningOnMainQueue(std::move(message));
        return;
    }
    c_.preferences->set(kForcedLoggedOutCountKey, PlistValue(std::int64_t{0}));
    c_.preferences->synchronize();
}

std::vector<FenceMessage> OSLoginConditionalAccess::checkAllComplaintAndSend(bool isIPComplaint) {
    std::vector<FenceMessage> warnings;
    const auto fences = c_.ipFences();
    if (fences && !fences->empty() && !isIPComplaint) {
        warnings.push_back(ipViolationMessage());
    }
    isConnectedToSSID(warnings);
    isCurrentTimeWithinRange(warnings);
    isWithinGeoFence(warnings);
    if (warnings.empty()) {
        LOG_INFO("[CA] All compliance checks passed. No warnings necessary.");
        return {};
    }
    if (c_.preferences->integer(kForcedLoggedOutCountKey).value_or(0) > 2) {
        // Started before the alert is queued, and whatever the main queue does.
        setCountdownSeconds(kComplianceCountdownSeconds);
        loadTimerState();
        scheduleTimer();
    }
    if (warnings.size() >= 2) {
        LOG_INFO("[CA] Two or more condition is violated, " + describeMessages(warnings));
        return {multipleViolationsMessage()};
    }
    LOG_INFO("[CA] One condition is violated, " + describeMessages(warnings));
    return warnings;
}

void OSLoginConditionalAccess::isConnectedToSSID(std::vector<FenceMessage>& warnings) {
    const ProfileData profile = c_.profile();
    if (!profile.conditional || profile.conditional->networkFence.empty()) {
        LOG_INFO("[CA] No SSID Fence Data");
        return;
    }
    const auto name = c_.wifiNetworkName ? c_.wifiNetworkName() : std::nullopt;
    if (!name || name->empty()) {
        LOG_INFO("[CA] No Wi-Fi interface found.");
        return;
    }
    for (const auto& fence : profile.conditional->networkFence) {
        if (fence.ssid == *name) {
            return;
        }
    }
    warnings.push_back(wifiViolationMessage());
}

void OSLoginConditionalAccess::isCurrentTimeWithinRange(std::vector<FenceMessage>& warnings) {
    const ProfileData profile = c_.profile();
    if (!profile.conditional) {
        LOG_INFO("[CA] No time Fence Data");
        return;
    }
    const auto& conditional = *profile.conditional;
    if (conditional.timeFence.empty() && conditional.dateFence.empty()) {
        return;
    }
    const auto now = c_.clock->now();
    if (isTimeFenceCompliant(conditional.timeFence, weekdayNumber(now), now) ||
        isDateIsComplaint(conditional.dateFence, now)) {
        return;
    }
    warnings.push_back(timeViolationMessage());
}

void OSLoginConditionalAccess::isWithinGeoFence(std::vector<FenceMessage>& warnings) {
    const auto location = currentLocation();
    if (!location) {
        return;
    }
    const auto fences = c_.geoFences();
    if (!fences || fences->empty()) {
        return;
    }
    if (!anyGeoFenceContains(*fences, location->latitude, location->longitude)) {
        warnings.push_back(locationViolationMessage());
    }
}

bool OSLoginConditionalAccess::updateHostNameUsingOSLoginProfile() const {
    std::lock_guard lock(mutex_);
    return updateHostNameUsingOSLoginProfile_;
}

void OSLoginConditionalAccess::setUpdateHostNameUsingOSLoginProfile(bool update) {
    std::lock_guard lock(mutex_);
    updateHostNameUsingOSLoginProfile_ = update;
}

// Hands the provider's positions and failures to the check while it lives.
class OSLoginConditionalAccess::LocationDelegate : public LocationManagerDelegate {
  public:
    explicit LocationDelegate(std::weak_ptr<OSLoginConditionalAccess> owner)
        : owner_(std::move(owner)) {}
    void didUpdateLocations(const std::vector<LocationFix>& locations) override {
        if (const auto owner = owner_.lock()) {
            std::vector<CALocation> positions;
            for (const auto& fix : locations) {
                positions.push_back({fix.latitude, fix.longitude});
            }
            owner->didUpdateLocations(positions);
        }
    }
    void didFailWithError(const Error& error) override {
        if (const auto owner = owner_.lock()) {
            owner->didFailWithError(error.description);
        }
    }

  private:
    const std::weak_ptr<OSLoginConditionalAccess> owner_;
};

void OSLoginConditionalAccess::requestLocation() {
    if (c_.locationProvider) {
        // The service's best accuracy.
        constexpr double kBestAccuracy = -1;
        auto delegate = std::make_shared<LocationDelegate>(weak_from_this());
        auto manager = c_.locationProvider->makeLocationManager(delegate);
        manager->setDesiredAccuracy(kBestAccuracy);
        manager->startUpdatingLocation();
        std::lock_guard lock(mutex_);
        locationDelegate_ = std::move(delegate);
        locationManager_ = std::move(manager);
    }
    LOG_INFO("[CA][LOC] Initialised location manager and CA Manager");
    LOG_INFO("[CA][LOC] End of initialised location manager and CA Manager");
}

void OSLoginConditionalAccess::didUpdateLocations(const std::vector<CALocation>& locations) {
    std::string list = "[";
    for (std::size_t i = 0; i < locations.size(); ++i) {
        list += (i == 0 ? "<" : ", <") + doubleText(locations[i].latitude) + "," +
                doubleText(locations[i].longitude) + ">";
    }
    LOG_INFO("[CA][LOC] Got locations = " + list + "]");
    if (locations.empty()) {
        return;
    }
    const auto& last = locations.back();
    LOG_INFO("[CA][LOC] Current Location - Latitude: " + doubleText(last.latitude) +
             ", Longitude: " + doubleText(last.longitude));
    std::lock_guard lock(mutex_);
    if (locationManager_) {
        locationManager_->stopUpdatingLocation();
    }
    currentLocation_ = last;
}

void OSLoginConditionalAccess::didFailWithError(const std::string& description) {
    LOG_INFO("[CA][LOC] Failed to get location: " + description);
}

std::optional<CALocation> OSLoginConditionalAccess::currentLocation() const {
    std::lock_guard lock(mutex_);
    return currentLocation_;
}

// Countdown

bool OSLoginConditionalAccess::userSessionTerminated() const {
    std::lock_guard lock(mutex_);
    return userSessionTerminated_;
}

void OSLoginConditionalAccess::setUserSessionTerminated(bool terminated) {
    std::lock_guard lock(mutex_);
    userSessionTerminated_ = terminated;
}

void OSLoginConditionalAccess::postWarningOnMainQueue(std::vector<std::string> message) {
    auto self = shared_from_this();
    c_.mainQueue->async([self, message = std::move(message)] {
        self->startCACheckTimerAndPostNotification(message);
    });
}

void OSLoginConditionalAccess::startCACheckTimerAndPostNotification(
    const std::vector<std::string>& message) {
    auto& windows = c_.windows();
    if (!windows.hasWindowTitled(kMainWindowTitle)) {
        windows.showMainWindow();
    }
    const bool active = c_.isApplicationActive && c_.isApplicationActive();
    LOG_INFO(std::string("isActive:-") + (active ? "true" : "false"));
    windows.setActivationPolicy(ui::ActivationPolicy::regular);
    windows.bringWindowsToFront(kMainWindowTitle);
    windows.activateIgnoringOtherApps();
    // The window comes forward before the countdown starts; the main queue waits meanwhile.
    c_.clock->sleepFor(limits::kWindowForwardPause);
    loadTimerState();
    scheduleTimer();
    const auto presentation = windows.hasWindowTitled(kMainWindowTitle)
                                  ? ui::AlertPresentation::sheet
                                  : ui::AlertPresentation::modal;
    windows.presentWarningAlert(std::make_shared<RestartAlert>(message, staticTime(), presentation),
                                presentation);
}

double OSLoginConditionalAccess::loadTimerState() {
    const double saved = c_.preferences->real(kTimerKey).value_or(0);
    const double savedAt = c_.preferences->real(kTimestampKey).value_or(0);
    const double elapsed = nowSeconds() - savedAt;
    bool killed = false;
    double result;
    {
        std::lock_guard lock(countdownMutex_);
        result = staticTime_;
        if (saved > 0 && savedAt > 0) {
            if (saved < elapsed) {
                killed = true;
                staticTime_ = kKilledAppSeconds;
                result = kKilledAppSeconds;
            } else {
                result = saved - elapsed;
            }
        }
        remainingTime_ = result;
    }
    if (killed) {
        LOG_INFO("[CA] App was killed. Adjusting remaining time to 1 minute.");
    }
    return result;
}

void OSLoginConditionalAccess::scheduleTimer() {
    // One countdown at a time: a new schedule replaces the running one, so a single restart
    // follows however many warnings came.
    const auto weak = serviceWeak(*this);
    auto timer =
        DispatchTimer::repeating(*c_.clock, *c_.queue, limits::kCountdownTick, false, [weak] {
            if (auto self = weak.lock()) {
                self->tick();
            }
        });
    std::shared_ptr<DispatchTimer> replaced;
    {
        std::lock_guard lock(countdownMutex_);
        replaced = std::exchange(timer_, std::move(timer));
    }
    if (replaced) {
        replaced->cancel();
    }
}

void OSLoginConditionalAccess::tick() {
    double remaining;
    std::shared_ptr<DispatchTimer> ended;
    {
        std::lock_guard lock(countdownMutex_);
        if (!timer_) {
            return;
        }
        remainingTime_ -= 1;
        remaining = remainingTime_;
        if (remaining <= 0) {
            ended = std::move(timer_);
        }
    }
    LOG_INFO("[WARN] Remaining time: " + doubleText(remaining) + " seconds");
    if (ended) {
        ended->cancel();
        LOG_INFO("[CA] Timer completed! Executing function...");
        restartMachine();
    }
}

void OSLoginConditionalAccess::restartMachine() {
    auto proxy = c_.helper().getRemote();
    if (!proxy) {
        LOG_INFO("[RESTART] Catch Error setFilePermissionTerminal: " +
                 errorDescription(proxy.error()));
        return;
    }
    proxy.value()->executeScriptAt({"sudo", "shutdown", "-r", "now"}, [](HelperScriptReply reply) {
        if (reply.error) {
            LOG_INFO("[RESTART] Error setFilePermissionTerminal: " +
                     errorDescription(*reply.error));
        } else {
            LOG_INFO("[RESTART] setFilePermissionTerminal: " + reply.output.value_or(""));
        }
    });
}

void OSLoginConditionalAccess::saveTimerState() {
    const double remaining = remainingTime();
    if (remaining <= 0) {
        return;
    }
    const double now = nowSeconds();
    c_.preferences->set(kTimerKey, PlistValue(remaining));
    c_.preferences->set(kTimestampKey, PlistValue(now));
    c_.preferences->synchronize();
    LOG_INFO("[CA] Timer state saved: " + doubleText(remaining) + " seconds remaining at " +
             doubleText(now) + ".");
}

void OSLoginConditionalAccess::saveCACheckTimerState() {
    c_.preferences->set(kCACheckTimerKey, PlistValue(kCACheckSeconds));
    c_.preferences->set(kCACheckTimestampKey, PlistValue(nowSeconds()));
    c_.preferences->synchronize();
}

void OSLoginConditionalAccess::invalidateTimer() {
    std::shared_ptr<DispatchTimer> timer;
    {
        std::lock_guard lock(countdownMutex_);
        timer = std::move(timer_);
    }
    if (timer) {
        timer->cancel();
    }
}

void OSLoginConditionalAccess::setCountdownSeconds(double seconds) {
    std::lock_guard lock(countdownMutex_);
    staticTime_ = seconds;
    remainingTime_ = seconds;
}

double OSLoginConditionalAccess::staticTime() const {
    std::lock_guard lock(countdownMutex_);
    return staticTime_;
}

double OSLoginConditionalAccess::remainingTime() const {
    std::lock_guard lock(countdownMutex_);
    return remainingTime_;
}

bool OSLoginConditionalAccess::timerRunning() const {
    std::lock_guard lock(countdownMutex_);
    return timer_ != nullptr;
}

double OSLoginConditionalAccess::nowSeconds() const {
    return std::chrono::duration<double>(c_.clock->now().time_since_epoch()).count();
}

}  // namespace corvane::login
