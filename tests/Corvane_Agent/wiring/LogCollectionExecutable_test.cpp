#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/ZipEntries.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using LogCollectionReply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kLogCollectionDeviceId = "DEVICE-E2E-LOGS";

// The built agent under a temporary root folder with the real helper tool, handed one log
// collection job by the loopback server, which also takes the upload.
TEST(LogCollectionExecutableTest, FetchedJobCollectsZipsUploadsAndAcknowledgesTheLogs) {
    testing::InstalledAgent agent(kLogCollectionDeviceId);
    // Its installation brings the maintenance scripts; the test's own take their place after it.
    ASSERT_TRUE(agent.installHelper());
    const fs::path launchhd = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    ::chmod(launchhd.c_str(), 0755);
    std::ofstream(launchhd / "CollectDebugLogs.sh")
        << "#!/bin/sh\necho collected > \"$CORVANE_ROOT/Library/Application "
           "Support/CorvaneVornMac/Logs/debug-collected.txt\"\n";
    ::chmod((launchhd / "CollectDebugLogs.sh").c_str(), 0755);
    agent.server().enqueueReply(
        FakeManagementServer::kVornServicePath, "CreateLogZip",
        LogCollectionReply::with(200, agent.server().serverPath() + "/upload/logs.zip"));
    agent.queueNextJob(
        "<Response><JobID>LOG1</JobID><JobQueueID>QLOG1</JobQueueID><JobXmlData><Job>"
        "<Type>CORVANE_AGENT_LOGS</Type><S3Path>https://s3.example/logs</S3Path>"
        "</Job></JobXmlData></Response>");
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor(
        [&] { return !testing::vornMessages(agent, "UploadLogZip").empty(); }, 120s))
        << agent.agentOutput();
    const auto sizeRequests = testing::vornMessages(agent, "CreateLogZip");
    ASSERT_EQ(sizeRequests.size(), 1u);
    EXPECT_EQ(sizeRequests[0]["JobID"], "LOG1");
    EXPECT_EQ(sizeRequests[0]["RowID"], "QLOG1");
    EXPECT_EQ(sizeRequests[0]["DeviceId"], kLogCollectionDeviceId);
    EXPECT_EQ(sizeRequests[0]["S3BaseURL"], "https://s3.example/logs");

    const auto uploads = agent.server().requests("/upload/logs.zip");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "PUT");
    EXPECT_EQ(sizeRequests[0]["FileSize"], uploads[0].body.size());
    const auto entries = testing::zipEntries(uploads[0].body);
    ASSERT_TRUE(entries);
    EXPECT_TRUE(entries->contains("Logs/debug-collected.txt"));
    EXPECT_TRUE(std::any_of(entries->begin(), entries->end(), [](const std::string& name) {
        return name.starts_with("Logs/vorn_log_");
    })) << ::testing::PrintToString(*entries);

    const auto ack = testing::vornMessages(agent, "UploadLogZip").front();
    EXPECT_EQ(ack["JobID"], "LOG1");
    EXPECT_EQ(ack["Status"], "true");
    EXPECT_EQ(ack["JobComments"], "");
    EXPECT_FALSE(fs::exists(agent.root().dataFolder() / "Log_Folder_Zip.zip"));
    EXPECT_TRUE(fs::is_empty(agent.root().dataFolder() / "Staging/LogCollection"))
        << "neither the archive nor the copy stays";
}

}  // namespace
}  // namespace corvane
