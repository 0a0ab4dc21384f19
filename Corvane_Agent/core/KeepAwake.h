#pragma once

#include <string>
#include <vector>

// The keep-awake of application installs: logind's sleep and idle inhibitor, held by
// systemd-inhibit for as long as its child waits for the process `pid` to end. The helper tool
// replies when it has ended: when that process ended, or when the maintenance script
// StopAgentCaffeination.sh, which finds it by its "--who", stopped it.
namespace corvane {

inline constexpr const char* kKeepAwakeWho = "--who=Corvane Agent";

inline std::vector<std::string> keepAwakeArguments(const std::string& pid) {
    return {"systemd-inhibit",
            "--what=sleep:idle",
            "--mode=block",
            kKeepAwakeWho,
            "--why=Installing applications",
            "tail",
            "--pid=" + pid,
            "-f",
            "/dev/null"};
}

}  // namespace corvane
