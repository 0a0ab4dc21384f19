#pragma once

#include <functional>
#include <string>

#include "Corvane_Agent/enrollment/DeviceName.h"
#include "Corvane_Agent/server/MDMService.h"

// Tells the server a new device name through the device service ("UpdateDeviceName").
//
// Thread-safety: holds only references set at construction; sendDeviceNameToServer() may be
// called from any thread.
namespace corvane {

class DeviceNameHelper {
  public:
    // Receives "" when the server accepted the name, else the failure's text.
    using Completion = std::function<void(const std::string& result)>;

    // `mdm`, `settings` (for "deviceId") and `isEnrolled` must outlive the helper.
    DeviceNameHelper(MDMService& mdm, MDMService::SettingsReader settings,
                     std::function<int()> isEnrolled);

    // `deviceName` goes into the request as the caller passes it (the callers percent-encode
    // it); the XML escapes it. Completes once: inside the call when the machine is not enrolled
    // or has no device ID (nothing is sent), else on the device service's reply thread.
    void sendDeviceNameToServer(const std::string& deviceName, bool updateSettings,
                                Completion completion);

    // The request's XML text.
    static std::string updateDeviceNameRequest(const std::string& deviceName,
                                               const std::string& deviceId, bool updateSettings);

  private:
    MDMService& mdm_;
    const MDMService::SettingsReader settings_;
    const std::function<int()> isEnrolled_;
};

}  // namespace corvane
