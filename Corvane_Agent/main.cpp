#include <csignal>
#include <cstdio>

#include "platform/paths/Paths.h"

int main() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::printf("Corvane Agent %s, root folder %s\n", CORVANE_VERSION,
                corvane::paths::rootFolder().c_str());
    std::fflush(stdout);

    int received = 0;
    sigwait(&stopSignals, &received);
    return 0;
}
