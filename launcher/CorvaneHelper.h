#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/base/Result.h"

// Starts the agent when no agent process runs, once, and reports what it did.
namespace corvane::launcher {

class CorvaneHelper {
  public:
    struct Collaborators {
        // The kernel's process folder and the agent's program (resolved).
        std::filesystem::path procFolder;
        std::filesystem::path agentProgram;
        // Starts the agent and lets it go; none once it runs, else why it did not start.
        std::function<std::optional<Error>()> startAgent;
        // The outcome: one line to the system log and standard output.
        std::function<void(std::string_view)> report;
        // The count as it was taken, for whoever reads the launcher's standard error.
        std::function<void(std::string_view)> trace;
    };

    explicit CorvaneHelper(Collaborators collaborators);

    // Counts the agent's processes and starts it when there are none; reports
    // "Output: Corvane Vorn Started", "Output: Corvane Vorn Already Running" or "Error: " + why
    // the start failed.
    void executeAppleScript();

  private:
    Collaborators c_;
};

}  // namespace corvane::launcher
