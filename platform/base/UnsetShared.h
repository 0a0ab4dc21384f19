#pragma once

#include <cstdio>
#include <cstdlib>

namespace corvane {

// Stops the process when a shared service's accessor is used before the wiring set the one
// instance it hands out: a programming error, told by the accessor's name on standard error as
// the process's last line.
[[noreturn]] inline void stopUnsetShared(const char* accessor) {
    std::fprintf(stderr, "%s used before the agent set it up\n", accessor);
    std::abort();
}

}  // namespace corvane
