#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::testing {

// tests/fixtures/bin (the stub tools), copied once per process into a throw-away folder that every
// user can enter and read: tests run the stubs as other users ("nobody") too, and the checkout may
// sit in a folder that only its owner can reach. The copy goes when the process ends.
const std::string& fixturesBin();
// tests/peers (the scripted network peers), copied the same way, for peers run as another user.
const std::string& peersFolder();
// A built program (the user worker, a probe worker) copied the same way, once per process, as a
// file others may run but not read (0711, as installed): the agent starts it as a local user, who
// cannot reach the build tree when the checkout is private. Returns the copy's path.
const std::filesystem::path& reachableProgram(const std::filesystem::path& built);

// Puts the stub tools first on PATH, once per process, so that programs found by name (the agent's
// and the helper tool's children) are the stubs.
void putStubToolsOnPath();

// The stub tools first on PATH for this object's lifetime only.
class StubToolsOnPath {
  public:
    StubToolsOnPath() {
        const char* path = std::getenv("PATH");
        previous_ = path != nullptr ? path : "/usr/bin:/bin";
        ::setenv("PATH", (fixturesBin() + ":" + previous_).c_str(), 1);
    }
    ~StubToolsOnPath() { ::setenv("PATH", previous_.c_str(), 1); }
    StubToolsOnPath(const StubToolsOnPath&) = delete;
    StubToolsOnPath& operator=(const StubToolsOnPath&) = delete;

  private:
    std::string previous_;
};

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
