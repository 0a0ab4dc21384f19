#include "Corvane_Agent/wiring/qt/core/LoginSessionEvents.h"

#include <optional>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/shell/DisplayAttach.h"
#include "Corvane_Agent/shell/UserLoginMonitor.h"

namespace corvane {

std::shared_ptr<ui::qt::LogindSessionSource> startLoginSessionEvents(AgentDeps& deps) {
    using ui::WorkspaceEvent;
    ui::qt::SessionHandlers handlers;
    handlers.screensDidSleep = [&deps] { deps.workspace().fire(WorkspaceEvent::screensDidSleep); };
    handlers.screensDidWake = [&deps] { deps.workspace().fire(WorkspaceEvent::screensDidWake); };
    handlers.screenDidUnlock = [&deps] {
        deps.notifications().post(UserLoginMonitor::kScreenIsUnlocked);
    };
    handlers.sessionDidBecomeActive = [&deps](const std::string& fullName) {
        deps.workspace().fire(WorkspaceEvent::sessionDidBecomeActive,
                              ui::WorkspaceEventInfo{"", std::nullopt, fullName, ""});
    };
    handlers.seatSessionChanged = [&deps](const ui::SeatSession& session) {
        deps.mainQueue().async(
            [&deps, session] { deps.displayAttach().seatSessionChanged(session); });
    };
    handlers.log = [](const std::string& line) { LOG_INFO(line); };
    std::shared_ptr<ui::qt::LogindSessionSource> source =
        ui::qt::LogindSessionSource::start(std::move(handlers));
    if (source) {
        deps.setConsoleUser([source] { return source->consoleUser(); });
        deps.setConsoleSession([source] { return source->consoleSession(); });
    }
    return source;
}

}  // namespace corvane
