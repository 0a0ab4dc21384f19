#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/dispatch/Clock.h"

// The screen and input services of the agent's remote-support sessions, over the session's X
// display (DISPLAY), XTest, the sound system's "Master" control and logind.
namespace corvane::wiring {

struct AgentScreenAndInput {
    std::shared_ptr<remote_support::ScreenCommands> screen;
    std::shared_ptr<remote_support::InputCommands> input;
};

// `consoleUser` ("" for none) is whose request the viewer's power key is.
AgentScreenAndInput makeAgentScreenAndInput(Clock& clock, std::function<std::string()> consoleUser);

}  // namespace corvane::wiring
