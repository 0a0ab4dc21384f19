#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launchd/Launchd.h"
#include "platform/paths/Paths.h"
#include "platform/ui/UserNotifications.h"
#include "platform/ui/Windows.h"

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

// The shared utility object's collaborators. Notifications and windows are recorded and written
// to the system log until the desktop toolkit is wired in.
void wireCoreServices() {
    corvane::UtilityNeighbours services;
    services.clock = &corvane::Clock::system();
    services.helper = &corvane::HelperRemote::shared();
    services.http = std::make_shared<corvane::ServerHttpClient>();
    services.notifications =
        std::make_shared<corvane::ui::RecordingNotificationCenter>(corvane::Clock::system());
    services.windows = std::make_shared<corvane::ui::RecordingWindowLayer>(
        corvane::Clock::system(), std::string(corvane::kAgentWindowTitle));
    corvane::Utility::shared().setNeighbours(std::move(services));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--install-helper") {
        return installHelper();
    }
    if (!corvane::MainRunLoop::stopOnSignals({SIGINT, SIGTERM})) {
        std::perror("Corvane Agent: cannot watch SIGINT and SIGTERM");
        return 1;
    }

    wireCoreServices();
    std::printf("Corvane Agent %s, root folder %s\n", CORVANE_VERSION,
                corvane::paths::rootFolder().c_str());
    std::fflush(stdout);

    corvane::MainRunLoop::run();
    return 0;
}
