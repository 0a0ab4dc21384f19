#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDeviceInfoDeviceId = "DEVICE-E2E-INFO";

// The "BatteryInfo" bodies the server received, parsed.
std::vector<nlohmann::json> batteryReports(testing::InstalledAgent& agent) {
    std::vector<nlohmann::json> reports;
    for (const auto& request :
         agent.server().requests(testing::FakeManagementServer::kVornServicePath)) {
        auto body = nlohmann::json::parse(request.body, nullptr, false);
        if (body.is_object() && body.value("MsgType", "") == "BatteryInfo") {
            reports.push_back(std::move(body));
        }
    }
    return reports;
}

// Stores the Azure AD registration values in the agent's preferences, enciphered, as something
// outside the agent does.
void storeAzureADValues(testing::InstalledAgent& agent) {
    std::string entries;
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"AADDeviceID", "aad-dev-1"},
          {"AADTenantID", "tenant-1"},
          {"AADUserName", "ann@corp"}}) {
        entries += "<key>" + key + "</key><string>" +
                   EncryptionManager::shared().encryptToBase64(value).value() + "</string>";
    }
    const auto preferences = paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist");
    agent.root().writeFile(preferences.lexically_relative(agent.root().path()),
                           "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">"
                           "<dict>" +
                               entries + "</dict></plist>\n");
}

// The installed agent enrolls through its managed configuration; the enrolled set-up's
// device-information timer fires at once and the report reads the battery of the root folder's
// sysfs and the deciphered Azure AD values.
TEST(DeviceInfoExecutableTest, EnrolledSetUpPostsTheBatteryOfTheRootsSysfsAndTheAzureADValues) {
    testing::InstalledAgent agent(kDeviceInfoDeviceId);
    storeAzureADValues(agent);
    agent.root().writeFile("sys/class/power_supply/BAT0/type", "Battery\n");
    agent.root().writeFile("sys/class/power_supply/BAT0/capacity", "61\n");
    agent.root().writeFile("sys/class/power_supply/AC/type", "Mains\n");
    agent.root().writeFile("sys/class/power_supply/AC/online", "1\n");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor([&] { return !batteryReports(agent).empty(); }, 60s))
        << agent.agentOutput();
    const auto report = batteryReports(agent).front();
    EXPECT_EQ(report["batteryPercent"], 61);
    EXPECT_EQ(report["isACPowered"], true);
    EXPECT_EQ(report["DeviceId"], kDeviceInfoDeviceId);
    EXPECT_EQ(report["CustomerId"], "ACCOUNT-1");
    EXPECT_EQ(report["EnrolledStatus"], 1);
    EXPECT_EQ(report["AADDeviceId"], "aad-dev-1");
    EXPECT_EQ(report["AADTenantId"], "tenant-1");
    EXPECT_EQ(report["AADUserName"], "ann@corp");
    // Headless: no display, so no window list.
    EXPECT_EQ(report["other_permissions"]["Remote_Support_Permission"], "Denied");
}

// The same start on a computer without a battery: the enrolled set-up's location start, queued
// just before the device-information timer, is logged, and in the seconds a report would need
// nothing reaches the report's address.
TEST(DeviceInfoExecutableTest, ComputerWithoutABatterySendsNoReport) {
    testing::InstalledAgent agent(kDeviceInfoDeviceId);
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor(
        [&] { return agent.logged("Timer location update initial call : refresh()"); }, 60s))
        << agent.agentOutput();
    EXPECT_FALSE(testing::waitFor([&] { return !batteryReports(agent).empty(); }, 5s));
}

}  // namespace
}  // namespace corvane
