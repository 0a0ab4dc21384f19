#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Corvane_Agent/remote_support/RemoteCommandHandlers.h"
#include "platform/asuser/UserTaskRunner.h"
#include "platform/dispatch/Clock.h"

// The clipboard, process-list and terminal services of the agent's remote-support sessions: the
// clipboard of the session's X display (DISPLAY, XWayland included, reached through the user
// worker as the console user), the console user's running
// applications, and the console user's login shell.
namespace corvane::wiring {

struct AgentClipboardProcessesAndShells {
    std::shared_ptr<remote_support::ClipboardCommands> clipboard;
    std::shared_ptr<remote_support::ProcessCommands> processes;
    std::shared_ptr<remote_support::TerminalFactory> terminals;
};

AgentClipboardProcessesAndShells makeAgentClipboardProcessesAndShells(
    Clock& clock, std::function<std::string()> consoleUser,
    std::shared_ptr<asuser::UserTaskRunner> userTasks);

}  // namespace corvane::wiring
