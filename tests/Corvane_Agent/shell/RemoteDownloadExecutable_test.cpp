#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/Corvane_Agent/shell/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The built agent under a temporary root folder with the real helper tool: a long-poll reply
// asks for one file of the machine, which the agent posts to the server's upload address with
// the range headers.
TEST(RemoteDownloadExecutableTest, ALongPollDownloadRequestPostsTheFileToTheServer) {
    testing::InstalledAgent agent("DEVICE-E2E-RDL");
    const fs::path file = agent.root().path() / "requested.txt";
    std::ofstream(file, std::ios::binary) << std::string(1000, 'r');
    agent.server().enqueueReply(
        testing::FakeManagementServer::kLongPollPath,
        testing::FakeManagementServer::Reply::with(
            200,
            "<Response><MsgType>Job</MsgType><JobXmlData><Job><Type>CreateRdownloadRequest"
            "</Type><Guid>RDL-GUID</Guid><Path>" +
                file.string() +
                "</Path><Range>bytes=0-99</Range><IsZipAllDownloadsRemote>false"
                "</IsZipAllDownloadsRemote></Job></JobXmlData></Response>"));
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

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

}  // namespace
}  // namespace corvane
