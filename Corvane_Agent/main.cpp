#include <csignal>
#include <cstdio>

#include "platform/dispatch/DispatchQueue.h"
#include "platform/paths/Paths.h"

int main() {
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
