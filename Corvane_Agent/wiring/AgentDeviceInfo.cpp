#include "Corvane_Agent/wiring/AgentDeviceInfo.h"

#include <cstdlib>
#include <utility>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/inventory/LocaleAndZone.h"
#include "Corvane_Agent/inventory/PowerSources.h"
#include "Corvane_Agent/inventory/PrivateIPHelper.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/network/NetworkInterfaces.h"
#include "platform/paths/Paths.h"

namespace corvane::shell {

std::shared_ptr<const inventory::DeviceInfoEnvironment> makeAgentDeviceInfo(AgentDeps& deps) {
    const auto neighbours = Utility::shared().neighbours();
    auto environment = std::make_shared<inventory::DeviceInfoEnvironment>();
    environment->clock = &deps.clock();
    environment->mainQueue = &deps.mainQueue();
    environment->setting = [](EncryptedSettingKey key) { return Utility::getValue(key); };
    environment->battery = [sysfs = paths::resolve("/sys")] {
        return inventory::readInternalBattery(sysfs);
    };
    environment->preferredLanguage = [] { return inventory::preferredLanguage(std::getenv); };
    environment->timeZoneIdentifier = [localtime = paths::resolve("/etc/localtime")] {
        return inventory::timeZoneIdentifier(std::getenv, localtime);
    };
    environment->notifications = neighbours.notifications;
    network::SystemNetworkOptions network;
    network.sysfsRoot = paths::resolve("/sys");
    network.procRoot = paths::resolve("/proc");
    const auto interfaces =
        std::make_shared<inventory::PrivateIPHelper>(network::makeSystemNetwork(network));
    environment->interfaces = [interfaces](auto completion) {
        interfaces->getInterfacesDetails(
            [completion = std::move(completion)](std::vector<inventory::InterfaceRecord> list) {
                completion(std::move(list));
            });
    };
    environment->enrollmentProfileInstalled = [] { return isEnrollmentProfileInstalled(); };
    environment->locationAuthorized = [] { return Utility::shared().isLocationAuthorized(); };
    environment->fullDiskAccess = [application = deps.application()] {
        return application ? application->fullDiskAccessStatus() : ui::FullDiskAccessStatus::denied;
    };
    environment->screenAccess = deps.screenAccess();
    environment->modernRemoteSupportPermitted = [] {
        return UserDefaults::standard().boolean("RemotePermissionStatusForFlutterAgent") ==
               std::optional<bool>(true);
    };
    environment->pollingMechanism = [] { return Utility::getPollingMechanism(); };
    // The seat0 session's user: the agent itself runs as root.
    environment->userFullName = [&deps] { return inventory::fullNameOf(deps.consoleUser()); };
    environment->aadDetails = [](auto completion) {
        login::AzureADManager::getAADDetails(std::move(completion));
    };
    environment->appVersion = [] { return HardwareUtil::getAppVersion(); };
    environment->serviceAccountStatus = [account = deps.serviceAccount()] {
        return account->serviceAccountStatusForDeviceInfo();
    };
    environment->cpuBrand = [hardware = deps.hardware()] { return hardware->getCPUBrand(); };
    environment->http = neighbours.http;
    return environment;
}

}  // namespace corvane::shell
