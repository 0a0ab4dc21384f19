#include "Corvane_Agent/inventory/DeviceManager.h"

#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "Corvane_Agent/inventory/LocaleAndZone.h"
#include "platform/url/Url.h"

namespace corvane::inventory {
namespace {

using Json = nlohmann::json;
using Environment = std::shared_ptr<const DeviceInfoEnvironment>;

// What one report has gathered so far; copied from stage to stage.
struct ReportValues {
    std::string serverPath;
    Json members = Json::object();
    // Written by the notification answer and read by the permissions stage, both on the main
    // queue.
    std::shared_ptr<bool> notificationsAuthorized = std::make_shared<bool>(false);
};

std::string valueOf(const InterfaceRecord& record, const std::string& key) {
    for (const auto& [name, value] : record) {
        if (name == key) {
            return value;
        }
    }
    return "";
}

std::string grantedOrDenied(bool granted) {
    return granted ? "Granted" : "Denied";
}

bool remoteSupportPermitted(screen::ScreenAccess* screen) {
    const auto windows = screen ? screen->windowNames() : std::nullopt;
    if (!windows) {
        return false;
    }
    bool everyWindowNamed = true;
    for (const auto& name : *windows) {
        everyWindowNamed = everyWindowNamed && name.has_value();
    }
    // The trust is asked for whatever the names gave.
    const bool trusted = screen->isTrustedForAccessibility();
    return everyWindowNamed && trusted;
}

void post(const Environment& environment, ReportValues values) {
    LOG_INFO(values.members.dump());
    auto body = values.members.dump(2, ' ', false, Json::error_handler_t::replace);
    const auto url = Url::parse(values.serverPath + "/vornservice");
    if (!url || !environment->http) {
        return;
    }
    environment->http->postJSON(*url, std::move(body), [](HttpPostReply reply) {
        if (reply.error || !reply.body) {
            LOG_ERROR("error=" + (reply.error ? reply.error->description : "nil"));
        }
    });
}

void finishOnQueue(const Environment& environment, ReportValues values, AADDetails aad) {
    bool allThree = true;
    for (const char* key : {"AADDeviceId", "AADTenantId", "AADUserName"}) {
        const auto it = aad.find(key);
        allThree = allThree && it != aad.end() && !it->second.empty();
    }
    if (allThree) {
        for (const char* key : {"AADDeviceId", "AADTenantId", "AADUserName"}) {
            values.members[key] = aad[key];
        }
    }
    values.members["AgentVersion"] = environment->appVersion();
    values.members["ServiceAccountStatus"] = environment->serviceAccountStatus();
    values.members["Processor"] = environment->cpuBrand();
    post(environment, std::move(values));
}

void permissionsOnQueue(const Environment& environment, ReportValues values) {
    auto& members = values.members;
    members["runtime_permissions"] = {
        {"Location_Permission", grantedOrDenied(environment->locationAuthorized())},
        {"Full_Disk_Permission",
         grantedOrDenied(environment->fullDiskAccess() == ui::FullDiskAccessStatus::authorized)}};
    members["other_permissions"] = {
        {"Remote_Support_Permission",
         grantedOrDenied(remoteSupportPermitted(environment->screenAccess.get()))},
        {"Modern_Remote_Support_Permission",
         grantedOrDenied(environment->modernRemoteSupportPermitted())},
        {"Notification_Permission", grantedOrDenied(*values.notificationsAuthorized)}};
    members["Remotepolling"] = environment->pollingMechanism() == "APNs" ? "APNs" : "LongPoll";
    members["LastLoggedInUser"] = environment->userFullName();
    environment->aadDetails([environment, values = std::move(values)](AADDetails aad) mutable {
        environment->queue->async(
            [environment, values = std::move(values), aad = std::move(aad)]() mutable {
                finishOnQueue(environment, std::move(values), std::move(aad));
            });
    });
}

void addInterfaces(Json& members, const std::optional<std::vector<InterfaceRecord>>& interfaces) {
    std::string primaryAddress;
    std::string primaryHardwareAddress;
    auto hardwareAddresses = Json::array();
    auto primaryAddresses = Json::array();
    if (interfaces) {
        // Into the log, not the journal: the list comes with every report.
        auto details = Json::array();
        for (const auto& record : *interfaces) {
            Json printable = Json::object();
            for (const auto& [key, value] : record) {
                printable[key] = value;
            }
            details.push_back(std::move(printable));
            if (valueOf(record, "isPrimary") == "true") {
                primaryAddress = valueOf(record, "IPv4");
                primaryHardwareAddress = valueOf(record, "MAC");
                primaryAddresses.push_back({{"DisplayName", valueOf(record, "DisplayName")},
                                            {"IPv4", primaryAddress},
                                            {"IPv6", valueOf(record, "IPv6")},
                                            {"Name", valueOf(record, "Name")}});
            }
            hardwareAddresses.push_back({{"MACAddress", valueOf(record, "MAC")},
                                         {"Name", valueOf(record, "Name")},
                                         {"MACName", valueOf(record, "DisplayName")}});
        }
        LOG_INFO("Interfaces Details: " +
                 details.dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
        LOG_INFO("No interfaces found.");
    }
    members["LocalIPAddress"] = primaryAddress;
    members["MACAddress"] = primaryHardwareAddress;
    members["AdditionalMACAddresses"] = std::move(hardwareAddresses);
    members["AdditionalLocalIPAddress"] = std::move(primaryAddresses);
}

void gatherOnPool(const Environment& environment, ReportValues values) {
    environment->interfaces([environment, values = std::move(values)](
                                std::optional<std::vector<InterfaceRecord>> interfaces) mutable {
        addInterfaces(values.members, interfaces);
        values.members["EnrolledStatus"] = environment->enrollmentProfileInstalled() ? 1 : 0;
        environment->queue->asyncAfter(*environment->clock, kDeviceInfoPermissionsDelay,
                                       [environment, values = std::move(values)]() mutable {
                                           permissionsOnQueue(environment, std::move(values));
                                       });
    });
}

}  // namespace

void DeviceManager::sendDeviceInfo() const {
    const auto& environment = *environment_;
    ReportValues values;
    const auto deviceId = environment.setting(EncryptedSettingKey::deviceId);
    const auto customerId = environment.setting(EncryptedSettingKey::custemerID);
    values.serverPath = environment.setting(EncryptedSettingKey::serverPath);
    if (deviceId.empty() || customerId.empty() || values.serverPath.empty()) {
        return;
    }
    const auto battery = environment.battery();
    if (!battery) {
        return;
    }
    auto& members = values.members;
    members["MsgType"] = "BatteryInfo";
    members["batteryPercent"] = battery->percent;
    members["isACPowered"] = battery->acPowered;
    members["DeviceId"] = deviceId;
    members["CustomerId"] = customerId;
    members["Locale"] = environment.preferredLanguage();
    const auto zone = environment.timeZoneIdentifier();
    members["TimeZone"] = timeZoneOffset(zone, environment.clock->now());
    members["TimeZoneName"] = zone;

    if (environment.notifications) {
        environment.notifications->getNotificationSettings(
            [flag = values.notificationsAuthorized,
             queue = environment.queue](ui::NotificationAuthorizationStatus status) {
                queue->async([flag, status] {
                    *flag = status == ui::NotificationAuthorizationStatus::authorized;
                });
            });
    }
    environment.pool->async([environment = environment_, values = std::move(values)]() mutable {
        gatherOnPool(environment, std::move(values));
    });
}

std::string fullNameOf(const std::string& userName) {
    passwd entry{};
    passwd* found = nullptr;
    std::vector<char> buffer(kPasswordEntryBufferSize);
    if (userName.empty() ||
        getpwnam_r(userName.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        return "";
    }
    const std::string comment = found->pw_gecos ? found->pw_gecos : "";
    const std::string fullName = comment.substr(0, comment.find(','));
    // An account made without a full name (a plain useradd) is still someone at the console.
    return fullName.empty() ? userName : fullName;
}

}  // namespace corvane::inventory
