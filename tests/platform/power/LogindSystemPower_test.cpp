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

TEST_F(LogindSystemPowerTest, WithoutLogindBothFail) {
    const char* previous = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/corvane-bus", 1);
    const auto suspended = power_->suspend();
    const auto hold = power_->holdAwake("Testing");
    if (previous != nullptr) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", kept.c_str(), 1);
    } else {
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
    EXPECT_NE(suspended, std::nullopt);
    EXPECT_FALSE(hold.ok());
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
