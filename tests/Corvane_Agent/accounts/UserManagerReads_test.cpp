#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using directory::AttributeValues;
using directory::Bytes;
using testing::FakeDirectory;
using testing::fakeGroup;
using testing::FakeRecordData;
using testing::fakeUser;
using testing::RecordingLogWriter;

class UserManagerReads : public ::testing::Test {
  protected:
    UserManager manager() {
        return UserManager({directory_, &clock_, [] { return ""; }});
    }

    std::vector<std::string> names(const directory::Records& records) {
        std::vector<std::string> result;
        for (const auto& record : records) {
            result.push_back(
                directory::allTexts(record->valuesForAttribute(directory::kRecordName).value())
                    ->front());
        }
        return result;
    }

    std::shared_ptr<FakeDirectory> directory_ = std::make_shared<FakeDirectory>();
    ManualClock clock_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    void TearDown() override { log_->uninstall(); }
};

TEST_F(UserManagerReads, NonSystemFilterKeepsOrdinaryAccountsInOrder) {
    auto nameless = fakeUser("x", "700");
    nameless.attributes.erase(std::string(directory::kRecordName));
    auto bytesUid = fakeUser("bytes", "");
    bytesUid.attributes[std::string(directory::kUniqueID)] = {Bytes{'6', '0', '1'}};
    directory_->records = {fakeUser("alice", "501"),
                           fakeUser("low", "500"),
                           fakeUser("plus", "+600"),
                           fakeUser("empty", ""),
                           fakeUser("letter", "5a"),
                           fakeUser("_svc", "900"),
                           fakeUser("", "800"),
                           nameless,
                           bytesUid,
                           fakeUser("max", "9223372036854775807"),
                           fakeUser("over", "9223372036854775808"),
                           fakeGroup("admin", {"alice"})};
    auto kept = manager().getAllNonSystemUsers();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(names(kept.value()), (std::vector<std::string>{"alice", "plus", "", "max"}));
}

TEST_F(UserManagerReads, NonSystemFailuresGiveNoPartialList) {
    auto unreadable = fakeUser("bob", "502");
    unreadable.failingAttributes.insert(std::string(directory::kUniqueID));
    directory_->records = {fakeUser("alice", "501"), unreadable};
    auto failed = manager().getAllNonSystemUsers();
    ASSERT_FALSE(failed.ok());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "ODError while finding Non System User: cannot read " +
                                               std::string(directory::kUniqueID)));

    directory_->queryFails = true;
    EXPECT_FALSE(manager().getAllNonSystemUsers().ok());
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "ODError while finding Non System User: query refused"));
}

TEST_F(UserManagerReads, LocalUserRecordsLogTheirCountOrTheFailure) {
    directory_->records = {fakeUser("a", "1"), fakeUser("b", "501"), fakeUser("c", "502"),
                           fakeGroup("admin", {})};
    EXPECT_EQ(manager().getAllLocalUserRecords().value().size(), 3u);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Found 3 local user records."));

    directory_->queryFails = true;
    EXPECT_EQ(manager().getAllLocalUserRecords().error().description, "query refused");
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "ODError while finding local users."));

    directory_->nodeFails = true;
    EXPECT_FALSE(manager().getAllLocalUserRecords().ok());
    EXPECT_EQ(manager().localNode(), nullptr);
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "ODError creating local node."));
}

TEST_F(UserManagerReads, NextUidTable) {
    struct Case {
        const char* name;
        std::vector<FakeRecordData> records;
        std::int64_t expected;
    };
    const std::vector<Case> cases = {
        {"only 501", {fakeUser("alice", "501")}, 502},
        {"501, 503 and x", {fakeUser("a", "501"), fakeUser("b", "503"), fakeUser("c", "x")}, 504},
        {"empty", {}, 502},
        {"no usable IDs", {fakeUser("a", ""), fakeUser("b", "y")}, 502},
        {"hidden account counts",
         {fakeUser("alice", "501"), fakeUser("_corvaneserviceaccount", "502")},
         503},
        {"hidden account at 900", {fakeUser("_hidden", "900")}, 901},
        {"largest ID skipped", {fakeUser("a", "9223372036854775807"), fakeUser("b", "510")}, 511},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        directory_->records = testCase.records;
        EXPECT_EQ(manager().getNextUid(), testCase.expected);
    }
}

TEST_F(UserManagerReads, NextUidFallsBackToTheTimeWhenTheListingFails) {
    directory_->queryFails = true;
    // 2024-01-02 03:04:05.250 UTC: the fraction is lost in the text.
    ManualClock at(std::chrono::system_clock::time_point(std::chrono::milliseconds(1704164645250)));
    EXPECT_EQ(UserManager({directory_, &at, {}}).getNextUid(), 1704164645);
    EXPECT_TRUE(log_->contains("error will getting latest uid. error = "));
    ManualClock epoch(std::chrono::system_clock::time_point{});
    EXPECT_EQ(UserManager({directory_, &epoch, {}}).getNextUid(), 550);
}

TEST_F(UserManagerReads, AllLocalUserBuildsAccountsInDirectoryOrder) {
    auto alice = fakeUser("alice", "501");
    alice.attributes[std::string(directory::kFullName)] = {"Alice A"};
    alice.attributes[std::string(directory::kUserShell)] = {"/bin/bash"};
    alice.attributes[std::string(directory::kNFSHomeDirectory)] = {"/home/alice"};
    auto bytesName = fakeUser("", "503");
    bytesName.attributes[std::string(directory::kRecordName)] = {Bytes{'x'}};
    directory_->records = {alice, fakeUser("bob", "502"), bytesName,
                           fakeGroup("admin", {"Bob", "alice"})};
    const auto users = manager().getAllLocalUser();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0], (UserManager::MacUser{"alice", "Alice A", std::nullopt, std::nullopt,
                                              "/bin/bash", "/home/alice", "501", false, true}));
    EXPECT_EQ(users[1].username, "bob");
    EXPECT_FALSE(users[1].isAdminUser);
    EXPECT_EQ(users[1].displayName, std::nullopt);

    directory_->queryFails = true;
    EXPECT_TRUE(manager().getAllLocalUser().empty());
    EXPECT_TRUE(log_->contains("ODError while finding local users. error = "));
}

TEST_F(UserManagerReads, AdminUsersInStoredOrderElseEmpty) {
    directory_->records = {fakeGroup("admin", {"carl", "alice"})};
    EXPECT_EQ(manager().getAdminUsers(), (std::vector<std::string>{"carl", "alice"}));

    directory_->records = {fakeGroup("admin", {"carl", Bytes{'x'}})};
    EXPECT_TRUE(manager().getAdminUsers().empty());

    directory_->records = {fakeGroup("staff", {"carl"})};
    EXPECT_TRUE(manager().getAdminUsers().empty());
    EXPECT_TRUE(log_->contains("Error checking admin status for: "));
}

TEST_F(UserManagerReads, UserExistsAnswersFalseOnEveryFailure) {
    directory_->records = {fakeUser("alice", "501")};
    EXPECT_TRUE(manager().userExistsUsingOpenDirectory("alice"));
    EXPECT_FALSE(manager().userExistsUsingOpenDirectory("zed"));

    directory_->queryFails = true;
    EXPECT_FALSE(manager().userExistsUsingOpenDirectory("alice"));
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "OpenDirectory error: query refused\nDomain: FakeDirectory\nCode: 7\n"
                          "User Info: {reason = switch; }"));

    directory_->nodeFails = true;
    EXPECT_FALSE(manager().userExistsUsingOpenDirectory("alice"));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Failed to connect to local directory node"));
}

// Without the wiring, a UserManager reads the machine's own user database.
TEST(UserManagerDefaults, MachineDatabaseWithoutWiring) {
    const UserManager machine;
    EXPECT_TRUE(machine.userExistsUsingOpenDirectory("root"));
    EXPECT_FALSE(machine.userExistsUsingOpenDirectory("ROOT"));
}

}  // namespace
}  // namespace corvane
