#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Corvane_Agent/core/EncryptionManager.h"
#include "platform/paths/Paths.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* kAnalyticsDeviceId = "DEVICE-E2E-ANALYTICS";
constexpr const char* kLoginLogoutKey = "LOGIN-LOGOUT-KEY-1";
constexpr const char* kUsageKey = "USAGE-KEY-2";

// The installed agent switches both analytics streams on from its managed configuration: each
// stream's status, identity and last day stand in the preferences and, enciphered, in the
// settings plist; each key is kept enciphered in the preferences only and never logged.
TEST(AnalyticsExecutableTest, ManagedSectionSwitchesBothStreamsOn) {
    testing::InstalledAgent agent(kAnalyticsDeviceId);
    agent.addManagedSections(
        std::string("<key>Analytics</key><array>"
                    "<dict><key>AnalyticsType</key><string>EventAnalytics</string>"
                    "<key>Enabled</key><string>1</string><key>SecretKey</key><string>") +
        kLoginLogoutKey +
        "</string></dict>"
        "<dict><key>AnalyticsType</key><string>AppAnalytics</string>"
        "<key>Enabled</key><string>1</string><key>SecretKey</key><string>" +
        kUsageKey + "</string></dict></array>");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    const auto preferences = paths::resolve("~/Library/Preferences/com.brimlow.Corvane-Vorn.plist");
    const auto mirror = agent.program().parent_path() / "com.brimlow.Corvane-Vorn.plist";
    const auto stored = [&](const std::string& key) {
        return testing::plistText(preferences, key);
    };
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return stored("UptimeSecretKey").has_value() &&
                   stored("LoginLogoutSecretKey").has_value();
        },
        90s))
        << agent.agentOutput();

    auto& cipher = EncryptionManager::shared();
    EXPECT_EQ(cipher.decryptFromBase64(stored("LoginLogoutSecretKey").value()), kLoginLogoutKey);
    EXPECT_EQ(cipher.decryptFromBase64(stored("UptimeSecretKey").value()), kUsageKey);
    for (const std::string prefix : {"LoginLogout", "Uptime"}) {
        SCOPED_TRACE(prefix);
        for (const std::string& key :
             {prefix + "TrackingEnabledOrNot", prefix + "TrackingCustomerDetail",
              prefix + "LastDateDataSent"}) {
            const auto value = stored(key);
            ASSERT_TRUE(value.has_value()) << key;
            const auto mirrored = testing::plistText(mirror, key);
            ASSERT_TRUE(mirrored.has_value()) << key;
            EXPECT_EQ(cipher.decryptFromBase64(*mirrored), *value) << key;
        }
        EXPECT_EQ(stored(prefix + "TrackingEnabledOrNot"), "true");
        EXPECT_FALSE(testing::plistText(mirror, prefix + "SecretKey").has_value());
    }
    EXPECT_NE(stored("UptimeTrackingCustomerDetail")->find("--"), std::string::npos);

    // The log is written behind the preferences.
    EXPECT_TRUE(
        testing::waitFor([&] { return agent.logged("Analytics -> Enable AppAnalytics"); }, 30s));
    EXPECT_FALSE(agent.logged("[StandIn] Analytics"));
    EXPECT_FALSE(agent.logged(kLoginLogoutKey));
    EXPECT_FALSE(agent.logged(kUsageKey));
}

}  // namespace
}  // namespace corvane
