#include <csignal>
#include <cstdio>
#include <string_view>

#include "Corvane_Agent/helper_client/HelperRemote.h"
#include "platform/dispatch/DispatchQueue.h"
#include "platform/launchd/Launchd.h"
#include "platform/paths/Paths.h"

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
    if (!corvane::MainRunLoop::stopOnSignals({SIGINT, SIGTERM})) {
        std::perror("Corvane Agent: cannot watch SIGINT and SIGTERM");
        return 1;
    }

    std::printf("Corvane Agent %s, root folder %s\n", CORVANE_VERSION,
                corvane::paths::rootFolder().c_str());
    std::fflush(stdout);

    corvane::MainRunLoop::run();
    return 0;
}
