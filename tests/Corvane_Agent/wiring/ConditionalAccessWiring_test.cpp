#include <gtest/gtest.h>

#include "Corvane_Agent/login_plugin/OSLoginConditionalAccess.h"
#include "Corvane_Agent/login_plugin/ZentridUtil.h"
#include "Corvane_Agent/wiring/AgentLoginPlugin.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

namespace corvane::testing {
namespace {

using ConditionalAccessWiringTest = ShellTest;

// The plug-in the wiring makes reaches the one conditional access and identity-provider helper:
// the termination saves the countdown, the intake's flag and host-name settings land there, and
// nothing goes to a stand-in.
TEST_F(ConditionalAccessWiringTest, LoginPluginMembersReachTheRealObjects) {
    const auto plugin = wiring::makeAgentLoginPlugin(deps_, deps_.glimtData());
    const auto zentrid = deps_.zentridUtil();
    EXPECT_EQ(zentrid->conditionalAccess(), deps_.conditionalAccess());

    EXPECT_FALSE(plugin->updateHostNameUsingOSLoginProfile());
    deps_.conditionalAccess()->setUpdateHostNameUsingOSLoginProfile(true);
    EXPECT_TRUE(plugin->updateHostNameUsingOSLoginProfile());
    zentrid->setHostNameConfig(login::HostNameConfig{"LAB-MAC-01", 0, false});
    EXPECT_FALSE(plugin->hostNameConfigAllowsRefresh());

    plugin->saveTimerState();
    plugin->saveCACheckTimerState();
    plugin->invalidateConditionalAccessTimer();
    EXPECT_EQ(UserDefaults::standard().real(login::OSLoginConditionalAccess::kTimerKey), 60.0);
    EXPECT_EQ(UserDefaults::standard().real(login::OSLoginConditionalAccess::kCACheckTimerKey),
              3600.0);
    EXPECT_TRUE(log_->contains("[CA] Timer state saved: 60.0 seconds remaining at "));
    EXPECT_EQ(standInCount("OSLoginConditionalAccess::saveTimerState"), 0u);
    EXPECT_EQ(standInCount("OSLoginConditionalAccess::timer invalidate"), 0u);
}

}  // namespace
}  // namespace corvane::testing
