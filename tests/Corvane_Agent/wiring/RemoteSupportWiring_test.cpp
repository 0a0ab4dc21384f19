#include <gtest/gtest.h>

#include <algorithm>

#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RemoteService.h"
#include "Corvane_Agent/remote_support/WebSocketHandler.h"
#include "Corvane_Agent/shell/ManagedAgentSettings.h"
#include "Corvane_Agent/wiring/AgentRemoteScreen.h"
#include "Corvane_Agent/wiring/RemoteSupportAdapter.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/Corvane_Agent/shell/ShellTestSupport.h"
#include "tests/support/LogindStandIn.h"

namespace corvane::testing {
namespace {

using RemoteSupportWiringTest = ShellTest;

// One service behind the slot, the settings and the alerts' prompt state, on an AgentDeps of its
// own.
TEST_F(RemoteSupportWiringTest, OneServiceBehindTheSlotAndTheAgentSettings) {
    const auto service = deps_.remoteService();
    const auto adapter =
        std::dynamic_pointer_cast<wiring::RemoteSupportAdapter>(deps_.remoteSupport());
    ASSERT_TRUE(adapter);
    EXPECT_EQ(adapter->service(), service);

    deps_.agentSettings().applyVornSettings({{"Password", "pw"},
                                             {"UnAttendedRemoteSupport", "prompt"},
                                             {"HideVornMenuBar", "False"},
                                             {"isPasswordEnabled", "False"},
                                             {"isUnenrollVisible", 1},
                                             {"orgName", "Acme"}});
    EXPECT_EQ(UserDefaults::standard().string("CurrentRemoteSupportOption"), "Prompt");

    // Server-requested uploads reach the real upload; requests reach the service.
    const auto log = RecordingLogWriter::install();
    adapter->uploadFile("g", (bed_.root.path() / "missing").string(), "", "false");
    EXPECT_EQ(standInCount("RemoteService::uploadFile"), 0u);
    EXPECT_TRUE(log->contains("Download request made -> allzip ->false"));
    log->uninstall();
    adapter->handleRemoteSupportRequest("2", "S-1", "G-1", "", "", "");
    service->queue().sync([] {});
    ASSERT_EQ(service->promptRemoteSupportSocketObjects().size(), 1u);
    EXPECT_TRUE(std::dynamic_pointer_cast<remote_support::WebSocketHandler>(
        service->promptRemoteSupportSocketObjects().front()))
        << "a real session";
    EXPECT_FALSE(adapter->hasOpenSocketOrPeer()) << "no indicator was raised under Prompt";
}

// The start-up step and the session's end reach the real control of the remote-support
// application, and the service launches through it.
TEST_F(RemoteSupportWiringTest, RemoteSupportApplicationControlIsTheRealOne) {
    deps_.remoteSupport()->checkLogFileAndLaunchFlutter(true);
    deps_.remoteService()->queue().sync([] {});
    EXPECT_TRUE(std::filesystem::is_directory(bed_.root.dataFolder() / "Logs/RemoteSupport"));
    EXPECT_EQ(standInCount("NextGenUtility::checkLogFileAndLaunchFlutter"), 0u);

    const auto service = deps_.remoteService();
    service->addPeerId("peer");
    deps_.remoteSupport()->endNextGenRemoteSession(false);
    service->queue().sync([] {});
    EXPECT_TRUE(service->peerIds().empty());
    EXPECT_EQ(standInCount("NextGenUtility::endNextGenRemoteSession"), 0u);

    // No console user here: the launch is refused, and the V2 session is made all the same.
    service->createNextGenRemoteSocket(false);
    service->dropNextGenRemoteSocket();
    deps_.nextGenUtility()->launchRemoteSupportApp(false);
    EXPECT_TRUE(log_->contains("[V2 REMOTE] launchRemoteSupportApp Error: No user at the console"));
    EXPECT_NE(service->nexGenRemoteSupportSocket(), nullptr);
}

// The replies of a session that keeps no state of its own.
class NoReplies : public remote_support::RemoteReplies {
  public:
    bool isNextGen() const override { return true; }
    void sendBinary(const std::vector<std::uint8_t>&) override {}
    void sendMessage(remote_support::FlutterMsgType, remote_support::FlutterSubMsgType,
                     const std::string&, const std::string&,
                     const std::vector<std::uint8_t>&) override {}
};

// The wired input service's power key asks logind (a stand-in on a bus of the test's own) to
// suspend the machine whose displays are awake, as the console user's request: with nobody at
// the console, nothing is asked.
TEST_F(RemoteSupportWiringTest, PowerKeySuspendsThroughLogindForTheConsoleUser) {
    LogindStandIn logind;
    ASSERT_TRUE(logind.ready());
    for (const std::string user : {"", "root"}) {
        const auto services =
            wiring::makeAgentScreenAndInput(Clock::system(), [user] { return user; });
        remote_support::RemoteCommand powerKey;
        powerKey.code = "KB:KY";
        powerKey.text = "KB:KY26";
        NoReplies replies;
        services.input->handleInputCommand(powerKey, replies);
        const auto calls = logind.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "Suspend"), user.empty() ? 0 : 1)
            << user << ::testing::PrintToString(calls);
    }
}

}  // namespace
}  // namespace corvane::testing
