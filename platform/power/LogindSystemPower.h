#pragma once

#include <memory>

#include "platform/power/SystemPower.h"
#include "platform/process/ProcessRunner.h"

// The machine's power through logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set): the
// suspend through "busctl", as the device-event script asks it, since systemctl refuses to act
// where systemd is not process 1; a hold through "systemd-inhibit", whose child lives as long as
// the hold's pipe stays open, so the inhibitor goes with the hold or with this process.
namespace corvane::power {

// `runner` runs the suspend request.
std::shared_ptr<SystemPower> makeLogindSystemPower(std::shared_ptr<process::ProcessRunner> runner);

}  // namespace corvane::power
