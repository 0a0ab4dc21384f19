#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/Corvane_Agent/wiring/InstalledAgentTestSupport.h"

namespace corvane {
namespace {

using testing::requestField;
using namespace std::chrono_literals;

constexpr const char* kMailboxJobId = "TM1";

struct StoredMailboxRow {
    std::string title;
    std::string message;
    bool isRead = false;
};

// The mailbox's rows in the agent's database file, read through a connection of the test's own.
std::vector<StoredMailboxRow> storedMailboxRows(const std::filesystem::path& file) {
    std::vector<StoredMailboxRow> rows;
    SQLite::Database db(file.string(), SQLite::OPEN_READONLY);
    db.setBusyTimeout(2000);
    SQLite::Statement query(db, "SELECT title, message, isRead FROM MailboxMessagesTable");
    while (query.executeStep()) {
        rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                        query.getColumn(2).getInt() != 0});
    }
    return rows;
}

// The built agent under a temporary root folder with the real helper tool, handed a message from
// the administrator by the loopback server.
TEST(MailboxExecutableTest, TextMessageJobIsStoredUnreadAndAcknowledgedAsDone) {
    testing::InstalledAgent agent("DEVICE-E2E-TM");
    agent.queueNextJob(std::string("<Response><JobID>") + kMailboxJobId +
                       "</JobID><JobQueueID>QTM</JobQueueID><JobXmlData><Job><Type>TextMessage"
                       "</Type><Name>n</Name><Subject>Patch night</Subject><Body>Leave it on"
                       "</Body></Job></JobXmlData></Response>");
    ASSERT_TRUE(agent.installHelper());
    ASSERT_TRUE(agent.startAgent());

    // The acknowledgement queue sends on its 30-second tick.
    ASSERT_TRUE(testing::waitFor([&] { return !agent.bodiesOf("JobAck").empty(); }, 120s))
        << agent.agentOutput();
    const auto acks = agent.bodiesOf("JobAck");
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(requestField(acks.front(), "JobID"), kMailboxJobId);
    EXPECT_EQ(requestField(acks.front(), "Success"), "true") << acks.front();

    ASSERT_TRUE(testing::waitFor([&] { return agent.logged("added new message: "); }, 30s))
        << agent.agentOutput();
    const auto rows =
        storedMailboxRows(agent.root().dataFolder() / "DataBase" / "CoreDataBase.sqlite");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.front().title, "Patch night");
    EXPECT_EQ(rows.front().message, "Leave it on");
    EXPECT_FALSE(rows.front().isRead);
}

}  // namespace
}  // namespace corvane
