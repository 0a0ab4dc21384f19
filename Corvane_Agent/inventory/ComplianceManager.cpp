#include "Corvane_Agent/inventory/ComplianceManager.h"

#include <string_view>

#include "Corvane_Agent/core/UserDefaultsUtil.h"

namespace corvane::inventory {

void ComplianceManager::checkCompliance() {
    checkUptime();
    checkHardware();
}

void ComplianceManager::checkUptime() {
    const auto setting = preferences_.string("IsUptimeComplianceIsEnabled");
    if (!setting) {
        return;
    }
    const auto firstBreak = setting->find("--");
    if (firstBreak == std::string::npos) {
        return;
    }
    const std::string_view rest = std::string_view(*setting).substr(firstBreak + 2);
    const std::string period(rest.substr(0, rest.find("--")));
    // Only an optional sign followed by digits, within 64 bits, is a time.
    if (const auto time = UserDefaultsUtil::asInt(PlistValue(setting->substr(0, firstBreak)))) {
        checks_.checkUptimeCompliant(*time, period);
    }
}

void ComplianceManager::checkHardware() {
    if (preferences_.string("IsHardwareComplianceIsEnabled") != "true") {
        return;
    }
    const auto stored = preferences_.array("HardwareComplianceArray");
    if (!stored) {
        return;
    }
    std::vector<std::string> hardwareTypes;
    for (const PlistValue& item : *stored) {
        const auto* name = item.getIf<PlistValue::Text>();
        if (name == nullptr) {
            return;
        }
        hardwareTypes.push_back(*name);
    }
    checks_.checkHardwareCompliance(hardwareTypes);
}

}  // namespace corvane::inventory
