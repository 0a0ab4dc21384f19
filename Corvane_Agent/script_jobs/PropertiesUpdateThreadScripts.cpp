#include <span>
#include <utility>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/PathComponent.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/helper_client/CommandExecutionHelper.h"
#include "Corvane_Agent/helper_client/CustomFileManager.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/script_jobs/CustomPropertyValues.h"
#include "Corvane_Agent/script_jobs/PropertiesUpdateThread.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "platform/paths/Paths.h"

namespace corvane {

namespace {

constexpr const char* kThreadLogPrefix = "PropertiesUpdateThread ";
constexpr const char* kThreadErrorDomain = "PropertiesUpdateThread";

}  // namespace

CustomPropertyServices CustomPropertyServices::agentServices(CoreDataHelper& database) {
    CustomPropertyServices services;
    services.database = &database;
    services.helper = &HelperRemote::shared();
    services.notifications = &NotificationCenter::shared();
    services.isShellAvailable = [] { return Utility::isExecutableCommand("/usr/bin/env"); };
    services.postDeviceService = [](const std::string& xml, const std::string& sourceFunction,
                                    PostCompletion completion) {
        MDMService::shared().post(MDMService::kDeviceServicesEndpoint, xml, sourceFunction,
                                  std::move(completion));
    };
    services.settings = &Utility::getValue;
    services.builtIns.rootFolder = paths::resolve("/");
    services.builtIns.sysfsRoot = paths::resolve("/sys");
    services.builtIns.procRoot = paths::resolve("/proc");
    services.builtIns.settings = &Utility::getValue;
    return services;
}

std::string PropertiesUpdateThread::scriptDigest(const std::string& script) {
    return std::to_string(script.size()) + " bytes, SHA-256 " + HMACService::sha256Hex(script);
}

void PropertiesUpdateThread::getValueFromScript(const std::string& encryptedScript,
                                                const std::string& key, const std::string& dataType,
                                                ValueCompletion completion) {
    const auto bytes = base64Decode(encryptedScript);
    if (!bytes) {
        completion(Error{kBase64DecodeDomain, 0, ""});
        return;
    }
    if (!isValidUtf8(std::span(*bytes))) {
        completion(Error{kScriptTextDomain, 0, ""});
        return;
    }
    if (!isSinglePathComponent(key)) {
        LOG_ERROR(std::string(kThreadLogPrefix) + "getValueFromScript " + invalidNameMessage(key));
        completion(Error{kThreadErrorDomain, 0, invalidNameMessage(key)});
        return;
    }
    if (services_.helper == nullptr) {
        completion(Error{kThreadErrorDomain, 0, "No helper tool is available."});
        return;
    }
    const std::string content = convertHTMLLines(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    LOG_INFO(std::string(kThreadLogPrefix) + "getValueFromScript script for key " + key + ": " +
             scriptDigest(content));
    CustomFileManager::placeScriptUsingRoot(
        "Custom_Script_" + key + ".sh", content,
        [self = shared_from_this(), dataType,
         completion = std::move(completion)](Result<std::string> placed) mutable {
            if (!placed) {
                LOG_ERROR(std::string(kThreadLogPrefix) +
                          "getValueFromScript Error saving script to file: " +
                          placed.error().description);
                completion(placed.error());
                return;
            }
            self->multilineRunScriptUsingCommandForCustomProperties(
                placed.value(),
                [dataType, completion = std::move(completion)](Result<std::string> output) {
                    completion(validateScriptValue(std::move(output), dataType));
                });
        },
        *services_.helper);
}

void PropertiesUpdateThread::multilineRunScriptUsingCommandForCustomProperties(
    const std::string& filepath, ValueCompletion completion) {
    if (!services_.isShellAvailable || !services_.isShellAvailable()) {
        completion(Error{kInvalidShellDomain, 1, "Invalid shell command"});
        return;
    }
    auto runner = CommandExecutionHelper::create(*services_.clock, *services_.helper);
    runner->timeout = services_.scriptTimeout;
    runner->completion = [completion = std::move(completion), filepath](
                             const std::string& output, bool ran, std::int64_t status) {
        if (status == CommandExecutionHelper::kTimedOutStatus) {
            LOG_ERROR(std::string(kThreadLogPrefix) + "the script " + filepath +
                      " did not end in time and was ended");
            completion(Error{kScriptTimedOutDomain, 0, output});
            return;
        }
        if (!ran) {
            LOG_ERROR(std::string(kThreadLogPrefix) +
                      "multilineRunScriptUsingCommandForCustomProperties Error "
                      "multilineRunScriptUsingCommand: " +
                      output);
            completion(Error{kThreadErrorDomain, static_cast<int>(status), output});
            return;
        }
        completion(checkScriptOutput(output));
    };
    runner->run({"sh", filepath});
}

void PropertiesUpdateThread::sendCustomPropertiesToServer(const UpdateList& updateList) {
    const std::string deviceId =
        services_.settings ? services_.settings(EncryptedSettingKey::deviceId) : "";
    const std::string customerId =
        services_.settings ? services_.settings(EncryptedSettingKey::custemerID) : "";
    if (deviceId.empty() || customerId.empty() || !services_.postDeviceService) {
        LOG_INFO("Failed to retrieve serverPath or deviceId");
        return;
    }
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>")
        .startElement("Request")
        .startElement("MsgType")
        .appendText(MDMService::rawValue(MDMService::MsgType::CustomFieldManagement))
        .endElement()
        .startElement("SubMsgType")
        .appendText(MDMService::rawValue(MDMService::SubMsgType::set_custom_property_value))
        .endElement()
        .startElement("DeviceID")
        .appendText(deviceId)
        .endElement()
        .startElement("CustomerID")
        .appendText(customerId)
        .endElement();
    for (const auto& [key, value] : updateList) {
        xml.startElement("CustomField")
            .startElement("CustomFields")
            .appendText(key)
            .endElement()
            .startElement("CustomFieldsValue")
            .appendText(value)
            .endElement()
            .endElement();
    }
    xml.endElement();
    services_.postDeviceService(
        xml.build(), "sendCustomPropertiesToServer(updateList:)", [](Result<std::string> reply) {
            if (reply) {
                LOG_INFO("Server Response: " + reply.value());
            } else {
                LOG_ERROR("Error: " + reply.error().domain + " " + reply.error().description);
            }
        });
}

}  // namespace corvane
