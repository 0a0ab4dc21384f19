#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Corvane_Agent/inventory/ComplienceJobNHelper.h"
#include "platform/defaults/DefaultsLimits.h"
#include "platform/defaults/UserDefaults.h"

// The compliance reports of a test: fresh standard preferences for the status keys, and a post
// that records each report's body and acknowledges it with an empty reply.
namespace corvane::testing {

class ComplianceReportRecorder {
  public:
    ComplianceReportRecorder()
        : previousDefaults_(UserDefaults::setStandard(
              std::make_shared<UserDefaults>(std::string(defaults::kStandardDomain)))) {}
    ~ComplianceReportRecorder() { UserDefaults::setStandard(previousDefaults_); }
    ComplianceReportRecorder(const ComplianceReportRecorder&) = delete;
    ComplianceReportRecorder& operator=(const ComplianceReportRecorder&) = delete;

    inventory::ComplienceJobNHelper::Reporting reporting() {
        inventory::ComplienceJobNHelper::Reporting reporting;
        reporting.timeZone = "UTC";
        reporting.preferences = &UserDefaults::standard();
        reporting.deviceId = [] { return std::string("D1"); };
        reporting.post = [this](const std::string&, const std::string& body, const std::string&,
                                auto completion) {
            bodies.push_back(body);
            completion(std::string());
        };
        return reporting;
    }

    // Touched only where the reports are made: the compliance helper's queue for the hardware
    // rule, the caller's thread for the uptime rule.
    std::vector<std::string> bodies;

  private:
    std::shared_ptr<UserDefaults> previousDefaults_;
};

// The text of the report element `name`; "" when the body has none.
inline std::string reportElement(const std::string& body, const std::string& name) {
    const auto from = body.find("<" + name + ">");
    const auto to = body.find("</" + name + ">");
    if (from == std::string::npos || to == std::string::npos) {
        return "";
    }
    return body.substr(from + name.size() + 2, to - from - name.size() - 2);
}

}  // namespace corvane::testing
