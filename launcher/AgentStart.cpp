#include "launcher/AgentStart.h"

#include "launcher/LauncherLimits.h"
#include "platform/launchd/Launchd.h"
#include "platform/launchd/SystemdUnits.h"
#include "platform/process/Process.h"

namespace corvane::launcher {

std::function<std::optional<Error>()> agentStarter(const std::filesystem::path& agentProgram) {
    if (launchd::backend() == launchd::Backend::systemd) {
        return []() -> std::optional<Error> {
            auto started =
                launchd::systemd::systemctl({"start", launchd::systemd::unitName(kAgentLabel)});
            if (!started) {
                return started.error();
            }
            return std::nullopt;
        };
    }
    return [agentProgram]() -> std::optional<Error> {
        auto started = process::spawnDetached({agentProgram.string()});
        if (!started) {
            return started.error();
        }
        return std::nullopt;
    };
}

}  // namespace corvane::launcher
