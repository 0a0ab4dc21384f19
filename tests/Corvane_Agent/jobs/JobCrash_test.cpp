#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <random>
#include <set>
#include <thread>

#include "Corvane_Agent/core/CoreDataHelper.h"
#include "Corvane_Agent/core/EncryptionManager.h"
#include "Corvane_Agent/jobs/JobDBHelper.h"
#include "tests/Corvane_Agent/jobs/JobCrashSupport.h"
#include "tests/Corvane_Agent/jobs/JobTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/TempRoot.h"

namespace corvane::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kJobs = 200;
constexpr int kKillRounds = 15;

pid_t startChild(const std::filesystem::path& dataFolder, const std::string& serverPath,
                 unsigned seed) {
    const std::string seedText = std::to_string(seed);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int devNull = ::open("/dev/null", O_WRONLY);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        ::execl(CORVANE_JOB_CRASH_CHILD, CORVANE_JOB_CRASH_CHILD, dataFolder.c_str(),
                serverPath.c_str(), seedText.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void killChild(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Statements against the file through a connection of the test's own.
std::string query(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    std::string result = "<error>";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 2000);
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            const auto* text = sqlite3_column_text(statement, 0);
            result = text ? reinterpret_cast<const char*>(text) : "<null>";
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return result;
}

TEST(JobCrash, EveryJobAcknowledgedAfterRepeatedKills) {
    TempRoot root;
    std::filesystem::create_directories(root.dataFolder());
    FakeManagementServer server;
    const EncryptionManager cipher(kCrashKeyMaterial, kCrashIV);
    {
        CoreDataHelper database(root.dataFolder(), makeStoredDataCipher(cipher));
        ManualClock clock;
        JobDBHelper inserter(database, cipher);
        std::atomic<int> stored{0};
        for (int i = 0; i < kJobs; ++i) {
            const auto id = std::to_string(i);
            inserter.insertJobIntoCoredata("J" + id, "Q" + id, "Pending",
                                           jobXml("J" + id, "Q" + id), clock.now(), std::nullopt,
                                           std::nullopt, [&](bool ok) { stored += ok ? 1 : 0; });
            clock.advance(1ms);
        }
        ASSERT_TRUE(eventually([&] { return stored == kJobs; }));
    }
    const auto file = root.dataFolder() / "DataBase" / "CoreDataBase.sqlite";

    std::mt19937 random(20261212);
    for (int round = 0; round < kKillRounds; ++round) {
        const pid_t child = startChild(root.dataFolder(), server.serverPath(), random());
        ASSERT_GT(child, 0);
        // The kill lands at a random moment of the child's run: this wait is the fault, not a
        // wait for a result.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 400));
        killChild(child);
    }

    const pid_t last = startChild(root.dataFolder(), server.serverPath(), random());
    const bool quiet = eventually(
        [&] {
            return query(file, "SELECT count(*) FROM StaticJobTable") == "0" &&
                   query(file, "SELECT count(*) FROM StaticJobAckTable") == "0";
        },
        120s);
    killChild(last);
    ASSERT_TRUE(quiet) << "jobs left: " << query(file, "SELECT count(*) FROM StaticJobTable")
                       << ", acknowledgements left: "
                       << query(file, "SELECT count(*) FROM StaticJobAckTable");

    std::set<std::string> acknowledged;
    for (const auto& request : server.requests(FakeManagementServer::kDeviceServicesPath)) {
        pugi::xml_document document;
        if (document.load_string(request.plainBody.c_str())) {
            acknowledged.insert(document.child("Request").child("JobID").text().as_string());
        }
    }
    for (int i = 0; i < kJobs; ++i) {
        EXPECT_TRUE(acknowledged.count("J" + std::to_string(i))) << "J" << i;
    }
    EXPECT_EQ(query(file, "PRAGMA integrity_check"), "ok");
}

}  // namespace
}  // namespace corvane::testing
