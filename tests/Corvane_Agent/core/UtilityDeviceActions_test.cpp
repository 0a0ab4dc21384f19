#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "Corvane_Agent/core/Utility.h"
#include "tests/Corvane_Agent/core/CoreServicesTestSupport.h"
#include "tests/Corvane_Agent/core/RootStepsTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::MessageCollector;
using testing::messageOf;

class DeviceActionsTest : public testing::RootStepsTest {
  protected:
    std::size_t runningKeepAwakes() const {
        const fs::path folder = stubFolder() / "caffeinate.pids";
        std::error_code ignored;
        if (!fs::exists(folder, ignored)) {
            return 0;
        }
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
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

TEST_F(DeviceActionsTest, KeepAwakeEndsOnlyWhenNoJobNeedsIt) {
    writeScript("StopAgentCaffeination.sh",
                "echo ran >> \"$CORVANE_ROOT/tmp/stop.calls\"\n"
                "for f in \"$CORVANE_ROOT\"/tmp/stubs/caffeinate.pids/*; do\n"
                "  [ -e \"$f\" ] && kill \"${f##*/}\"\n"
                "done\n"
                "echo 'no caffeinate process to stop' >&2");
    MessageCollector first;
    MessageCollector second;
    utility_.caffineateApp("row-1", first.completion());
    utility_.caffineateApp("row-2", second.completion());

    EXPECT_EQ(utility_.allTransferJobPassedDict().rowIds(),
              (std::vector<std::string>{"row-1", "row-2"}));
    ASSERT_TRUE(testing::eventually([&] { return runningKeepAwakes() == 2; }));
    const std::vector<std::string> bound = {"-w", std::to_string(::getpid())};
    EXPECT_EQ(stubCalls("caffeinate"), (std::vector<std::vector<std::string>>{bound, bound}));

    utility_.allTransferJobPassedDict().remove("row-1");
    utility_.checkAndRemoveAppCaffeinationOfFileTransferJob();
    EXPECT_FALSE(fs::exists(bed_.root.path() / "tmp/stop.calls"));
    EXPECT_EQ(runningKeepAwakes(), 2u);
    EXPECT_TRUE(first.values().empty());

    utility_.allTransferJobPassedDict().remove("row-2");
    utility_.checkAndRemoveAppCaffeinationOfFileTransferJob();

    EXPECT_EQ(messageOf(first), std::nullopt);
    EXPECT_EQ(messageOf(second), std::nullopt);
    EXPECT_EQ(runningKeepAwakes(), 0u);
    EXPECT_EQ(testing::readFile(bed_.root.path() / "tmp/stop.calls"), "ran\n");
    EXPECT_TRUE(testing::eventually([&] {
        return log_->has(LogLevel::INFO, "App Caffeination removed as no file transfer job found");
    }));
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
