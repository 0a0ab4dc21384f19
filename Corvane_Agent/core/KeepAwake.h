#pragma once

#include <string>
#include <vector>

#include "platform/power/SleepInhibitor.h"

// The keep-awake of application installs: logind's sleep and idle inhibitor, held by
// systemd-inhibit for as long as its child waits for the process `pid` to end. The helper tool
// replies when it has ended: when that process ended, or when the maintenance script
// StopAgentCaffeination.sh, which finds it by its "--who", stopped it.
namespace corvane {

inline std::vector<std::string> keepAwakeArguments(const std::string& pid) {
    return power::sleepInhibitorArguments("Installing applications",
                                          {"tail", "--pid=" + pid, "-f", "/dev/null"});
}

}  // namespace corvane
