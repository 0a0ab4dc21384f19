#pragma once

#include "Corvane_Agent/inventory/UptimeAndHardwareChecks.h"
#include "platform/defaults/UserDefaults.h"

// Starts the uptime and hardware compliance checks that the stored compliance settings switch
// on: "IsUptimeComplianceIsEnabled" (time and period joined by "--"),
// "IsHardwareComplianceIsEnabled"
// ("true") and "HardwareComplianceArray" (the hardware type names). A setting that is missing or
// not in its form starts nothing and is not logged. Holds no state: callers make one per use.
//
// Thread-safety: runs on the caller's thread and takes no lock of its own.
namespace corvane::inventory {

class ComplianceManager {
  public:
    ComplianceManager(UptimeAndHardwareChecks& checks, const UserDefaults& preferences)
        : checks_(checks), preferences_(preferences) {}

    // The uptime check first, then the hardware check; neither depends on the other.
    void checkCompliance();

  private:
    void checkUptime();
    void checkHardware();

    UptimeAndHardwareChecks& checks_;
    const UserDefaults& preferences_;
};

}  // namespace corvane::inventory
