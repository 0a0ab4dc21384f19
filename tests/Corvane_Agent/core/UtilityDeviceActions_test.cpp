#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Corvane_Agent/core/KeepAwake.h"
#include "Corvane_Agent/core/MaintenanceScripts.h"
#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"
#include "tests/support/LogindStandIn.h"
#include "tests/support/ProgramRun.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MessageCollector;
using testing::messageOf;

class DeviceActionsTest : public testing::RootStepsTest {
  protected:
    std::optional<std::string> openCompanyPortal() {
        MessageCollector done;
        utility_.openCompanyPortalAppForConditionalAccess(done.completion());
        return messageOf(done);
    }
};

TEST_F(DeviceActionsTest, DeviceEventScriptGetsActionAndTime) {
    installStub("DeviceEvents.sh", "sleeping\n");
    MessageCollector done;
    utility_.performDeviceActivity("sleep", "0", done.completion());
    EXPECT_EQ(messageOf(done), std::nullopt);
    EXPECT_EQ(stubCalls("DeviceEvents.sh"),
              (std::vector<std::vector<std::string>>{{"-a", "sleep", "-t", "0"}}));

    fs::remove(launchhd() / "DeviceEvents.sh");
    MessageCollector missing;
    utility_.performDeviceActivity("reboot", "0", missing.completion());
    EXPECT_EQ(messageOf(missing), "Something went wrong");
}

// The script's exit status tells whether the action happened.
TEST_F(DeviceActionsTest, DeviceEventScriptFailsByItsExitStatus) {
    struct Case {
        const char* output;
        int status;
        std::optional<std::string> message;
    };
    const Case cases[] = {
        {"asleep\n", 0, std::nullopt},
        {"suspend refused\n", 1, "suspend refused"},
        {"", 3, "DeviceEvents.sh exited with status 3"},
        {"cannot execute\n", 126, "cannot execute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        installStub("DeviceEvents.sh", c.output, c.status);
        MessageCollector done;
        utility_.performDeviceActivity("sleep", "0", done.completion());
        EXPECT_EQ(messageOf(done), c.message);
    }
}

// The test that decides, before the action is answered, whether the script can run at all.
TEST_F(DeviceActionsTest, DeviceEventScriptThatCannotRunIsNamed) {
    const std::string script = (launchhd() / "DeviceEvents.sh").string();
    EXPECT_EQ(utility_.whyDeviceActivityCannotRun(),
              "env: " + script + ": No such file or directory");
    installStub("DeviceEvents.sh");
    EXPECT_EQ(utility_.whyDeviceActivityCannotRun(), std::nullopt);
    fs::permissions(script, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(utility_.whyDeviceActivityCannotRun(), "env: " + script + ": Permission denied");
}

// The installed scripts and the keep-awake against a logind of the test's own.
class PowerThroughLogindTest : public DeviceActionsTest {
  protected:
    PowerThroughLogindTest() {
        EXPECT_TRUE(installMaintenanceScripts(CORVANE_SOURCE_DIR "/scripts").empty());
    }
    testing::LogindStandIn logind_;
};

TEST_F(PowerThroughLogindTest, DeviceEventsAskLogind) {
    ASSERT_TRUE(logind_.ready());
    struct Case {
        const char* action;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"sleep", {"Suspend"}}, {"shutdown", {"PowerOff"}}, {"reboot", {"Reboot"}}};
    std::vector<std::string> calls;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        MessageCollector done;
        utility_.performDeviceActivity(c.action, "0", done.completion());
        EXPECT_EQ(messageOf(done), std::nullopt);
        calls.insert(calls.end(), c.calls.begin(), c.calls.end());
        EXPECT_EQ(logind_.calls(), calls);
    }

    MessageCollector refused;
    utility_.performDeviceActivity("hibernate", "0", refused.completion());
    EXPECT_EQ(messageOf(refused),
              "DeviceEvents.sh: unknown action \"hibernate\"; expected sleep, shutdown or reboot");
    EXPECT_EQ(logind_.calls(), calls);
}

TEST_F(PowerThroughLogindTest, KeepAwakeHoldsAnInhibitorUntilNoJobNeedsIt) {
    ASSERT_TRUE(logind_.ready());
    MessageCollector first;
    MessageCollector second;
    utility_.caffineateApp("row-1", first.completion());
    utility_.caffineateApp("row-2", second.completion());

    EXPECT_EQ(utility_.allTransferJobPassedDict().rowIds(),
              (std::vector<std::string>{"row-1", "row-2"}));
    ASSERT_TRUE(testing::eventually([&] { return logind_.inhibitors() == 2; }));

    utility_.allTransferJobPassedDict().remove("row-1");
    utility_.checkAndRemoveAppCaffeinationOfFileTransferJob();
    EXPECT_EQ(logind_.inhibitors(), 2u);
    EXPECT_TRUE(first.values().empty());

    utility_.allTransferJobPassedDict().remove("row-2");
    utility_.checkAndRemoveAppCaffeinationOfFileTransferJob();

    EXPECT_EQ(messageOf(first), std::nullopt);
    EXPECT_EQ(messageOf(second), std::nullopt);
    EXPECT_TRUE(testing::eventually([&] { return logind_.inhibitors() == 0; }));
    EXPECT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO, "App Caffeination removed as no file transfer job found");
    }));
}

// The keep-awake outlives no process it waits for, also one that was killed.
TEST_F(PowerThroughLogindTest, KeepAwakeEndsWithTheProcess) {
    ASSERT_TRUE(logind_.ready());
    const pid_t process = testing::startProgram({"sleep", "60"});
    ASSERT_GT(process, 0);
    const pid_t keepAwake = testing::startProgram(keepAwakeArguments(std::to_string(process)));
    ASSERT_GT(keepAwake, 0);
    EXPECT_TRUE(testing::eventually([&] { return logind_.inhibitors() == 1; }));

    ::kill(process, SIGKILL);
    ::waitpid(process, nullptr, 0);
    int status = 0;
    EXPECT_EQ(::waitpid(keepAwake, &status, 0), keepAwake);
    EXPECT_EQ(logind_.inhibitors(), 0u);
}

TEST_F(DeviceActionsTest, MissingStopScriptIsAFailure) {
    MessageCollector done;
    utility_.removeAppCaffeination(done.completion());
    const auto message = messageOf(done);
    ASSERT_TRUE(message.has_value());
    EXPECT_NE(message->find("StopAgentCaffeination.sh: No such file or directory"),
              std::string::npos)
        << *message;
}

TEST_F(DeviceActionsTest, CompanyPortalOpensWithRegistrationArguments) {
    setStubOutput("open", "");
    EXPECT_EQ(openCompanyPortal(), std::nullopt);
    EXPECT_EQ(stubCalls("open"), (std::vector<std::vector<std::string>>{
                                     {"/Applications/Company Portal.app", "--args", "-r"}}));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "openCompanyPortalAppForConditionalAccess-> path [\"open\", "
                          "\"/Applications/Company Portal.app\", \"--args\", \"-r\"]"));

    const std::string absent = "The file /Applications/Company Portal.app does not exist.\n";
    setStubOutput("open", absent, 1);
    EXPECT_EQ(openCompanyPortal(), absent);
    setStubOutput("open", "cannot run\n", 127);
    EXPECT_EQ(openCompanyPortal(), "cannot run\n");
}

}  // namespace
}  // namespace corvane
