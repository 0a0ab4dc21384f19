#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Corvane_Agent/wiring/ConsoleSessionSupport.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built agent under a temporary root folder with the real helper tool and nobody at the
// console: a long-poll reply asks for one file of the machine that nobody may read, which the
// agent posts to the server's upload address with the range headers.
TEST(RemoteDownloadExecutableTest, ALongPollDownloadRequestPostsTheFileToTheServer) {
    testing::InstalledAgent agent("DEVICE-E2E-RDL");
    fs::permissions(agent.root().path(), fs::perms::owner_all | fs::perms::group_read |
                                             fs::perms::group_exec | fs::perms::others_read |
                                             fs::perms::others_exec);
    const fs::path file = agent.root().path() / "requested.txt";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'r');
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::others_read);
    agent.server().enqueueReply(
        testing::FakeManagementServer::kLongPollPath,
        testing::FakeManagementServer::Reply::with(
            200,
            "<Response><MsgType>Job</MsgType><JobXmlData><Job><Type>CreateRdownloadRequest"
            "</Type><Guid>RDL-GUID</Guid><Path>" +
                file.string() +
                "</Path><Range>bytes=0-99</Range><IsZipAllDownloadsRemote>false"
                "</IsZipAllDownloadsRemote></Job></JobXmlData></Response>"));
    testing::ConsoleSession session(agent.root().path(), "nobody");
    const std::string bus = session.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    ASSERT_TRUE(agent.server().waitForRequests("/rsdownload.up", 1, 120s)) << agent.agentOutput();
    const auto uploads = agent.server().requests("/rsdownload.up");
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads.front();
    EXPECT_EQ(upload.method, "POST");
    EXPECT_TRUE(upload.target.ends_with("/rsdownload.up?guid=RDL-GUID")) << upload.target;
    EXPECT_EQ(upload.body, std::string(1000, 'r'));
    EXPECT_EQ(upload.header("Corvane-Content-Range"), "bytes 0-999/1000");
    EXPECT_EQ(upload.header("Corvane-Response-Code"), "206");
    EXPECT_EQ(upload.header("Corvane-Content-Disposition"),
              "attachment;filename=\"requested.txt\"");
}

// With nobody at the console nothing of the machine is read for the server, and the server is
// still answered: the upload of an empty file under the requested name.
TEST(RemoteDownloadExecutableTest, WithoutConsoleUserTheServerGetsTheEmptyAnswer) {
    testing::InstalledAgent agent("DEVICE-E2E-RDL-2");
    const fs::path file = agent.root().path() / "requested.txt";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'r');
    agent.server().enqueueReply(
        testing::FakeManagementServer::kLongPollPath,
        testing::FakeManagementServer::Reply::with(
            200,
            "<Response><MsgType>Job</MsgType><JobXmlData><Job><Type>CreateRdownloadRequest"
            "</Type><Guid>RDL-NOBODY</Guid><Path>" +
                file.string() +
                "</Path><Range>bytes=0-99</Range><IsZipAllDownloadsRemote>false"
                "</IsZipAllDownloadsRemote></Job></JobXmlData></Response>"));
    testing::ConsoleSession noSession(agent.root().path(), "");
    const std::string bus = noSession.busVariable();
    ASSERT_FALSE(bus.empty());
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent({bus}));

    ASSERT_TRUE(agent.server().waitForRequests("/rsdownload.up", 1, 120s)) << agent.agentOutput();
    const auto uploads = agent.server().requests("/rsdownload.up");
    ASSERT_EQ(uploads.size(), 1u);
    const auto& upload = uploads.front();
    EXPECT_TRUE(upload.target.ends_with("/rsdownload.up?guid=RDL-NOBODY")) << upload.target;
    EXPECT_EQ(upload.body, "");
    EXPECT_EQ(upload.header("Corvane-Content-Range"), "bytes 0--1/0");
    EXPECT_EQ(upload.header("Corvane-Content-Disposition"),
              "attachment;filename=\"requested.txt\"");
    EXPECT_TRUE(agent.logged("Something went wrong while uploading file No user at the console"))
        << agent.agentOutput();
}

}  // namespace
}  // namespace corvane
