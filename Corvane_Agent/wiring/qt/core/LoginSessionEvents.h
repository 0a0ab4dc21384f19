#pragma once

#include <memory>

#include "Corvane_Agent/wiring/AgentDeps.h"
#include "platform/ui/qt/core/LogindSessionSource.h"

namespace corvane {

// The login session's events reach the workspace observers, the unlock monitor and, on the main
// queue, the display move (AgentDeps::displayAttach()); the session's user is the console user.
// None (after one logged line) without a system bus.
std::shared_ptr<ui::qt::LogindSessionSource> startLoginSessionEvents(AgentDeps& deps);

}  // namespace corvane
