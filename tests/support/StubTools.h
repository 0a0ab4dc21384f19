#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

// Each call's arguments, in order, from an ".args" file that a stub tool appended to (one argument
// a line, then a line "--").
inline std::vector<std::vector<std::string>> stubCallsIn(const std::filesystem::path& argsFile) {
    std::ifstream in(argsFile);
    std::vector<std::vector<std::string>> calls(1);
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            calls.emplace_back();
        } else {
            calls.back().push_back(line);
        }
    }
    calls.pop_back();
    return calls;
}

}  // namespace corvane::testing
