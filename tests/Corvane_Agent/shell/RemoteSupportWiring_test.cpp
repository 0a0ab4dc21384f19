#include <gtest/gtest.h>

#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/shell/RemoteSupportAdapter.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"

namespace corvane::testing {
namespace {

using RemoteSupportWiringTest = ShellTest;

// One service behind the slot, the settings and the alerts' prompt state, on an AgentDeps of its
// own.
TEST_F(RemoteSupportWiringTest, OneServiceBehindTheSlotAndTheAgentSettings) {
    const auto service = deps_.remoteService();
    const auto adapter =
        std::dynamic_pointer_cast<shell::RemoteSupportAdapter>(deps_.remoteSupport());
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->service(), service);

    deps_.agentSettings().applyVornSettings({{"Password", "pw"},
                                             {"UnAttendedRemoteSupport", "prompt"},
                                             {"HideVornMenuBar", "False"},
                                             {"isPasswordEnabled", "False"},
                                             {"isUnenrollVisible", 1},
                                             {"orgName", "Acme"}});
    EXPECT_EQ(UserDefaults::standard().string("CurrentRemoteSupportOption"), "Prompt");

    // Uploads stay with the stand-in; requests reach the service.
    adapter->uploadFile("g", "/tmp/x", "", "false");
    EXPECT_EQ(standInCount("RemoteService::uploadFile"), 1u);
    adapter->handleRemoteSupportRequest("2", "S-1", "G-1", "", "", "");
    pumpMainUntilIdle();
    ASSERT_EQ(service->promptRemoteSupportSocketObjects().size(), 1u);
    EXPECT_EQ(standInCount("WebSocketHandler::init 2 S-1"), 1u);
    EXPECT_FALSE(adapter->hasOpenSocketOrPeer()) << "no indicator was raised under Prompt";
}

}  // namespace
}  // namespace corvane::testing
