#pragma once

#include <memory>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/dispatch/Clock.h"

// The screen and input services of the agent's remote-support sessions, over the session's X
// display (DISPLAY), XTest and the sound system's "Master" control.
namespace corvane::shell {

struct AgentScreenAndInput {
    std::shared_ptr<remote_support::ScreenCommands> screen;
    std::shared_ptr<remote_support::InputCommands> input;
};

AgentScreenAndInput makeAgentScreenAndInput(Clock& clock);

}  // namespace corvane::shell
