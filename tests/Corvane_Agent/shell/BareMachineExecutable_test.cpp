#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBareDeviceId = "DEVICE-BARE-1";

// The installed agent and the real helper tool on a machine with nothing of macOS: PATH holds the
// system's folders and the bundle's own programs, no stub. The enrollment profile comes in through
// the agent's own command line, as an administrator's provisioning installs it; the status and
// profile checks run every second.
class BareMachineExecutableTest : public ::testing::Test {
  protected:
    BareMachineExecutableTest() {
        agent_.useSystemPath();
        fs::remove(root() / "var/log/profiledata.plist");
        agent_.writePreferences(
            "<key>SERVER_CHECK_INTERVAL</key><real>1</real>"
            "<key>PROFILE_CHECK_INTERVAL</key><real>1</real>");
        std::ofstream(root() / "enrollment.mobileconfig", std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
               "<key>PayloadIdentifier</key><string>com.brimlow.marrowbyios</string>"
               "<key>PayloadDisplayName</key><string>Corvane Enrollment</string>"
               "<key>PayloadType</key><string>Configuration</string>"
               "<key>PayloadContent</key><array><dict>"
               "<key>PayloadType</key><string>com.apple.mdm</string>"
               "<key>PayloadIdentifier</key><string>com.brimlow.marrowbyios.mdm</string>"
               "<key>ServerURL</key><string>"
            << agent_.server().serverPath()
            << "/service?id=ACCOUNT-1</string>"
               "</dict></array></dict></plist>\n";
    }

    const fs::path& root() { return agent_.root().path(); }
    // The status checks the server has answered.
    std::size_t statusChecks() { return agent_.server().requestCount("/isenrolled"); }

    testing::InstalledAgent agent_{kBareDeviceId};
};

// Enrolled through the managed configuration with the profile installed by the command line, the
// agent is still enrolled after three more status checks: its long poll names the device in its
// address. Once the profile is removed, the next check unenrolls.
TEST_F(BareMachineExecutableTest, StaysEnrolledUntilItsProfileIsRemoved) {
    ASSERT_EQ(
        agent_.runProgram({"--install-profile", (root() / "enrollment.mobileconfig").string()}), 0)
        << testing::readAll(root() / "program.out");
    ASSERT_TRUE(agent_.installHelper());
    ASSERT_TRUE(agent_.startAgent());

    ASSERT_TRUE(agent_.server().waitForRequests("/isenrolled", 1, 60s)) << agent_.agentOutput();
    const std::size_t enrolledAt = statusChecks();
    ASSERT_TRUE(agent_.server().waitForRequests("/isenrolled", enrolledAt + 3, 60s))
        << agent_.agentOutput();
    EXPECT_FALSE(agent_.logged("MDM profile missing or removed"));
    const std::size_t polls =
        agent_.server().requestCount(testing::FakeManagementServer::kLongPollPath);
    ASSERT_TRUE(agent_.server().waitForRequests(testing::FakeManagementServer::kLongPollPath,
                                                polls + 1, 60s));
    const auto longPolls = agent_.server().requests(testing::FakeManagementServer::kLongPollPath);
    EXPECT_NE(longPolls.back().target.find(kBareDeviceId), std::string::npos)
        << longPolls.back().target;

    ASSERT_EQ(agent_.runProgram({"--remove-profile", "com.brimlow.marrowbyios"}), 0)
        << testing::readAll(root() / "program.out");
    EXPECT_TRUE(
        testing::waitFor([&] { return agent_.logged("MDM profile missing or removed"); }, 60s))
        << agent_.agentOutput();
}

}  // namespace
}  // namespace corvane
