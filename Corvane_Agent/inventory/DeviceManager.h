#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/CoreHttpClient.h"
#include "Corvane_Agent/core/EncryptedSettingKey.h"
#include "Corvane_Agent/inventory/PowerSources.h"
#include "Corvane_Agent/inventory/PrivateIPHelper.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/screen/ScreenAccess.h"
#include "platform/ui/Application.h"
#include "platform/ui/UserNotifications.h"

// The device-information report: one "BatteryInfo" JSON document posted to the server path +
// "/vornservice", fire and forget. Nothing is queued or retried; a failed post is logged as
// "error=" + the reason (a status that is not 2xx counts as a failure) and the next trigger sends
// a fresh report. Without the device ID, customer ID or server path, or without an internal
// battery, nothing is sent and nothing is logged.
//
// A report runs in stages: the identity, battery, language and zone on the caller's thread; the
// network interfaces and the enrollment-profile check (which blocks) on the pool; one second of
// the clock later the permissions and the rest on the report queue, where the post starts. Each
// stage hands its values on by value; the notification flag alone is shared, and is read and
// written only on the report queue. The agent's report queue is a serial queue of its own, never
// the main queue, so a held display stops no report.
//
// Thread-safety: any number of reports may run at once from any threads; the environment's
// functions must be callable from any thread.
namespace corvane::inventory {

// Answered in the report as "AADDeviceId", "AADTenantId" and "AADUserName".
using AADDetails = std::map<std::string, std::string>;

struct DeviceInfoEnvironment {
    Clock* clock = &Clock::system();
    // The report queue; it outlives every report. By default one serial queue of the process's
    // own, never the main queue, so a held display stops no report.
    DispatchQueue* queue = [] {
        static const auto own = DispatchQueue::serial("agent.deviceInfo");
        return own.get();
    }();
    DispatchQueue* pool = &DispatchQueue::global();
    // "" is no value.
    std::function<std::string(EncryptedSettingKey)> setting;
    std::function<std::optional<InternalBattery>()> battery;
    std::function<std::string()> preferredLanguage;
    std::function<std::string()> timeZoneIdentifier;
    std::shared_ptr<ui::UserNotificationCenter> notifications;
    // Delivers once, on any thread other than the main one; none means no list came back.
    std::function<void(std::function<void(std::optional<std::vector<InterfaceRecord>>)>)>
        interfaces;
    // May block: called on the pool.
    std::function<bool()> enrollmentProfileInstalled;
    std::function<bool()> locationAuthorized;
    std::function<ui::FullDiskAccessStatus()> fullDiskAccess;
    std::shared_ptr<screen::ScreenAccess> screenAccess;
    std::function<bool()> modernRemoteSupportPermitted;
    std::function<std::string()> pollingMechanism;
    // The person at the console (the agent's own account is root, not a person); "" for none.
    std::function<std::string()> userFullName;
    // Delivers once, on any thread.
    std::function<void(std::function<void(AADDetails)>)> aadDetails;
    std::function<std::string()> appVersion;
    std::function<std::string()> serviceAccountStatus;
    std::function<std::string()> cpuBrand;
    std::shared_ptr<CoreHttpClient> http;
};

class DeviceManager {
  public:
    explicit DeviceManager(std::shared_ptr<const DeviceInfoEnvironment> environment)
        : environment_(std::move(environment)) {}

    // Returns once the first stage has handed the rest on; never reports back.
    void sendDeviceInfo() const;

  private:
    const std::shared_ptr<const DeviceInfoEnvironment> environment_;
};

// The full name in the password database's comment field of the account `userName`, up to its
// first comma, or the login name when the account has none; "" for no name (nobody at the
// console) or an unknown account.
std::string fullNameOf(const std::string& userName);

}  // namespace corvane::inventory
