// The compliance helper's reports to the server and its uptime rule.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/DateUtil.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/XMLUtil.h"
#include "Corvane_Agent/inventory/ComplianceKeys.h"
#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "Corvane_Agent/inventory/InventoryLimits.h"
#include "platform/base/SharedInstance.h"

namespace corvane::inventory {

using namespace compliance;

namespace {

constexpr const char* kReportFunction = "sendComplianceStatusMessageToServer";

// The stored status; none for a missing key or one that is not an integer.
std::optional<std::int64_t> storedStatus(const UserDefaults& preferences, const char* key) {
    const auto value = preferences.object(key);
    const auto* integer = value ? value->getIf<PlistValue::Integer>() : nullptr;
    return integer ? std::optional<std::int64_t>(*integer) : std::nullopt;
}

// The limit in seconds; a product beyond the signed 64-bit range is held at its end.
std::int64_t uptimeLimit(std::int64_t time, const std::string& period) {
    static const std::map<std::string, std::int64_t, std::less<>> kUnits = {
        {"Immediately", 0},
        {"Minutes", kSecondsPerMinute},
        {"Hours", kSecondsPerHour},
        {"Days", kSecondsPerDay},
        {"Months", kSecondsPerComplianceMonth}};
    const auto unit = kUnits.find(period);
    if (unit == kUnits.end()) {
        LOG_INFO("periodvaluenot matched");
        return 0;
    }
    std::int64_t limit = 0;
    if (__builtin_mul_overflow(time, unit->second, &limit)) {
        return time < 0 ? std::numeric_limits<std::int64_t>::min()
                        : std::numeric_limits<std::int64_t>::max();
    }
    return limit;
}

void appendElement(XMLUtil& xml, std::string_view name, const std::string& text) {
    xml.startElement(name).appendText(text).endElement();
}

}  // namespace

ComplienceJobNHelper::ComplienceJobNHelper(Neighbours neighbours, Reporting reporting)
    : neighbours_(std::move(neighbours)), reporting_(std::move(reporting)) {
    if (!neighbours_.queue) {
        neighbours_.queue = DispatchQueue::serial("agent.compliance");
    }
    if (UserDefaults* preferences = reporting_.preferences) {
        for (const char* key : {kUptimeStatusKey, kHardwareStatusKey}) {
            preferences->set(key, PlistValue(storedStatus(*preferences, key).value_or(-1)));
        }
        preferences->synchronize();
    }
}

ComplienceJobNHelper::ComplienceJobNHelper(Neighbours neighbours)
    : ComplienceJobNHelper(std::move(neighbours), Reporting()) {}

namespace {
// Every helper set stays, never destroyed: references handed out stay valid, and collections may
// still be out at exit. The last one set is the shared one.
SharedInstance<ComplienceJobNHelper, ReplacedInstance::kept>& sharedHelpers() {
    static auto* holder = new SharedInstance<ComplienceJobNHelper, ReplacedInstance::kept>(
        "ComplienceJobNHelper::shared()");
    return *holder;
}
}  // namespace

ComplienceJobNHelper& ComplienceJobNHelper::shared() {
    return *sharedHelpers().get();
}

void ComplienceJobNHelper::setShared(std::shared_ptr<ComplienceJobNHelper> helper) {
    sharedHelpers().set(std::move(helper));
}

void ComplienceJobNHelper::checkUptimeCompliant(std::int64_t time, const std::string& period) {
    if (!reporting_.preferences) {
        return;
    }
    const std::int64_t limit = uptimeLimit(time, period);
    int status = 1;
    const auto booted = reporting_.bootTime ? reporting_.bootTime->bootTime()
                                            : Result<Clock::TimePoint>(Error{"BootTime", 0, ""});
    if (!booted) {
        std::fprintf(stderr, "Error in sysctl: %s\n", booted.error().description.c_str());
    } else {
        const std::chrono::duration<double> uptime = reporting_.clock->now() - booted.value();
        status = uptime.count() <= static_cast<double>(limit) ? 1 : 0;
    }
    reportIfChanged(kUptimeStatusKey, status, "Device Uptime", kUptimeComplianceId);
}

void ComplienceJobNHelper::reportIfChanged(const char* key, int status,
                                           const std::string& affectedArea,
                                           int complianceId) const {
    const auto stored = storedStatus(*reporting_.preferences, key);
    if (stored && *stored != status) {
        sendComplianceStatusMessageToServer(affectedArea, status, complianceId);
    }
}

void ComplienceJobNHelper::sendComplianceStatusMessageToServer(const std::string& affectedArea,
                                                               int status, int complianceId) const {
    LOG_INFO("===>" + affectedArea + "  +  compliancePolicyStatus :" + std::to_string(status) +
             ".");
    const std::string deviceId = reporting_.deviceId ? reporting_.deviceId() : "";
    if (deviceId.empty() || !reporting_.post) {
        LOG_ERROR("Failed to retrieve serverPath or deviceId");
        return;
    }
    const std::string statusText = std::to_string(status);
    XMLUtil xml;
    xml.appendRaw("<?xml version='1.0' standalone='yes' ?>").startElement("Request");
    appendElement(xml, "MsgType", "Job");
    appendElement(xml, "SubMsgType", "ComplianceJobResponse");
    appendElement(xml, "DeviceID", deviceId);
    appendElement(xml, "CompliancePolicy", std::to_string(complianceId));
    if (status == 0) {
        appendElement(xml, "OutOfComplianceReason", affectedArea);
    }
    appendElement(xml, "CompliancePolicyStatus", statusText);
    appendElement(xml, "CompliancePolicyTimeStamp",
                  DateUtil(*reporting_.clock, reporting_.timeZone).currentDateTimeString());
    appendElement(xml, "CompliancePolicyCurrentValue", statusText);
    appendElement(xml, "XMLVersion", "1");
    xml.endElement();

    reporting_.post(
        "/deviceservices.ashx", xml.build(), kReportFunction,
        [preferences = reporting_.preferences, status, complianceId](Result<std::string> reply) {
            if (!reply) {
                LOG_ERROR("Error= " + reply.error().description);
                return;
            }
            LOG_INFO(reply.value());
            const char* key = complianceId == kUptimeComplianceId     ? kUptimeStatusKey
                              : complianceId == kHardwareComplianceId ? kHardwareStatusKey
                                                                      : nullptr;
            if (reply.value().empty() && key != nullptr) {
                preferences->set(key, PlistValue(status));
                preferences->synchronize();
            }
        });
}

}  // namespace corvane::inventory
