#include "launcher/AgentProcesses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempRoot.h"

namespace corvane::launcher {
namespace {

constexpr const char* kAgentPathForCount =
    "/r/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";

// A process folder of our own: one entry per process, its command line (arguments separated by
// NULs, as the kernel gives them) and the parent in its "stat".
void addProcess(const corvane::testing::TempRoot& proc, const std::string& pid,
                const std::string& commandLine, pid_t parent, const std::string& name = "prog") {
    proc.writeFile(pid + "/cmdline", commandLine);
    proc.writeFile(pid + "/stat", pid + " (" + name + ") S " + std::to_string(parent) + " 1 1 0");
}

TEST(AgentProcessCount, CountsCommandLinesHoldingThePathButNotItselfOrItsChildren) {
    corvane::testing::TempRoot proc;
    using namespace std::string_literals;
    const std::string agent = kAgentPathForCount;
    addProcess(proc, "100", agent + "\0"s, 1);
    // The path split across two arguments reads whole once they are joined by a blank.
    addProcess(proc, "101",
               "/bin/sh\0-c\0/r/Applications/Corvane\0Agent.app/Contents/MacOS/Corvane Agent\0"s,
               1);
    // A name with a blank and a parenthesis does not hide the parent.
    addProcess(proc, "102", "viewer\0"s + agent, 1, "odd) name");
    addProcess(proc, "200", "CorvaneHelper\0"s + agent, 1);              // the launcher itself
    addProcess(proc, "201", agent, 200);                                 // its child
    addProcess(proc, "300", "/usr/bin/other\0--flag\0"s, 1);             // no match
    addProcess(proc, "301", "/r/Applications/Corvane Agent.app\0"s, 1);  // the bundle only
    proc.writeFile("self/cmdline", agent);                               // not a process number
    proc.writeFile("400/stat", "400 (gone) Z 1");                        // ended: no command line

    EXPECT_EQ(countAgentProcesses(proc.path(), agent, 200), 3u);
    EXPECT_EQ(countAgentProcesses(proc.path() / "missing", agent, 200), 0u);
}

}  // namespace
}  // namespace corvane::launcher
