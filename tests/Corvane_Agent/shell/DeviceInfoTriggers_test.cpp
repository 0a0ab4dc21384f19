#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Utility.h"
#include "Corvane_Agent/server/ServerHttpClient.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "platform/http/HttpSession.h"
#include "tests/Corvane_Agent/shell/ShellFakes.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/support/PrivateDisplay.h"
#include "tests/support/x11/ManagedWindows.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The application delegate's triggers of the device-information report, on a wiring of the
// test's own with its default inventory: an enrolled identity naming the test's server, a
// battery in the root folder's sysfs, the utility object's HTTP client and a recorded long poll.
class DeviceInfoTriggersTest : public testing::ShellTest {
  protected:
    DeviceInfoTriggersTest() {
        storeIdentity(server_.serverPath(), "ACCOUNT-1");
        storeEnciphered("deviceId", "DEVICE-TRIGGER-1");
        bed_.root.writeFile("sys/class/power_supply/BAT0/type", "Battery\n");
        bed_.root.writeFile("sys/class/power_supply/BAT0/capacity", "42\n");
        UtilityNeighbours services;
        services.clock = &clock_;
        services.http = std::make_shared<ServerHttpClient>(
            http::Session::make(http::SessionConfiguration{.label = "triggers"}));
        services.longPoll = poll_;
        Utility::shared().setNeighbours(std::move(services));
    }
    ~DeviceInfoTriggersTest() override { Utility::shared().setNeighbours({}); }

    std::size_t reports() const {
        std::size_t count = 0;
        for (const auto& request :
             server_.requests(testing::FakeManagementServer::kVornServicePath)) {
            count += nlohmann::json::parse(request.body).value("MsgType", "") == "BatteryInfo";
        }
        return count;
    }
    nlohmann::json lastReport() const {
        return nlohmann::json::parse(
            server_.requests(testing::FakeManagementServer::kVornServicePath).back().body);
    }
    // Moves the clock on, 100 ms a step, until `count` reports arrived; false after 30 s.
    bool advanceUntilReports(std::size_t count) {
        return testing::pumpMainUntil(
            [&] {
                clock_.advance(100ms);
                advanced_ += 100ms;
                return reports() >= count;
            },
            30s);
    }
    // Lets every report under way arrive, moving the clock on by `span`.
    void settleFor(std::chrono::milliseconds span) {
        for (auto step = 0ms; step < span; step += 100ms) {
            clock_.advance(100ms);
            advanced_ += 100ms;
            testing::pumpMainUntilIdle();
        }
    }

    std::chrono::milliseconds advanced_{0};
    const std::shared_ptr<testing::RecordingPollSwitch> poll_ =
        std::make_shared<testing::RecordingPollSwitch>();
};

TEST_F(DeviceInfoTriggersTest, EnrolledSetUpReportsAtOnceAndEvery1800Seconds) {
    delegate().setUpForEnrolledState();
    ASSERT_TRUE(advanceUntilReports(1));
    EXPECT_EQ(lastReport()["batteryPercent"], 42);
    EXPECT_EQ(lastReport()["DeviceId"], "DEVICE-TRIGGER-1");
    settleFor(2s);
    EXPECT_EQ(reports(), 1u);

    clock_.advance(1800s - advanced_);
    ASSERT_TRUE(advanceUntilReports(2));
    settleFor(2s);
    EXPECT_EQ(reports(), 2u);
}

TEST_F(DeviceInfoTriggersTest, ManagedPollingChangeReportsOnceWithTheNewMechanism) {
    deps_.agentSettings().applyVornConfig(PlistDictionary{{"Polling", PlistValue("APNs")}});
    ASSERT_TRUE(advanceUntilReports(1));
    settleFor(2s);
    EXPECT_EQ(reports(), 1u);
    EXPECT_EQ(lastReport()["Remotepolling"], "APNs");
    EXPECT_EQ(poll_->calls, (std::vector<std::string>{"stopLongPoll", "stopLongPollTimer"}));
}

// Sets an environment variable, or removes it, for the length of a test.
class ScopedTriggerEnvironment {
  public:
    ScopedTriggerEnvironment(const char* name, const std::optional<std::string>& value)
        : name_(name) {
        if (const char* previous = std::getenv(name)) {
            previous_ = previous;
        }
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    ~ScopedTriggerEnvironment() {
        previous_ ? setenv(name_, previous_->c_str(), 1) : unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> previous_;
};

// The wiring's own screen access reads the windows of the session's X display.
TEST_F(DeviceInfoTriggersTest, RemoteSupportPermissionFollowsTheSessionsXDisplay) {
    testing::PrivateDisplay server;
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    const ScopedTriggerEnvironment display("DISPLAY", server.name());
    const ScopedTriggerEnvironment wayland("WAYLAND_DISPLAY", std::nullopt);
    const ScopedTriggerEnvironment session("XDG_SESSION_TYPE", std::nullopt);
    testing::ManagedWindows windows(server.name());
    ASSERT_TRUE(windows.connected());

    const struct {
        std::vector<testing::ManagedWindows::Window> windows;
        std::string permission;
    } cases[] = {
        {{{"Terminal", true}}, "Granted"},
        {{{"Terminal", true}, {std::nullopt, true}}, "Denied"},
    };
    std::size_t sent = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.permission);
        windows.manage(c.windows);
        deps_.inventory()->sendDeviceInfo();
        ASSERT_TRUE(advanceUntilReports(++sent));
        EXPECT_EQ(lastReport()["other_permissions"]["Remote_Support_Permission"], c.permission);
    }
}

}  // namespace
}  // namespace corvane
