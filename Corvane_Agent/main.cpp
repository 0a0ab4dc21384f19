#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/shell/AgentDeps.h"
#include "Corvane_Agent/shell/AppDelegate.h"
#include "Corvane_Agent/shell/qt/QtDesktopToolkit.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launchd/Launchd.h"
#include "platform/paths/Paths.h"
#include "platform/ui/QuitRequests.h"
#include "platform/ui/qt/DesktopSession.h"
#include "platform/ui/qt/QtMainLoop.h"

namespace {

// "--install-helper": installs the privileged helper from beside this program into the root
// folder, starts it, prints its process identifier and ends, leaving the helper running.
int installHelper() {
    auto installed = corvane::HelperRemote::shared().installHelper();
    if (!installed) {
        std::fprintf(stderr, "%s\n", installed.error().description.c_str());
        return 1;
    }
    for (const pid_t pid : corvane::launchd::startedJobs()) {
        std::printf("%d\n", static_cast<int>(pid));
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--install-helper") {
        return installHelper();
    }
    // Before any thread starts, so that every thread inherits the blocked quit signals and only
    // the watcher reads them.
    if (!corvane::ui::QuitRequests::blockQuitSignals()) {
        std::perror("Corvane Agent: cannot block the quit signals");
        return 1;
    }

    // With a desktop, Qt's loop drives the main queue; its application must exist on this thread
    // before anything is wired, as the desktop's implementations need it.
    std::unique_ptr<QApplication> application;
    std::optional<corvane::DesktopToolkit> desktop;
    if (corvane::ui::qt::desktopSessionAvailable()) {
        application = std::make_unique<QApplication>(argc, argv);
        desktop = corvane::makeQtDesktopToolkit();
    }

    corvane::AgentDeps& deps = corvane::AgentDeps::shared();
    deps.wireAgent(std::move(desktop));
    std::printf("Corvane Agent %s, root folder %s\n", CORVANE_VERSION,
                corvane::paths::rootFolder().c_str());
    std::fflush(stdout);

    const auto delegate = corvane::AppDelegate::make(deps, [] { corvane::MainRunLoop::stop(); });
    const auto quitRequests = corvane::ui::QuitRequests::start(
        [delegate](std::optional<std::uint32_t> reason) { delegate->handleQuitRequest(reason); });
    if (!quitRequests) {
        std::perror("Corvane Agent: cannot watch the quit signals");
        return 1;
    }
    corvane::DispatchQueue::main().async([delegate] { delegate->applicationDidFinishLaunching(); });
    if (application) {
        corvane::ui::qt::runMainLoop();
    } else {
        corvane::MainRunLoop::run();
    }

    // The agent's services keep threads of their own until the process ends; ending here without
    // running static destructors keeps them from seeing their statics torn down.
    std::fflush(nullptr);
    std::_Exit(0);
}
