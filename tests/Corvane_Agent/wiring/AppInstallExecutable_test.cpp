#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"
#include "tests/support/StubTools.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::readAll;
using testing::requestField;
using Reply = testing::FakeManagementServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kAppInstallDeviceId = "DEVICE-E2E-APPS";

// The number of rows of the agent's job table, read through a connection of the test's own.
std::string appInstallJobRows(const fs::path& dataFolder) {
    const auto file = dataFolder / "DataBase" / "CoreDataBase.sqlite";
    sqlite3* db = nullptr;
    std::string result = "<error>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM StaticJobTable", -1, &statement,
                               nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            result = std::to_string(sqlite3_column_int(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

std::string diskImageSubJob(const std::string& jobId, const std::string& appName,
                            const std::string& url) {
    return "<SubJobXmlData><JobID>" + jobId + "</JobID><JobQueueID>Q" + jobId +
           "</JobQueueID><JobKind>Deploy</JobKind><JobXmlData><Job><Type>MACOS_INSTALL_DMG"
           "</Type><AppName>" +
           appName + "</AppName><S3Url>" + base64Encode(url) +
           "</S3Url></Job></JobXmlData></SubJobXmlData>";
}

// The built agent with the real helper tool, handed a "Multi Install" job of two disk images that
// the loopback server serves; the disk-image script, which Linux lacks, is a stub.
class AppInstallExecutableTest : public ::testing::Test {
  protected:
    AppInstallExecutableTest() {
        auto& server = agent_.server();
        for (const auto& [path, body] :
             {std::pair{"/images/one", "FIRST-IMAGE"}, std::pair{"/images/two", "SECOND-IMAGE"}}) {
            server.enqueueReply(path, Reply::with(200, body));
            server.enqueueReply(path, Reply::with(200, body));
        }
        agent_.queueNextJob(
            "<Response><JobID>MI2</JobID><JobQueueID>QMI2</JobQueueID><JobXmlData><Job>"
            "<Type>Multi Install</Type></Job></JobXmlData><SubJobList>" +
            diskImageSubJob("D1", "One.dmg", server.serverPath() + "/images/one") +
            diskImageSubJob("D2", "Two.dmg", server.serverPath() + "/images/two") +
            "</SubJobList></Response>");
        const fs::path launchhd = agent_.root().dataFolder() / "components/launchhd";
        fs::create_directories(launchhd);
        fs::create_directories(agent_.root().path() / "tmp/stubs");
        const fs::path script = launchhd / "InstallDmg.sh";
        fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub", script);
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        std::ofstream(agent_.root().path() / "tmp/stubs/InstallDmg.sh.out") << "disk2 ejected\n";
    }

    std::vector<std::string> jobAcks() const {
        std::vector<std::string> acks;
        for (const auto& body : agent_.bodiesOf("JobAck")) {
            acks.push_back(requestField(body, "JobID").value_or("") + " " +
                           requestField(body, "Success").value_or("-"));
        }
        return acks;
    }

    testing::InstalledAgent agent_{kAppInstallDeviceId};
};

TEST_F(AppInstallExecutableTest, MultiInstallDiskImagesAreInstalledAndAcknowledged) {
    ASSERT_TRUE(agent_.installHelper());
    ASSERT_TRUE(agent_.startAgent());

    const fs::path documents = agent_.root().dataFolder() / "Documents";
    ASSERT_TRUE(testing::waitFor(
        [&] {
            return agent_.logPosition("installDMG completed") >= 0 &&
                   fs::exists(documents / "One.dmg") && fs::exists(documents / "Two.dmg");
        },
        60s))
        << agent_.agentOutput();
    EXPECT_EQ(readAll(documents / "One.dmg"), "FIRST-IMAGE");
    EXPECT_EQ(readAll(documents / "Two.dmg"), "SECOND-IMAGE");

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const auto acks = jobAcks();
            return std::count(acks.begin(), acks.end(), "D1 true") >= 1 &&
                   std::count(acks.begin(), acks.end(), "D2 true") >= 1;
        },
        120s))
        << ::testing::PrintToString(jobAcks()) << agent_.agentOutput();
    const auto acks = jobAcks();
    EXPECT_EQ(std::count(acks.begin(), acks.end(), "D1 true"), 1) << ::testing::PrintToString(acks);
    EXPECT_EQ(std::count(acks.begin(), acks.end(), "D2 true"), 1) << ::testing::PrintToString(acks);
    EXPECT_EQ(std::count_if(acks.begin(), acks.end(),
                            [](const std::string& ack) { return ack.ends_with(" false"); }),
              0)
        << ::testing::PrintToString(acks);
    const auto installs = readAll(agent_.root().path() / "tmp/stubs/InstallDmg.sh.args");
    EXPECT_NE(installs.find("/Documents/One.dmg"), std::string::npos) << installs;
    EXPECT_NE(installs.find("/Documents/Two.dmg"), std::string::npos) << installs;
    EXPECT_TRUE(
        testing::waitFor([&] { return appInstallJobRows(agent_.root().dataFolder()) == "0"; }, 30s))
        << appInstallJobRows(agent_.root().dataFolder());
}

// The built agent with the real helper tool, handed an "Uninstall App" job of one application; the
// removal script is a stub that reports success.
TEST(AppUninstallExecutableTest, UninstallAppRunsTheRemovalAndAcknowledgesIt) {
    testing::InstalledAgent agent(kAppInstallDeviceId);
    agent.queueNextJob(
        "<Response><JobID>UA1</JobID><JobQueueID>QUA1</JobQueueID><JobXmlData><Job>"
        "<Type>Uninstall App</Type></Job></JobXmlData><SubJobList><SubJobXmlData><JobID>U1</JobID>"
        "<JobQueueID>QU1</JobQueueID><JobXmlData><Job><Name>Editor</Name><BundleId>com.editor"
        "</BundleId></Job></JobXmlData></SubJobXmlData></SubJobList></Response>");
    const fs::path launchhd = agent.root().dataFolder() / "components/launchhd";
    fs::create_directories(launchhd);
    fs::create_directories(agent.root().path() / "tmp/stubs");
    fs::copy_file(fs::path(corvane::testing::fixturesBin()) / "corvane-stub",
                  launchhd / "UninstallApp.sh");
    fs::permissions(launchhd / "UninstallApp.sh",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec);
    std::ofstream(agent.root().path() / "tmp/stubs/UninstallApp.sh.out")
        << "Editor sucessfully uninstalled\n";
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    const auto acks = [&] {
        std::vector<std::string> found;
        for (const auto& body : agent.bodiesOf("JobAck")) {
            found.push_back(requestField(body, "JobID").value_or("") + " " +
                            requestField(body, "Success").value_or("-"));
        }
        return found;
    };
    // The acknowledgement queue sends on its 30-second tick, the job's and its sub-job's side by
    // side.
    ASSERT_TRUE(testing::waitFor(
        [&] {
            const auto sent = acks();
            return std::find(sent.begin(), sent.end(), "UA1 true") != sent.end() &&
                   std::find(sent.begin(), sent.end(), "U1 true") != sent.end();
        },
        120s))
        << ::testing::PrintToString(acks()) << agent.agentOutput();
    const auto removals = readAll(agent.root().path() / "tmp/stubs/UninstallApp.sh.args");
    EXPECT_NE(removals.find("Editor"), std::string::npos) << removals;
    const auto sent = acks();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "U1 true"), 1) << ::testing::PrintToString(sent);
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& ack) { return ack.ends_with(" false"); }),
              0)
        << ::testing::PrintToString(sent);
}

}  // namespace
}  // namespace corvane
