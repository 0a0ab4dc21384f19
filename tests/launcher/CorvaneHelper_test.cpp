#include "launcher/CorvaneHelper.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/TempRoot.h"

namespace corvane::launcher {
namespace {

struct LauncherCase {
    const char* name;
    bool agentRunning;
    std::optional<Error> startFailure;
    int expectedStarts;
    std::string expectedReport;
    std::string expectedTrace;
};

TEST(CorvaneHelperScript, StartsTheAgentOnlyWhenNoneRunsAndReportsTheOutcome) {
    const std::string agent = "/r/Applications/Corvane Agent.app/Contents/MacOS/Corvane Agent";
    const LauncherCase cases[] = {
        {"none running", false, std::nullopt, 1, "Output: Corvane Vorn Started",
         "Raw processCount: '0'"},
        {"one running", true, std::nullopt, 0, "Output: Corvane Vorn Already Running",
         "Raw processCount: '1'"},
        {"start fails", false, Error{"NSPOSIXErrorDomain", 2, "No such file or directory"}, 1,
         "Error: No such file or directory", "Raw processCount: '0'"},
    };
    for (const auto& launcherCase : cases) {
        SCOPED_TRACE(launcherCase.name);
        corvane::testing::TempRoot proc;
        if (launcherCase.agentRunning) {
            proc.writeFile("4242/cmdline", agent);
            proc.writeFile("4242/stat", "4242 (Corvane Agent) S 1 1 1");
        }
        int starts = 0;
        std::vector<std::string> reports;
        std::vector<std::string> traces;
        CorvaneHelper helper({
            .procFolder = proc.path(),
            .agentProgram = agent,
            .startAgent =
                [&] {
                    ++starts;
                    return launcherCase.startFailure;
                },
            .report = [&](std::string_view line) { reports.emplace_back(line); },
            .trace = [&](std::string_view line) { traces.emplace_back(line); },
        });
        helper.executeAppleScript();
        EXPECT_EQ(starts, launcherCase.expectedStarts);
        EXPECT_EQ(reports, std::vector<std::string>{launcherCase.expectedReport});
        EXPECT_EQ(traces, std::vector<std::string>{launcherCase.expectedTrace});
    }
}

}  // namespace
}  // namespace corvane::launcher
