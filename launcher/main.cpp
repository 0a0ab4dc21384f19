// The launcher: starts the agent when no agent process runs, once, and always ends with status 0.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>

#include "launcher/AgentStart.h"
#include "launcher/CorvaneHelper.h"
#include "launcher/LauncherLimits.h"
#include "platform/paths/Paths.h"
#include "platform/syslog/SystemLog.h"

namespace {

std::optional<corvane::launcher::CorvaneHelper> helper;

}  // namespace

int main() {
    std::cout << "Hello, World!" << std::endl;
    const auto agentProgram = corvane::paths::resolve(corvane::launcher::kAgentProgram);
    helper.emplace(corvane::launcher::CorvaneHelper::Collaborators{
        .procFolder = "/proc",
        .agentProgram = agentProgram,
        .startAgent = corvane::launcher::agentStarter(agentProgram),
        .report =
            [](std::string_view line) {
                corvane::systemlog::info(line);
                std::cout << line << std::endl;
            },
        .trace = [](std::string_view line) { std::cerr << line << std::endl; },
    });
    helper->executeAppleScript();
    return 0;
}
