#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Corvane_Agent/script_jobs/ScriptJobLimits.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/FolderFlood.h"
#include "tests/support/ZipEntries.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::FakeManagementServer;
using LogCollectionReply = FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kLogCollectionDeviceId = "DEVICE-E2E-LOGS";

// Installs the helper, puts the test's own collection script in place of the installed one (the
// installation brings the maintenance scripts) and has the loopback server hand one log
// collection job, "LOG1", and take its upload at `uploadPath`.
void prepareLogCollection(testing::InstalledAgent& agent, const std::string& uploadPath) {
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
        LogCollectionReply::with(200, agent.server().serverPath() + uploadPath));
    agent.queueNextJob(
        "<Response><JobID>LOG1</JobID><JobQueueID>QLOG1</JobQueueID><JobXmlData><Job>"
        "<Type>CORVANE_AGENT_LOGS</Type><S3Path>https://s3.example/logs</S3Path>"
        "</Job></JobXmlData></Response>");
}

// The built agent under a temporary root folder with the real helper tool, handed one log
// collection job by the loopback server, which also takes the upload.
TEST(LogCollectionExecutableTest, FetchedJobCollectsZipsUploadsAndAcknowledgesTheLogs) {
    testing::InstalledAgent agent(kLogCollectionDeviceId);
    prepareLogCollection(agent, "/upload/logs.zip");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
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

// The user's folder among the logs holds 100,000 empty files, five sparse files of a tebibyte
// each and a root-only file renamed into it under its one name: the archive the server receives
// holds the agent's own log and a bounded share of the user's files, and not root's file.
TEST(LogCollectionExecutableTest, TheUsersFolderCannotCrowdOutTheAgentsLogOrSmuggleInRootsFiles) {
    testing::InstalledAgent agent(kLogCollectionDeviceId);
    prepareLogCollection(agent, "/upload/flooded.zip");
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    constexpr uid_t kUser = 65534;
    const std::string secret = "ROOT-ONLY-SECRET";
    const fs::path logs = agent.root().dataFolder() / "Logs";
    const fs::path userFolder = logs / "RemoteSupport";
    fs::create_directories(userFolder);
    ASSERT_EQ(::chown(userFolder.c_str(), kUser, kUser), 0);
    ASSERT_TRUE(testing::floodFolder(userFolder, 100'000, 5));
    const fs::path rootsFile = agent.root().dataFolder() / "root-only.txt";
    std::ofstream(rootsFile) << secret;
    ::chmod(rootsFile.c_str(), 0600);
    ASSERT_EQ(::rename(rootsFile.c_str(), (userFolder / "renamed-secret").c_str()), 0);
    ASSERT_TRUE(agent.startAgent());

    ASSERT_TRUE(testing::waitFor(
        [&] { return !testing::vornMessages(agent, "UploadLogZip").empty(); }, 120s))
        << agent.agentOutput();
    const auto uploads = agent.server().requests("/upload/flooded.zip");
    ASSERT_EQ(uploads.size(), 1u);
    const auto files = testing::zipFileContents(uploads[0].body);
    ASSERT_TRUE(files);
    EXPECT_TRUE(std::any_of(files->begin(), files->end(), [](const auto& file) {
        return file.first.starts_with("Logs/vorn_log_") && !file.second.empty();
    })) << ::testing::PrintToString(files->size());
    EXPECT_FALSE(files->contains("Logs/RemoteSupport/renamed-secret"));
    std::size_t fromUser = 0;
    for (const auto& [name, content] : *files) {
        EXPECT_EQ(content.find(secret), std::string::npos) << name;
        fromUser += name.starts_with("Logs/RemoteSupport/") ? 1 : 0;
    }
    EXPECT_GT(fromUser, 0u) << "the user's folder is collected, within its share";
    EXPECT_LE(fromUser, script_job_limits::kLogCopyUserFolderMaxItems);
    EXPECT_EQ(testing::vornMessages(agent, "UploadLogZip").front()["Status"], "true");
}

}  // namespace
}  // namespace corvane
