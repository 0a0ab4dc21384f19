#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::requestField;
using Reply = testing::FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kFileTransferDeviceId = "DEVICE-E2E-FT";
constexpr uid_t kLinkOwnerId = 65534;

std::string fileSubJob(const std::string& jobId, const std::string& url,
                       const std::string& devicePath, const std::string& name) {
    return "<SubJobXmlData><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
           "</JobQueueID><JobKind>Deploy</JobKind><JobXmlData><Job><Name>" + name +
           "</Name><Type>Install</Type><SubJobType>File Transfer</SubJobType><FileName>" + name +
           "</FileName><FileExtension>txt</FileExtension><LocalPath>" + url +
           "</LocalPath><DevicePath>" + devicePath +
           "</DevicePath></Job></JobXmlData></SubJobXmlData>";
}

// The built agent under a temporary root folder with the real helper tool, handed one
// "Multi Install" job with three file transfers, the third into a user's folder that the user has
// made a link to a folder of root's, while another user holds the staging name of /tmp; the same
// loopback server serves the files (a HEAD, then a GET, each taking one queued answer).
class FileTransferExecutableTest : public ::testing::Test {
  protected:
    FileTransferExecutableTest() {
        auto& server = agent_.server();
        for (const auto& [path, body] :
             {std::pair{"/files/one", "FIRST-FILE"}, std::pair{"/files/two", "SECOND-FILE"},
              std::pair{"/files/three", "* * * * * root THIRD-FILE"}}) {
            server.enqueueReply(path, Reply::with(200, body));
            server.enqueueReply(path, Reply::with(200, body));
        }
        const std::string job =
            "<Response><JobID>MI1</JobID><JobQueueID>QMI1</JobQueueID><JobXmlData><Job>"
            "<Type>Multi Install</Type></Job></JobXmlData><SubJobList>" +
            fileSubJob("F1", server.serverPath() + "/files/one", "/Users/Shared/Drop", "one") +
            fileSubJob("F2", server.serverPath() + "/files/two",
                       "/Library/Application Support/CorvaneVornMac/Files", "two") +
            fileSubJob("F3", server.serverPath() + "/files/three", "/Users/alice/Drop", "three") +
            "</SubJobList></Response>";
        agent_.queueNextJob(job);
        fs::create_directories(agent_.root().path() / "Users/Shared/Drop");
        const fs::path user = agent_.root().path() / "Users/alice";
        fs::create_directories(user);
        fs::create_directories(rootsFolder());
        fs::create_symlink(rootsFolder(), user / "Drop");
        EXPECT_EQ(::chown(user.c_str(), kLinkOwnerId, kLinkOwnerId), 0);
        EXPECT_EQ(::lchown((user / "Drop").c_str(), kLinkOwnerId, kLinkOwnerId), 0);
        // Another user took the name in the shared /tmp that the agent once staged under.
        const fs::path taken = agent_.root().path() / "tmp/com.brimlow.Corvane-Vorn.0";
        fs::create_directories(taken);
        ::chmod(taken.c_str(), 0700);
        EXPECT_EQ(::chown(taken.c_str(), kLinkOwnerId, kLinkOwnerId), 0);
    }

    fs::path rootsFolder() { return agent_.root().path() / "etc/cron.d"; }

    // The job IDs of the device-service requests of that type, in the order received.
    std::vector<std::string> jobIdsOf(const std::string& subMsgType) const {
        std::vector<std::string> ids;
        for (const auto& body : agent_.bodiesOf(subMsgType)) {
            ids.push_back(requestField(body, "JobID").value_or("") + " " +
                          requestField(body, "Success").value_or("-") + " " +
                          requestField(body, "JobKind").value_or("-"));
        }
        return ids;
    }

    testing::InstalledAgent agent_{kFileTransferDeviceId};
};

TEST_F(FileTransferExecutableTest,
       MultiInstallFilesArePlacedAsRootPastATakenTmpNameAndOneThroughAUsersLinkFails) {
    ASSERT_TRUE(agent_.installHelper());
    ASSERT_TRUE(agent_.startAgent());

    const fs::path first = agent_.root().path() / "Users/Shared/Drop/one.txt";
    const fs::path second = agent_.root().dataFolder() / "Files/two.txt";
    ASSERT_TRUE(testing::waitFor([&] { return fs::exists(first) && fs::exists(second); }, 60s))
        << agent_.agentOutput();
    EXPECT_EQ(readAll(first), "FIRST-FILE");
    EXPECT_EQ(readAll(second), "SECOND-FILE");
    for (const auto& placed : {first, second}) {
        EXPECT_EQ(fs::status(placed).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                        fs::perms::group_read |
                                                        fs::perms::others_read)
            << placed;
    }
    EXPECT_EQ(fs::status(second.parent_path()).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                  fs::perms::others_read | fs::perms::others_exec);
    const fs::path staging = agent_.root().dataFolder() / "Staging";
    EXPECT_EQ(fs::symlink_status(staging).permissions(), fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(agent_.root().path() / "tmp/com.brimlow.Corvane-Vorn.0"));

    // Each stored sub-job runs as an install job of its own and is its own only file: one
    // answer each, the file's, and no second one as its own parent. A parent's answer would be
    // queued right after its file's, so it would have been sent by the time the second file's is.
    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return jobIdsOf("JobAck").size() >= 3; }, 120s))
        << agent_.agentOutput();
    // The composite job itself has its receipt confirmation only: its sub-jobs answer for it.
    auto acks = jobIdsOf("JobAck");
    std::sort(acks.begin(), acks.end());
    EXPECT_EQ(acks,
              (std::vector<std::string>{"F1 true Deploy", "F2 true Deploy", "F3 false Deploy"}))
        << ::testing::PrintToString(acks);
    EXPECT_TRUE(fs::is_empty(rootsFolder()));
    EXPECT_FALSE(agent_.logged("Ack Scheduled to queue Successfully"));

    const auto progress = jobIdsOf("JobProgressAck");
    for (const char* id : {"MI1 - -", "F1 - -", "F2 - -", "F3 - -"}) {
        EXPECT_GE(std::count(progress.begin(), progress.end(), id), 1) << id;
    }
}

}  // namespace
}  // namespace corvane
