#pragma once

#include <cstdlib>
#include <string>

namespace corvane::testing {

// Puts the stub tools of tests/fixtures/bin first on PATH, once per process, so that programs
// found by name (the agent's and the helper tool's children) are the stubs. The including test
// executable defines CORVANE_FIXTURES_BIN.
inline void putStubToolsOnPath() {
    static const bool done = [] {
        const char* path = std::getenv("PATH");
        const std::string value =
            std::string(CORVANE_FIXTURES_BIN) + ":" + (path != nullptr ? path : "/usr/bin:/bin");
        return ::setenv("PATH", value.c_str(), 1) == 0;
    }();
    (void)done;
}

}  // namespace corvane::testing
