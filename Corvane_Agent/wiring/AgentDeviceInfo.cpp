#include "Corvane_Agent/wiring/AgentDeviceInfo.h"

#include <cstdlib>
#include <utility>

#include "Corvane_Agent/accounts/ServiceAccountService.h"
#include "Corvane_Agent/core/HardwareUtil.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/enrollment/DmiSerialNumber.h"
#include "Corvane_Agent/enrollment/ProfileCheck.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/inventory/LocaleAndZone.h"
#include "Corvane_Agent/inventory/NetworkTimeManager.h"
#include "Corvane_Agent/inventory/PowerSources.h"
#include "Corvane_Agent/inventory/PrivateIPHelper.h"
#include "Corvane_Agent/login_plugin/AzureADManager.h"
#include "Corvane_Agent/wiring/AgentAnalytics.h"
#include "Corvane_Agent/wiring/AgentDeps.h"
#include "Corvane_Agent/wiring/AgentDepsSlots.h"
#include "Corvane_Agent/wiring/AgentDeviceInventory.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/network/NetworkInterfaces.h"
#include "platform/paths/Paths.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/screen/X11ScreenModes.h"

namespace corvane::wiring {

std::shared_ptr<const inventory::DeviceInfoEnvironment> makeAgentDeviceInfo(AgentDeps& deps) {
    const auto neighbours = Utility::shared().neighbours();
    auto environment = std::make_shared<inventory::DeviceInfoEnvironment>();
    environment->clock = &deps.clock();
    // The reports are owed to the server: never on the display's main queue.
    static const auto reports = DispatchQueue::serial("agent.deviceInfo");
    environment->queue = reports.get();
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

}  // namespace corvane::wiring

namespace corvane {

// Synchronised with the configured time servers from now on; the just-in-time service made after
// this compares its requests' starts and ends with it.
void AgentDeps::wireNetworkTime(Clock& systemClock) {
    auto networkTime = inventory::NetworkTimeManager::make({.clock = &systemClock});
    inventory::NetworkTimeManager::setShared(networkTime);
    std::lock_guard lock(mutex_);
    slots_->networkTime = std::move(networkTime);
}

std::shared_ptr<shell::DeviceInventory> AgentDeps::inventory() {
    return slot(slots_->inventory, [this] {
        inventory::GeoFenceManager::Environment geoFences;
        geoFences.provider = Utility::shared().neighbours().locationProvider;
        // Positions, crossings and reports run here, never on the display's main queue.
        geoFences.queue = DispatchQueue::serial("agent.location");
        inventory::LocationTracker::Environment tracking;
        tracking.provider = geoFences.provider;
        tracking.queue = geoFences.queue;
        tracking.restartLocationTimer = [this](double seconds) {
            LocationTimerControl* timer = nullptr;
            {
                std::lock_guard lock(mutex_);
                timer = slots_->locationTimer;
            }
            if (timer != nullptr) {
                timer->startLocationTimer(seconds);
            }
        };
        // The one compliance helper, kept for the life of the process.
        auto& compliance = inventory::ComplienceJobNHelper::shared();
        return std::make_shared<wiring::AgentDeviceInventory>(
            inventory::USBBlockEnvironment::system(clock()),
            inventory::GeoFenceManager::make(std::move(geoFences)),
            std::shared_ptr<inventory::UptimeAndHardwareChecks>(std::shared_ptr<void>(),
                                                                &compliance),
            hardware(), [this] { return wiring::makeAgentDeviceInfo(*this); },
            [&compliance](const std::vector<std::string>& components,
                          std::function<void()> completion) {
                compliance.saveHardwareComplianceDataList(components, std::move(completion));
            },
            inventory::LocationTracker::make(std::move(tracking)),
            wiring::makeAgentAnalytics(*this));
    });
}
std::shared_ptr<const HardwareUtil> AgentDeps::hardware() {
    return slot(slots_->hardware, [this] {
        HardwareEnvironment environment;
        environment.serialNumber = std::make_shared<DmiSerialNumber>(
            paths::resolve("/sys"), paths::resolve("/etc/machine-id"));
        environment.machineName = [this] { return machineName(); };
        // The display the remote-support sessions capture.
        environment.screenModes =
            std::make_shared<screen::X11ScreenModes>(screen::sessionXDisplay(std::getenv));
        environment.cpuInfo = paths::resolve("/proc/cpuinfo");
        return std::make_shared<const HardwareUtil>(std::move(environment));
    });
}
void AgentDeps::setInventory(std::shared_ptr<shell::DeviceInventory> service) {
    std::lock_guard lock(mutex_);
    slots_->inventory = std::move(service);
}

}  // namespace corvane
