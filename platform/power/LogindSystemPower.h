#pragma once

#include <functional>
#include <memory>

#include "platform/power/SystemPower.h"
#include "platform/process/Process.h"
#include "platform/process/ProcessRunner.h"

// The machine's power through logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS when set): the
// suspend through "busctl", as the device-event script asks it, since systemctl refuses to act
// where systemd is not process 1; a hold through "systemd-inhibit", whose child lives as long as
// the hold's pipe stays open, so the inhibitor goes with the hold or with this process.
namespace corvane::power {

// Whose request a suspend or a hold is: the user to run busctl and systemd-inhibit as, so that
// logind (and polkit behind it) decides by that user's rights; an error when there is none.
using PowerRequester = std::function<Result<process::RunAs>()>;

// `runner` runs the suspend request. Without `requester` the requests are this process's own.
std::shared_ptr<SystemPower> makeLogindSystemPower(std::shared_ptr<process::ProcessRunner> runner,
                                                   PowerRequester requester = {});

}  // namespace corvane::power
