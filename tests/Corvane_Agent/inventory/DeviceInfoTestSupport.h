#pragma once

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/DeviceManager.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "platform/dispatch/Clock.h"
#include "platform/http/HttpSession.h"
#include "platform/ui/UserNotifications.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/FakeScreenAccess.h"
#include "tests/support/TempRoot.h"

// A device-information report over fakes: a sysfs fixture with a battery, settings that name the
// fake management server, and switches for every other source.
namespace corvane::inventory::testing {

// Answers the notification settings at once, or holds the answer until release().
class SwitchableNotificationCenter : public ui::RecordingNotificationCenter {
  public:
    using ui::RecordingNotificationCenter::RecordingNotificationCenter;

    void getNotificationSettings(
        std::function<void(ui::NotificationAuthorizationStatus)> completion) override {
        std::unique_lock lock(mutex_);
        if (hold) {
            held_.push_back(std::move(completion));
            return;
        }
        lock.unlock();
        ui::RecordingNotificationCenter::getNotificationSettings(std::move(completion));
    }
    void release(ui::NotificationAuthorizationStatus status) {
        std::unique_lock lock(mutex_);
        auto held = std::move(held_);
        lock.unlock();
        for (auto& completion : held) {
            completion(status);
        }
    }
    bool hold = false;  // set before a report starts

  private:
    std::mutex mutex_;
    std::vector<std::function<void(ui::NotificationAuthorizationStatus)>> held_;  // by mutex_
};

using corvane::testing::FakeScreenAccess;

inline InterfaceRecord interfaceRecord(const std::string& name, const std::string& ipv4,
                                       const std::string& mac, const std::string& primary) {
    return {{"Name", name},
            {"IPv4", ipv4},
            {"IPv6", "fe80::" + name},
            {"MAC", mac},
            {"DisplayName", name + " port"},
            {"isPrimary", primary}};
}

class DeviceInfoBed {
  public:
    DeviceInfoBed() {
        setBattery("BAT0", "Battery", "57");
        setSupply("AC", "Mains", "online", "1");
        settings[EncryptedSettingKey::deviceId] = "DEVICE-1";
        settings[EncryptedSettingKey::custemerID] = "ACCOUNT-1";
        settings[EncryptedSettingKey::serverPath] = server.serverPath();
    }

    void setSupply(const std::string& name, const std::string& type, const std::string& attribute,
                   const std::string& value) const {
        root.writeFile("sys/class/power_supply/" + name + "/type", type + "\n");
        root.writeFile("sys/class/power_supply/" + name + "/" + attribute, value + "\n");
    }
    void setBattery(const std::string& name, const std::string& type,
                    const std::string& capacity) const {
        setSupply(name, type, "capacity", capacity);
    }

    std::shared_ptr<const DeviceInfoEnvironment> environment() {
        auto environment = std::make_shared<DeviceInfoEnvironment>();
        environment->clock = &clock;
        environment->setting = [settings = settings](EncryptedSettingKey key) {
            const auto it = settings.find(key);
            return it == settings.end() ? std::string() : it->second;
        };
        environment->battery = [sysfs = root.path() / "sys"] { return readInternalBattery(sysfs); };
        environment->preferredLanguage = [language = language] { return language; };
        environment->timeZoneIdentifier = [zone = zone] { return zone; };
        environment->notifications = notifications;
        environment->interfaces = [interfaces = interfaces](auto completion) {
            completion(interfaces);
        };
        environment->enrollmentProfileInstalled = [value = profileInstalled] { return value; };
        environment->locationAuthorized = [value = locationAuthorized] { return value; };
        environment->fullDiskAccess = [value = fullDiskAccess] { return value; };
        environment->screenAccess = screen;
        environment->modernRemoteSupportPermitted = [value = modernRemoteSupport] { return value; };
        environment->pollingMechanism = [value = pollingMechanism] { return value; };
        environment->userFullName = [] { return std::string("Alice Adams"); };
        environment->aadDetails = [aad = aad](auto completion) { completion(aad); };
        environment->appVersion = [] { return std::string("0.1.0"); };
        environment->serviceAccountStatus = [] { return std::string("0"); };
        environment->cpuBrand = [] { return std::string("Test CPU @ 2.0GHz"); };
        environment->http = std::make_shared<ServerHttpClient>(session);
        return environment;
    }

    // The bodies the server received at "/vornservice", parsed.
    std::vector<nlohmann::json> reports() const {
        std::vector<nlohmann::json> bodies;
        for (const auto& request :
             server.requests(corvane::testing::FakeManagementServer::kVornServicePath)) {
            bodies.push_back(nlohmann::json::parse(request.body));
        }
        return bodies;
    }

    corvane::testing::TempRoot root;
    ManualClock clock;
    corvane::testing::FakeManagementServer server;
    std::shared_ptr<http::Session> session =
        http::Session::make(http::SessionConfiguration{.label = "deviceinfo"});
    std::map<EncryptedSettingKey, std::string> settings;
    std::string language = "en-US";
    std::string zone = "UTC";
    std::shared_ptr<SwitchableNotificationCenter> notifications =
        std::make_shared<SwitchableNotificationCenter>(clock);
    std::optional<std::vector<InterfaceRecord>> interfaces =
        std::vector<InterfaceRecord>{interfaceRecord("en0", "10.0.0.5", "aa:bb", "true")};
    bool profileInstalled = true;
    bool locationAuthorized = false;
    ui::FullDiskAccessStatus fullDiskAccess = ui::FullDiskAccessStatus::authorized;
    std::shared_ptr<FakeScreenAccess> screen = std::make_shared<FakeScreenAccess>();
    bool modernRemoteSupport = false;
    std::string pollingMechanism = "LongPoll";
    AADDetails aad;
};

}  // namespace corvane::inventory::testing
