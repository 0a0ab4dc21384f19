#include "Corvane_Agent/wiring/qt/QtDesktopToolkit.h"

#include <QApplication>
#include <QDBusConnection>
#include <cstdlib>
#include <string>

#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/shell/MainTabViewController.h"
#include "Corvane_Agent/shell/qt/QtMainWindow.h"
#include "Corvane_Agent/shell/qt/QtStatusMenu.h"
#include "Corvane_Agent/shell/qt/ShellIcons.h"
#include "Corvane_Agent/shell/qt/core/BundleFiles.h"
#include "Corvane_Agent/wiring/qt/QtTabPages.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"
#include "platform/power/desktop/DesktopSleepInhibitor.h"
#include "platform/ui/qt/QtApplication.h"
#include "platform/ui/qt/QtCompositing.h"
#include "platform/ui/qt/QtFloatingWindowLayer.h"
#include "platform/ui/qt/QtMainScreen.h"
#include "platform/ui/qt/QtWindowLayer.h"
#include "platform/ui/qt/core/FreedesktopNotificationCenter.h"

namespace corvane {

DesktopToolkit makeQtDesktopToolkit() {
    // The windows' and the tray's icon wherever the bundle's icon file is not used.
    QApplication::setWindowIcon(shell::qt::applicationIcon());
    Clock& clock = Clock::system();
    DispatchQueue& mainQueue = DispatchQueue::main();
    const QDBusConnection sessionBus = QDBusConnection::sessionBus();
    const char* display = std::getenv("DISPLAY");

    DesktopToolkit toolkit;
    toolkit.windows = std::make_shared<ui::qt::QtWindowLayer>(
        clock, mainQueue, std::string(kAgentWindowTitle),
        shell::qt::makeMainWindowFactory(
            {wiring::qt::makeAgentPages(AgentDeps::shared()), UserDefaults::standard(), mainQueue,
             &AgentDeps::shared().mainMenu(), wiring::qt::agentPageViews()}));
    toolkit.notifications =
        std::make_shared<ui::qt::FreedesktopNotificationCenter>(sessionBus, clock);
    toolkit.application = std::make_shared<ui::qt::QtApplication>(
        toolkit.windows, [](const std::string& line) { LOG_INFO(line); }, mainQueue,
        toolkit.notifications);
    toolkit.sleepInhibitor =
        power::makeDesktopSleepInhibitor(sessionBus, display != nullptr ? display : "");
    toolkit.floatingWindows =
        std::make_shared<ui::qt::QtFloatingWindowLayer>(paths::resolve(shell::kAppIconFile), [] {
            using Backdrop = ui::qt::QtFloatingWindowLayer::Backdrop;
            return ui::qt::compositingManagerRunning() ? Backdrop::translucent : Backdrop::none;
        });
    toolkit.mainScreen = std::make_shared<ui::qt::QtMainScreen>();
    toolkit.showStatusMenu = [](std::shared_ptr<StatusMenuController> controller) {
        // Lives as long as the application.
        new shell::qt::QtStatusMenu(std::move(controller), qApp);
    };
    return toolkit;
}

}  // namespace corvane
