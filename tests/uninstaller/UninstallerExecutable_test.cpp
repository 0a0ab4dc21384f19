#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dispatch/Clock.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/TempRoot.h"
#include "tests/uninstaller/UninstallerFixtures.h"
#include "uninstaller/PasswordGate.h"

namespace corvane::uninstaller {
namespace {

// The built program installed in its bundle under a temporary root, run on Qt's offscreen
// platform until it prints `awaited` (then it is ended) or ends by itself.
process::RunResult runInstalledUninstaller(const corvane::testing::TempRoot& root,
                                           const std::string& awaited) {
    const auto program =
        corvane::testing::installUninstaller(root.path(), CORVANE_UNINSTALLER_PATH);
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    process::SystemProcessRunner runner(Clock::system());
    process::RunRequest request;
    request.arguments = {program.string()};
    request.timeout = std::chrono::seconds(60);
    pid_t pid = -1;
    std::string seen;
    request.onStarted = [&pid](pid_t started) { pid = started; };
    request.onOutput = [&](std::string_view piece) {
        seen += piece;
        if (seen.find(awaited) != std::string::npos) {
            ::kill(pid, SIGTERM);
        }
    };
    auto result = runner.run(request);
    EXPECT_TRUE(result);
    process::RunResult ran = result ? *result : process::RunResult{};
    ran.output = seen;
    return ran;
}

TEST(InstalledUninstaller, UnreadableSuiteIsPrintedAndTheWindowStaysUp) {
    corvane::testing::TempRoot root;
    root.writeFile(suiteFile().lexically_relative(root.path()), "not a property list");
    const auto result = runInstalledUninstaller(root, "Could not access UserDefaults suite.\n");
    EXPECT_NE(result.output.find("Could not access UserDefaults suite.\n"), std::string::npos)
        << result.output;
    // Still running when it was ended: no gate, nothing quit it.
    EXPECT_EQ(result.termination, (process::Termination{.status = SIGTERM, .bySignal = true}));
    EXPECT_FALSE(result.timedOut);
}

}  // namespace
}  // namespace corvane::uninstaller
