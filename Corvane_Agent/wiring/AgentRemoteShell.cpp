#include "Corvane_Agent/wiring/AgentRemoteShell.h"

#include <unistd.h>

#include <cstdlib>

#include "Corvane_Agent/remote_support/RSHelperClipboard.h"
#include "Corvane_Agent/remote_support/RSHelperProcesses.h"
#include "Corvane_Agent/remote_support/ShellTerminals.h"
#include "platform/clipboard/Clipboard.h"
#include "platform/screen/X11ScreenAccess.h"
#include "platform/workspace/Workspace.h"

namespace corvane::shell {

AgentClipboardProcessesAndShells makeAgentClipboardProcessesAndShells(
    Clock& clock, std::function<std::string()> consoleUser) {
    auto pasteboard = std::make_shared<clipboard::X11Clipboard>([] {
        const char* display = std::getenv("DISPLAY");
        return std::string(display != nullptr ? display : "");
    });
    workspace::WindowOwners windowOwners = [] {
        return screen::X11ScreenAccess(screen::sessionXDisplay(std::getenv)).windowProcesses();
    };
    auto applications =
        std::make_shared<workspace::ProcWorkspace>(consoleUser, "/proc", std::move(windowOwners));
    remote_support::ShellTerminalEnvironment shells;
    shells.consoleUser = std::move(consoleUser);
    return {std::make_shared<remote_support::RSHelperClipboard>(std::move(pasteboard), clock),
            std::make_shared<remote_support::RSHelperProcesses>(std::move(applications), clock,
                                                                getpid()),
            std::make_shared<remote_support::ShellTerminals>(std::move(shells))};
}

}  // namespace corvane::shell
