#include "Corvane_Agent/enrollment/DeviceNameHelper.h"

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"

namespace corvane {

namespace {

constexpr int kEnrolled = 1;

void appendElement(XMLUtil& xml, std::string_view name, std::string_view text) {
    xml.startElement(name).appendText(text).endElement();
}

}  // namespace

DeviceNameHelper::DeviceNameHelper(MDMService& mdm, MDMService::SettingsReader settings,
                                   std::function<int()> isEnrolled)
    : mdm_(mdm), settings_(std::move(settings)), isEnrolled_(std::move(isEnrolled)) {}

std::string DeviceNameHelper::updateDeviceNameRequest(const std::string& deviceName,
                                                      const std::string& deviceId,
                                                      bool updateSettings) {
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>").startElement("Request");
    appendElement(xml, "MsgType", MDMService::rawValue(MDMService::MsgType::DeviceInfo));
    appendElement(xml, "SubMsgType",
                  MDMService::rawValue(MDMService::SubMsgType::UpdateDeviceName));
    appendElement(xml, "DeviceName", deviceName);
    appendElement(xml, "DeviceID", deviceId);
    appendElement(xml, "UpdateSettings", updateSettings ? "1" : "0");
    xml.endElement();
    return xml.build();
}

void DeviceNameHelper::sendDeviceNameToServer(const std::string& deviceName, bool updateSettings,
                                              Completion completion) {
    LOG_INFO("Updating device name to server: " + deviceName);
    if (isEnrolled_() != kEnrolled) {
        LOG_ERROR("Error: Device is offline or Not Enrolled");
        completion("Device is offline or Not Enrolled");
        return;
    }
    const std::string deviceId = settings_(EncryptedSettingKey::deviceId);
    if (deviceId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        completion("DeviceId not found");
        return;
    }
    mdm_.post(
        MDMService::kDeviceServicesEndpoint,
        updateDeviceNameRequest(deviceName, deviceId, updateSettings),
        "sendDeviceNameToServer(deviceName:updateSettings:completion:)",
        [isEnrolled = isEnrolled_, completion = std::move(completion)](Result<std::string> reply) {
            if (!reply.ok()) {
                const std::string description = reply.error().description.empty()
                                                    ? reply.error().domain
                                                    : reply.error().description;
                LOG_ERROR("Error: " + description);
                completion(description);
                return;
            }
            if (isEnrolled() != kEnrolled) {
                completion("Not enrolled or offline");
                return;
            }
            LOG_INFO("Device name updated successfully");
            completion(reply.value());
        });
}

}  // namespace corvane
