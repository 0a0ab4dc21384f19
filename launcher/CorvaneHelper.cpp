#include "launcher/CorvaneHelper.h"

#include <unistd.h>

#include <string>
#include <utility>

#include "launcher/AgentProcesses.h"

namespace corvane::launcher {

CorvaneHelper::CorvaneHelper(Collaborators collaborators) : c_(std::move(collaborators)) {}

void CorvaneHelper::executeAppleScript() {
    const std::string count =
        std::to_string(countAgentProcesses(c_.procFolder, c_.agentProgram.string(), ::getpid()));
    c_.trace("Raw processCount: '" + count + "'");
    if (count != "0") {
        c_.report("Output: Corvane Vorn Already Running");
        return;
    }
    if (const auto failure = c_.startAgent()) {
        c_.report("Error: " + failure->description);
        return;
    }
    c_.report("Output: Corvane Vorn Started");
}

}  // namespace corvane::launcher
