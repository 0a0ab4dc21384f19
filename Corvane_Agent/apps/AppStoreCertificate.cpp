#include "Corvane_Agent/apps/AppStoreCertificate.h"

#include <ctime>
#include <sstream>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"

namespace corvane::apps {

namespace {

constexpr double kSecondsPerDay = 86400.0;

std::string printedDate(Clock::TimePoint when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm moment = {};
    gmtime_r(&seconds, &moment);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &moment);
    return text;
}

std::string renewalRequest(const std::string& deviceId) {
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>");
    xml.startElement("Request");
    xml.startElement("MsgType").appendText("RenewCertificate").endElement();
    xml.startElement("RenewCorvaneAppStore").appendText("true").endElement();
    xml.startElement("DeviceID").appendText(deviceId).endElement();
    xml.endElement();
    return xml.build();
}

}  // namespace

AppStoreCredential AppStoreCertificate::initalize() {
    const auto identities = getAllCertificateFromKeychain();
    LOG_INFO("Certificate found: " + std::to_string(identities.size()));
    auto match = extractMatchingCertificateDetail(identities);
    if (!match) {
        LOG_INFO("Certificate Not Found");
        return nullptr;
    }
    auto credential = std::make_shared<const keychain::Identity>(std::move(*match));
    {
        const std::lock_guard lock(mutex_);
        cachedCredential_ = credential;
    }
    LOG_INFO("Certificate Found");
    return credential;
}

AppStoreCredential AppStoreCertificate::cachedCredential() const {
    const std::lock_guard lock(mutex_);
    return cachedCredential_;
}

std::vector<keychain::Identity> AppStoreCertificate::getAllCertificateFromKeychain() const {
    auto search = environment_.identities();
    if (search.status == keychain::kStatusItemNotFound) {
        LOG_ERROR("Error: No certificates found");
        return {};
    }
    if (search.status != 0) {
        LOG_ERROR("Error: " + std::to_string(search.status));
        return {};
    }
    return std::move(search.identities);
}

std::optional<keychain::Identity> AppStoreCertificate::extractMatchingCertificateDetail(
    const std::vector<keychain::Identity>& certIdentity) const {
    const std::string customerId = environment_.customerId();
    const std::string deviceId = environment_.deviceId();
    if (customerId.empty() || deviceId.empty()) {
        return std::nullopt;
    }
    std::vector<keychain::Identity> candidates;
    for (const auto& identity : certIdentity) {
        LOG_INFO("Certs: " + identity.subjectSummary);
        if (identity.subjectSummary != kSubjectSummary) {
            continue;
        }
        const auto [device, customer] = getCertificateOwnerIds(identity);
        if (device == deviceId && customer == customerId) {
            candidates.push_back(identity);
        }
    }
    if (candidates.size() > 1) {
        return getLatestExpiringCertificate(candidates);
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    return std::nullopt;
}

std::pair<std::optional<std::string>, std::optional<std::string>>
AppStoreCertificate::getCertificateOwnerIds(const keychain::Identity& certificate) {
    std::optional<std::string> text;
    for (const auto& [oid, octets] : certificate.extensions) {
        if (oid == kOwnerExtensionOid) {
            text = octets;
        }
    }
    if (!text) {
        return {};
    }
    const auto first = text->find("__");
    if (first == std::string::npos) {
        return {};
    }
    const auto start = first + 2;
    const auto second = text->find("__", start);
    const std::string piece =
        text->substr(start, second == std::string::npos ? std::string::npos : second - start);
    const auto colon = piece.find(':');
    if (colon == std::string::npos) {
        return {};
    }
    // Read as the owner text is known to be written: the device part keeps the leading "__".
    const auto nextColon = piece.find(':', colon + 1);
    return {"__" + piece.substr(0, colon),
            piece.substr(colon + 1, nextColon == std::string::npos ? std::string::npos
                                                                   : nextColon - colon - 1)};
}

std::optional<keychain::Identity> AppStoreCertificate::getLatestExpiringCertificate(
    const std::vector<keychain::Identity>& certificates) {
    const keychain::Identity* latest = nullptr;
    for (const auto& certificate : certificates) {
        if (certificate.expires && (latest == nullptr || *certificate.expires > *latest->expires)) {
            latest = &certificate;
        }
    }
    if (latest == nullptr) {
        return std::nullopt;
    }
    return *latest;
}

void AppStoreCertificate::dailyTriggerHandleForCertificateExpiry() {
    LOG_INFO("Daily Trigger Handled: DailyScheduler for certificate expiry");
    if (isCertificateExpiringInLessThan30Days()) {
        sendCertificateRenewalRequest();
    }
}

bool AppStoreCertificate::isCertificateExpiringInLessThan30Days() const {
    LOG_INFO("Checking CorvaneAppStoreCertificate expiry status");
    const auto match = extractMatchingCertificateDetail(getAllCertificateFromKeychain());
    if (!match) {
        LOG_INFO("No matching CorvaneAppStoreCertificate found");
        return false;
    }
    if (!match->expires) {
        LOG_INFO("Failed to extract expiry date from certificate");
        return false;
    }
    return isDaysRemainingLessThan30(*match->expires);
}

bool AppStoreCertificate::isDaysRemainingLessThan30(Clock::TimePoint expiry) const {
    const double days =
        std::chrono::duration<double>(expiry - environment_.clock->now()).count() / kSecondsPerDay;
    LOG_INFO("Certificate expiry date: " + printedDate(expiry));
    std::ostringstream printed;
    printed << days;
    LOG_INFO("Days remaining until expiry: " + printed.str());
    if (days < kRenewalDays) {
        LOG_INFO("WARNING: Certificate is expiring in less than 30 days!");
        return true;
    }
    LOG_INFO("Certificate is valid for more than 30 days");
    return false;
}

void AppStoreCertificate::sendCertificateRenewalRequest() {
    const std::string deviceId = environment_.deviceId();
    if (deviceId.empty()) {
        LOG_INFO("DeviceId not found while renewalCertificateRequest");
        return;
    }
    LOG_INFO("Appstore certificate renewal request send");
    environment_.postDeviceService(renewalRequest(deviceId), [](Result<std::string> reply) {
        if (!reply) {
            LOG_ERROR("Error in renewal certificate : " + reply.error().description);
            return;
        }
        LOG_INFO("Response renewal certificate : " + *reply);
    });
}

}  // namespace corvane::apps
