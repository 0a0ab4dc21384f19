#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::inventory {

// The compliance helper's two checks, as the compliance settings start them. Each evaluates,
// remembers its last status and reports to the server on its own; the caller relies on nothing
// they return.
class UptimeAndHardwareChecks {
  public:
    virtual ~UptimeAndHardwareChecks() = default;
    // `period`: "Immediately", "Minutes", "Hours", "Days" or "Months"; others are the check's to
    // log. Runs on the caller's thread up to its report.
    virtual void checkUptimeCompliant(std::int64_t time, const std::string& period) = 0;
    // Compares the current value of each named hardware type with the saved baseline; finishes
    // on the main queue.
    virtual void checkHardwareCompliance(const std::vector<std::string>& hardwareTypes) = 0;
};

}  // namespace corvane::inventory
