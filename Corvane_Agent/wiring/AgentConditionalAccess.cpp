#include "Corvane_Agent/wiring/AgentConditionalAccess.h"

#include "Corvane_Agent/accounts/UserManager.h"
#include "Corvane_Agent/core/FixedPaths.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DeviceNameHelper.h"
#include "Corvane_Agent/enrollment/EnrollmentService.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "Corvane_Agent/server/MDMService.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/process/ProcessRunner.h"
#include "platform/ui/Windows.h"
#include "platform/wifi/WifiNetwork.h"

namespace corvane::wiring {

namespace {

std::shared_ptr<UserDefaults> agentPreferences() {
    return std::shared_ptr<UserDefaults>(std::shared_ptr<void>(), &UserDefaults::standard());
}

class UserManagerIDPUsers : public login::IDPUserDirectory {
  public:
    bool isAnIDPUser(const std::string& name) override { return UserManager().isAnIDPUser(name); }
    void findIDPUserAndUpdate(const std::string& name, bool wantToHide, bool) override {
        UserManager().findIDPUserAndUpdate(name, wantToHide, UserAction::None);
    }
    void needToDoCACheckForThis(const std::string& name,
                                std::function<void(bool)> completion) override {
        UserManager().needToDoCACheckForThis(name, std::move(completion));
    }
};

}  // namespace

std::shared_ptr<login::OSLoginConditionalAccess> makeAgentConditionalAccess(
    AgentDeps& deps, std::shared_ptr<login::GlimtData> glimtData) {
    login::OSLoginConditionalAccess::Collaborators c;
    c.clock = &deps.clock();
    c.mainQueue = &DispatchQueue::main();
    c.queue = DispatchQueue::serial("agent.conditional-access");
    c.preferences = agentPreferences();
    c.profile = [glimtData] { return glimtData->getProfileData(false); };
    c.deviceComplianceEnabled = [glimtData] { return glimtData->deviceComplianceEnabled(); };
    c.ipFences = [glimtData] { return glimtData->getIPFenceData(); };
    c.geoFences = [glimtData] { return glimtData->getGeoFenceData(); };
    c.setting = [](EncryptedSettingKey key) { return Utility::getValue(key); };
    c.post = [](const std::string& endpoint, const std::string& body, const std::string& source,
                login::OSLoginConditionalAccess::PostCompletion completion) {
        MDMService::shared().post(endpoint, body, source, std::move(completion));
    };
    auto runner = std::make_shared<process::SystemProcessRunner>(deps.clock());
    auto wifi = std::make_shared<wifi::NetworkManagerWifi>(*runner);
    c.wifiNetworkName = [runner, wifi] { return wifi->currentNetworkName(); };
    c.helper = []() -> HelperProxySource& { return HelperRemote::shared(); };
    c.windows = [&deps]() -> ui::WindowLayer& {
        if (auto windows = Utility::shared().neighbours().windows) {
            return *windows;
        }
        // Before the wiring has windows: recorded only.
        static ui::RecordingWindowLayer recorded(deps.clock(), std::string(kAgentWindowTitle));
        return recorded;
    };
    c.isApplicationActive = [] { return false; };
    c.hostNameConfigAllowsRefresh = [&deps] {
        return deps.zentridUtil()->hostNameConfigAllowsRefresh();
    };
    c.startDeviceNameRefresh = [&deps] { deps.zentridUtil()->refreshDeviceName(); };
    c.locationProvider = Utility::shared().neighbours().locationProvider;
    auto conditionalAccess = std::make_shared<login::OSLoginConditionalAccess>(std::move(c));
    conditionalAccess->requestLocation();
    return conditionalAccess;
}

std::shared_ptr<login::ZentridUtil> makeAgentZentridUtil(
    AgentDeps& deps, std::shared_ptr<login::OSLoginConditionalAccess> conditionalAccess) {
    login::ZentridUtil::Collaborators c{
        Utility::shared().neighbours().http,
        [](EncryptedSettingKey key) { return Utility::getValue(key); },
        [](const std::string& url, const std::string& name, const std::string& folder) {
            Utility::shared().downloadFile(url, name, folder);
        }};
    login::ZentridUtil::UserServices u;
    u.helper = []() -> HelperProxySource& { return HelperRemote::shared(); };
    u.conditionalAccess = std::move(conditionalAccess);
    u.users = std::make_shared<UserManagerIDPUsers>();
    u.consoleUser = [&deps] { return deps.consoleUser(); };
    u.atLeastOS13 = [] { return true; };
    u.sendDeviceNameToServer = [&deps](const std::string& encodedName, bool updateSettings,
                                       std::function<void(std::optional<std::string>)> completion) {
        deps.deviceNameHelper().sendDeviceNameToServer(
            encodedName, updateSettings,
            [completion = std::move(completion)](const std::string& result) {
                completion(result);
            });
    };
    u.preferences = agentPreferences();
    u.setDeviceNameString = [&deps](const std::string& name) {
        deps.enrollment()->setDeviceNameString(name);
    };
    u.postNotification = [](const std::string& name) { NotificationCenter::shared().post(name); };
    u.systemKeychainPath = KeychainUtil::kSystemKeychainPath;
    u.userVisibilityScriptPath = FixedPaths::userVisibilityScriptPath();
    u.completionQueue = &DispatchQueue::global();
    return std::make_shared<login::ZentridUtil>(std::move(c), std::move(u));
}

ConditionalAccessLoginPlugin::ConditionalAccessLoginPlugin(
    std::function<std::shared_ptr<login::ZentridUtil>()> zentrid)
    : zentrid_(std::move(zentrid)) {}

bool ConditionalAccessLoginPlugin::updateHostNameUsingOSLoginProfile() {
    return zentrid_()->conditionalAccess()->updateHostNameUsingOSLoginProfile();
}

bool ConditionalAccessLoginPlugin::hostNameConfigAllowsRefresh() {
    return zentrid_()->hostNameConfigAllowsRefresh();
}

void ConditionalAccessLoginPlugin::refreshIDPUserName(std::function<void()> completion) {
    zentrid_()->getDataFromKeyChainOfUser(
        [this, completion = std::move(completion)](std::string text) {
            {
                std::lock_guard lock(textMutex_);
                lastText_ = std::move(text);
            }
            if (completion) {
                completion();
            }
        });
}

void ConditionalAccessLoginPlugin::checkHostNameStatusAndUpdateToSever() {
    std::string text;
    {
        std::lock_guard lock(textMutex_);
        text = lastText_;
    }
    zentrid_()->checkHostNameStatusAndUpdateToSever(text);
}

void ConditionalAccessLoginPlugin::saveTimerState() {
    zentrid_()->conditionalAccess()->saveTimerState();
}

void ConditionalAccessLoginPlugin::saveCACheckTimerState() {
    zentrid_()->conditionalAccess()->saveCACheckTimerState();
}

void ConditionalAccessLoginPlugin::invalidateConditionalAccessTimer() {
    zentrid_()->conditionalAccess()->invalidateTimer();
}

bool ConditionalAccessCountdown::userSessionTerminated() const {
    return conditionalAccess_()->userSessionTerminated();
}

void ConditionalAccessCountdown::setUserSessionTerminated(bool terminated) {
    conditionalAccess_()->setUserSessionTerminated(terminated);
}

std::string ConditionalAccessCountdown::commonMessage() const {
    return conditionalAccess_()->commonMessage();
}

void ConditionalAccessCountdown::postWarningOnMainQueue(std::vector<std::string> parts) {
    conditionalAccess_()->postWarningOnMainQueue(std::move(parts));
}

void ConditionalAccessCountdown::invalidateTimer() {
    conditionalAccess_()->invalidateTimer();
}

void ZentridLoginWindowVisibility::handleUserVisibility(
    const std::string& shortName, bool hide,
    std::function<void(std::optional<std::string>)> completion) {
    zentrid_()->handleUserVisibility(shortName, hide, std::move(completion));
}

}  // namespace corvane::wiring

namespace corvane {

DeviceNameHelper& AgentDeps::deviceNameHelper() {
    return fixedSlot(slots_->deviceNameHelper, [this] {
        return std::make_shared<DeviceNameHelper>(
            MDMService::shared(), [](EncryptedSettingKey key) { return Utility::getValue(key); },
            [this] { return enrollment()->isEnrolled(); });
    });
}

}  // namespace corvane
