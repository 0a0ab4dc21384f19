#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// Waiting for a process that is not the test's own child (the bus's, one a started program left
// behind) to end: there is no waitpid for it, so /proc is watched.
namespace corvane::testing {

// Whether `pid` has ended: gone, or a zombie that only waits for its parent to reap it.
inline bool processEnded(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) {
        return true;
    }
    const auto close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// Waits, up to `limit`, for `pid` to end.
inline void awaitProcessEnd(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!processEnded(pid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace corvane::testing
