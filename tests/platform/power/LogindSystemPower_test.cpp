#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/power/LogindSystemPower.h"
#include "platform/process/DesktopUser.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/LogindStandIn.h"

namespace corvane::power {
namespace {

class LogindSystemPowerTest : public ::testing::Test {
  protected:
    SystemClock clock_;
    std::shared_ptr<SystemPower> power_ =
        makeLogindSystemPower(std::make_shared<process::SystemProcessRunner>(clock_));
};

TEST_F(LogindSystemPowerTest, HoldAndSuspendAreLogindsCalls) {
    testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    {
        auto hold = power_->holdAwake("Testing");
        ASSERT_TRUE(hold.ok()) << errorDescription(hold.error());
        EXPECT_EQ(logind.inhibitors(), 1u);
    }
    EXPECT_EQ(logind.inhibitors(), 0u);
    EXPECT_EQ(power_->suspend(), std::nullopt);
    auto calls = logind.calls();
    std::erase(calls, "ListInhibitors");
    EXPECT_EQ(calls, (std::vector<std::string>{"Inhibit", "Suspend"}));
}

// A request made for someone runs as that someone; without them, none reaches logind.
TEST_F(LogindSystemPowerTest, RequestsForAUserRunAsThatUserOrNotAtAll) {
    testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    const auto nobodyThere =
        makeLogindSystemPower(std::make_shared<process::SystemProcessRunner>(clock_),
                              [] { return process::userWithOwnEnvironment(""); });
    EXPECT_NE(nobodyThere->suspend(), std::nullopt);
    EXPECT_FALSE(nobodyThere->holdAwake("Testing").ok());
    auto calls = logind.calls();
    std::erase(calls, "ListInhibitors");
    EXPECT_TRUE(calls.empty());

    const auto forRoot =
        makeLogindSystemPower(std::make_shared<process::SystemProcessRunner>(clock_),
                              [] { return process::userWithOwnEnvironment("root"); });
    EXPECT_EQ(forRoot->suspend(), std::nullopt);
    calls = logind.calls();
    std::erase(calls, "ListInhibitors");
    EXPECT_EQ(calls, std::vector<std::string>{"Suspend"});
}

// Only "yes", or "challenge" for root, lets an action through; any other answer is named.
TEST_F(LogindSystemPowerTest, ActionsCanHappenOnlyWhenLogindSaysSo) {
    testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    struct Case {
        PowerAction action;
        const char* method;
        const char* verdict;
        bool can;
    };
    const Case cases[] = {
        {PowerAction::suspend, "CanSuspend", "yes", true},
        {PowerAction::powerOff, "CanPowerOff", "challenge", true},
        {PowerAction::reboot, "CanReboot", "na", false},
        {PowerAction::suspend, "CanSuspend", "no", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.verdict);
        logind.redefine(c.method, "", "s", std::string("ret = \"") + c.verdict + "\"");
        const auto refusal = power_->whyCannot(c.action);
        if (c.can) {
            EXPECT_EQ(refusal, std::nullopt) << errorDescription(*refusal);
        } else {
            ASSERT_NE(refusal, std::nullopt);
            EXPECT_EQ(refusal->description, std::string("logind answers ") + c.method + " with \"" +
                                                c.verdict + "\": the action cannot happen now");
        }
    }
    // A user's request is challenged where root's is not.
    logind.redefine("CanReboot", "", "s", "ret = \"challenge\"");
    const auto forNobody =
        makeLogindSystemPower(std::make_shared<process::SystemProcessRunner>(clock_),
                              [] { return process::userWithOwnEnvironment("nobody"); });
    EXPECT_NE(forNobody->whyCannot(PowerAction::reboot), std::nullopt);

    logind.redefine("Suspend", "b", "",
                    "raise dbus.exceptions.DBusException('Sleep verb not supported', "
                    "name='org.freedesktop.DBus.Error.NotSupported')");
    const auto refused = power_->suspend();
    ASSERT_NE(refused, std::nullopt);
    EXPECT_NE(refused->description.find("Sleep verb not supported"), std::string::npos)
        << refused->description;
}

TEST_F(LogindSystemPowerTest, WithoutLogindBothFail) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-bus", 1);
    const auto suspended = power_->suspend();
    const auto hold = power_->holdAwake("Testing");
    const auto asked = power_->whyCannot(PowerAction::reboot);
    if (previous != nullptr) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    EXPECT_NE(suspended, std::nullopt);
    EXPECT_FALSE(hold.ok());
    ASSERT_NE(asked, std::nullopt);
    EXPECT_NE(asked->description.find("logind could not be asked CanReboot"), std::string::npos)
        << asked->description;
}

// A holder killed outright leaves no inhibitor behind: the sleep would otherwise stay blocked.
TEST_F(LogindSystemPowerTest, HoldEndsWithItsKilledHolder) {
    testing::LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        SystemClock clock;
        auto hold = makeLogindSystemPower(std::make_shared<process::SystemProcessRunner>(clock))
                        ->holdAwake("Testing");
        for (;;) {
            ::pause();
        }
    }
    const auto waitFor = [&](std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (logind.inhibitors() != count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return logind.inhibitors();
    };
    EXPECT_EQ(waitFor(1), 1u);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    EXPECT_EQ(waitFor(0), 0u);
}

}  // namespace
}  // namespace corvane::power
