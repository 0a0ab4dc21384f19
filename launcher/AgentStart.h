#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "platform/base/Result.h"

namespace corvane::launcher {

// How the launcher starts the agent: where systemd manages the machine, the agent's unit
// ("systemctl" "start"), so that the agent runs as the service manager starts it and never as the
// user who ran the launcher; otherwise its program at `agentProgram`, detached.
std::function<std::optional<Error>()> agentStarter(const std::filesystem::path& agentProgram);

}  // namespace corvane::launcher
