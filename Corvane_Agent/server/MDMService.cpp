#include "Corvane_Agent/server/MDMService.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pugixml.hpp>
#include <utility>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/server/HTTPService.h"
#include "platform/base/SharedInstance.h"

namespace corvane {

namespace {

using namespace std::string_view_literals;

constexpr std::array kMsgTypes = {
    "Handshake"sv,
    "ApplicationData"sv,
    "Job"sv,
    "DynamicJob"sv,
    "CustomFieldManagement"sv,
    "DataAnalytics"sv,
    "DeviceInfo"sv,
    "Admission"sv,
    "CorvaneLaps"sv,
    "RenewCertificate"sv,
};

constexpr std::array kSubMsgTypes = {
    "DeviceHandshake"sv,
    "PutApplicationData"sv,
    "GetNextJob"sv,
    "JobProgressAck"sv,
    "JobAck"sv,
    "GetCustomAttributes"sv,
    "LiveJitRequest"sv,
    "set_custom_property_value"sv,
    "GetS3SignedURL"sv,
    "UpdateDeviceName"sv,
    "ComplianceJobResponse"sv,
    "DeregisterVorn"sv,
    "GetIpAddress"sv,
    "GetEAMAppDetails"sv,
    "UpdateLapsAccount"sv,
};

constexpr const char* kRequestDeclaration = "<?xml version='1.0' standalone='yes' ?>";
constexpr const char* kPublicKeyDeclaration = "<?xml version='1.0' encoding='utf-16'?>";

SharedInstance<MDMService> sharedMDMService("MDMService::shared()");

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// The server decodes the PublicKey text twice: once as XML, once more as entities. The first
// four replacements are made here; the builder's escape of "&" is the fifth, so every "<" reaches
// the wire as "&amp;lt;".
std::string publicKeyText(const std::string& exponent, const std::string& modulus) {
    XMLUtil xml;
    xml.appendRaw(kPublicKeyDeclaration);
    xml.startElement("RSAParameters");
    xml.startElement("Exponent").appendText(exponent).endElement();
    xml.startElement("Modulus").appendText(modulus).endElement();
    xml.endElement();
    std::string text = xml.build();
    text = replaceAll(std::move(text), "<", "&lt;");
    text = replaceAll(std::move(text), ">", "&gt;");
    text = replaceAll(std::move(text), "\"", "&quot;");
    return replaceAll(std::move(text), "'", "&#39;");
}

Result<HandshakeReply> readHandshakeReply(const std::string& reply) {
    if (reply.empty()) {
        return Error{MDMService::kInvalidHandshakeReplyDomain, 0, "empty reply"};
    }
    pugi::xml_document document;
    if (!document.load_string(reply.c_str())) {
        return Error{MDMService::kInvalidHandshakeReplyDomain, 0, "reply is not XML"};
    }
    const pugi::xml_node response = document.child("Response");
    const pugi::xml_node guid = response.child("ServerPathGuid");
    const pugi::xml_node iv = response.child("IV");
    const pugi::xml_node key = response.child("Key");
    if (!guid || !iv || !key) {
        return Error{MDMService::kInvalidHandshakeReplyDomain, 0,
                     "ServerPathGuid, IV or Key missing"};
    }
    return HandshakeReply{key.text().get(), iv.text().get(), guid.text().get()};
}

}  // namespace

std::string_view MDMService::rawValue(MsgType type) {
    return kMsgTypes.at(static_cast<std::size_t>(type));
}

std::string_view MDMService::rawValue(SubMsgType type) {
    return kSubMsgTypes.at(static_cast<std::size_t>(type));
}

MDMService::MDMService(HMACService& hmac, std::shared_ptr<http::Session> session,
                       SettingsReader settings, UuidSource uuids, Clock& clock)
    : hmac_(hmac),
      session_(std::move(session)),
      settings_(std::move(settings)),
      uuids_(std::move(uuids)),
      clock_(clock) {}

MDMService::~MDMService() {
    std::unique_lock lock(postsMutex_);
    postsAnswered_.wait(lock, [this] { return postsInFlight_ == 0; });
}

MDMService& MDMService::shared() {
    return *sharedMDMService.get();
}

void MDMService::setShared(std::shared_ptr<MDMService> service) {
    sharedMDMService.set(std::move(service));
}

std::optional<Url> MDMService::getBaseUrl(std::string_view endpoint) const {
    const std::string serverPath = settings_(EncryptedSettingKey::serverPath);
    if (serverPath.empty()) {
        LOG_ERROR("Missing server path");
        return std::nullopt;
    }
    const std::string text = serverPath + std::string(endpoint);
    std::optional<Url> url;
    if (http::isAbsoluteHttpUrl(text)) {
        url = Url::parse(text);
    }
    if (!url) {
        LOG_INFO("Invalid URL");
    }
    return url;
}

std::string MDMService::handshakeRequest(const std::string& customerId,
                                         const std::string& handshakeGuid,
                                         const std::string& deviceId, const std::string& exponent,
                                         const std::string& modulus) {
    XMLUtil xml;
    xml.appendRaw(kRequestDeclaration);
    xml.startElement("Request");
    xml.startElement("MsgType").appendText(rawValue(MsgType::Handshake)).endElement();
    xml.startElement("SubMsgType").appendText(rawValue(SubMsgType::DeviceHandshake)).endElement();
    xml.startElement("CustomerID").appendText(customerId).endElement();
    xml.startElement("HandshakeGuid").appendText(handshakeGuid).endElement();
    if (!deviceId.empty()) {
        xml.startElement("DeviceID").appendText(deviceId).endElement();
    }
    xml.startElement("PublicKey").appendText(publicKeyText(exponent, modulus)).endElement();
    xml.endElement();
    return xml.build();
}

void MDMService::handshake(const std::string& exponent, const std::string& modulus,
                           HMACService::HandshakeCompletion completion) const {
    const std::string handshakeGuid = uuids_.next();
    const std::string customerId = settings_(EncryptedSettingKey::custemerID);
    if (customerId.empty()) {
        completion(Error{kNoCustomerDomain, 0, ""});
        return;
    }
    const std::string deviceId = settings_(EncryptedSettingKey::deviceId);
    const auto url = getBaseUrl(kDeviceServicesEndpoint);
    if (!url) {
        LOG_ERROR("handshake failed Invalid URL");
        completion(Error{kHandshakeInvalidUrlDomain, 0, ""});
        return;
    }
    HTTPService service(session_);
    service.setHeader("Content-Type", "application/octet-stream");
    service.post(*url, handshakeRequest(customerId, handshakeGuid, deviceId, exponent, modulus),
                 [completion = std::move(completion)](const Result<std::string>& reply) {
                     if (!reply.ok()) {
                         LOG_INFO("Something went wrong");
                         completion(Error{kSomethingWentWrongDomain, 0, ""});
                         return;
                     }
                     completion(readHandshakeReply(reply.value()));
                 });
}

}  // namespace corvane
