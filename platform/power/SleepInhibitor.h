#pragma once

#include <string>
#include <vector>

// logind's sleep and idle inhibitor as systemd-inhibit holds it: for as long as `command`, its
// child, runs. Every inhibitor the agent takes carries the one "--who" below, by which the
// maintenance script StopAgentCaffeination.sh finds the inhibitors to release.
namespace corvane::power {

inline constexpr const char* kInhibitorWho = "--who=Corvane Agent";

inline std::vector<std::string> sleepInhibitorArguments(const std::string& why,
                                                        const std::vector<std::string>& command) {
    std::vector<std::string> arguments = {"systemd-inhibit", "--what=sleep:idle", "--mode=block",
                                          kInhibitorWho, "--why=" + why};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

}  // namespace corvane::power
