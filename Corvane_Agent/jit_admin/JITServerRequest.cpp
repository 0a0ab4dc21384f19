#include "Corvane_Agent/jit_admin/JITServerRequest.h"

#include <ctime>
#include <memory>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/jit_admin/JITService.h"
#include "Corvane_Agent/jit_admin/JITStatus.h"
#include "platform/notify/NotificationCenter.h"

namespace corvane::jit {

namespace {

constexpr const char* kRequestSource =
    "createAJitRequestToServer(duration:userName:reason:selectedJob:)";

void appendElement(XMLUtil& xml, const char* name, std::string_view text) {
    xml.startElement(name).appendText(text).endElement();
}

}  // namespace

std::string utcRequestDateText(Clock::TimePoint instant) {
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(instant));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    const auto length = std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &parts);
    return std::string(text, length);
}

std::string liveJitRequestDocument(const LiveJitRequestFields& fields) {
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>").startElement("Request");
    appendElement(xml, "MsgType", MDMService::rawValue(MDMService::MsgType::Job));
    appendElement(xml, "DurationInMinutes", std::to_string(fields.durationInMinutes));
    appendElement(xml, "UserName", base64Encode(std::string_view(fields.userName)));
    appendElement(xml, "Reason", base64Encode(std::string_view(fields.reason)));
    appendElement(xml, "DeviceID", fields.deviceId);
    appendElement(xml, "JitId", fields.jitId);
    appendElement(xml, "XMLVersion", "2");
    appendElement(xml, "Platform", "macOS");
    appendElement(xml, "Name", fields.name);
    appendElement(xml, "JitRequestConfiguration", "0");
    appendElement(xml, "RequestDateTimeOffSetInUtc", utcRequestDateText(fields.requestedAt));
    appendElement(xml, "IsExtension", fields.isExtension ? "True" : "False");
    appendElement(xml, "CustomerId", fields.customerId);
    appendElement(xml, "SubMsgType", MDMService::rawValue(MDMService::SubMsgType::LiveJitRequest));
    xml.endElement();
    return xml.build();
}

// Asked for by the request window on the main thread: the settings are read and the request sent
// from the service's queue.
void JITService::createAJitRequestToServer(std::int32_t duration, const std::string& userName,
                                           const std::string& reason,
                                           const std::optional<JJITRequestModel>& selectedJob) {
    onQueue([duration, userName, reason, selectedJob](JITService& self) {
        self.sendJitRequest(duration, userName, reason, selectedJob);
    });
}

void JITService::sendJitRequest(std::int32_t duration, const std::string& userName,
                                const std::string& reason,
                                const std::optional<JJITRequestModel>& selectedJob) {
    LOG_INFO("createAJitRequestToServer");
    const auto requests = services_.requests;
    const std::string deviceId =
        requests ? requests->settings(EncryptedSettingKey::deviceId) : std::string();
    const std::string customerId =
        requests ? requests->settings(EncryptedSettingKey::custemerID) : std::string();
    if (deviceId.empty() || customerId.empty()) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    LiveJitRequestFields fields;
    fields.durationInMinutes = duration;
    fields.userName = userName;
    fields.reason = reason;
    fields.deviceId = deviceId;
    fields.jitId = selectedJob && selectedJob->jitId ? *selectedJob->jitId : requests->uuids.next();
    fields.name = requests->computerName ? requests->computerName().value_or("") : "";
    fields.requestedAt = now_->getCurrentDate();
    fields.isExtension = selectedJob.has_value();
    fields.customerId = customerId;
    const std::string document = liveJitRequestDocument(fields);
    LOG_INFO(document);

    JJITRequestModel record;
    record.jitId = fields.jitId;
    record.status = std::string(rawValue(JITStatus::PENDING));
    record.durationInMinutes = duration;
    record.userName = userName;
    record.reasonFromDevice = reason;
    record.isADeviceRequest = true;
    record.enforceInternet = false;
    record.requestedDateTime = fields.requestedAt;
    const std::optional<std::string> extendedId =
        selectedJob ? std::optional(selectedJob->jitId.value_or("")) : std::nullopt;
    // The store outlives the service's requests; the service itself may be gone by the reply.
    const auto store = services_.store;
    requests->post(
        MDMService::kDeviceServicesEndpoint, document, kRequestSource,
        [requests, store, record, extendedId, reason](Result<std::string> reply) {
            if (!reply) {
                LOG_ERROR("Request failed Error: " + errorDescription(reply.error()));
                requests->notifications.post(kErrorInCreatingJITRequest);
                return;
            }
            LOG_INFO(*reply);
            if (extendedId) {
                store->updateKeysForExtensionByDeviceSide(*extendedId, reason, [](bool updated) {
                    LOG_INFO(std::string("Extension request - dbUpdatStatus: ") +
                             (updated ? "true" : "false"));
                });
            } else {
                store->addJITRequestInDB(
                    record, [](bool saved, std::optional<JJITRequestModel> stored) {
                        if (saved) {
                            LOG_INFO("Newly created JIT request saved in DB with ID: " +
                                     (stored && stored->jitId ? *stored->jitId : "unknown"));
                        } else {
                            LOG_ERROR("Newly created JIT request not saved in DB");
                        }
                    });
            }
            requests->notifications.post(kDismissCreateJITRequestController);
        });
}

}  // namespace corvane::jit
