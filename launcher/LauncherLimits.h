#pragma once

// The launcher's fixed names and bounds.
namespace corvane::launcher {

// The agent's program (resolved under the root folder); a process whose command line holds it
// counts as a running agent.
inline constexpr const char* kAgentProgram =
    "/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";

// The agent's job, whose systemd unit starts it where systemd manages the machine.
inline constexpr const char* kAgentLabel = "com.brimlow.Corvane-Vorn";

// A command line longer than this is read only this far; the agent's path lies at its start.
inline constexpr unsigned kCommandLineBytes = 64 * 1024;

}  // namespace corvane::launcher
