#include <gtest/gtest.h>

#include "Corvane_Agent/accounts/UserManager.h"
#include "tests/Corvane_Agent/accounts/FakeDirectory.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"

namespace corvane {
namespace {

using directory::AttributeValues;
using directory::Bytes;
using testing::FakeDirectory;
using testing::fakeGroup;
using testing::FakeRecordData;
using testing::fakeUser;
using testing::RecordingLogWriter;

// The administrators' group and the ordinary user IDs come from the root folder's files: "sudo"
// and Debian's 1000-60000.
class UserManagerReads : public ::testing::Test {
  protected:
    UserManagerReads() { root_.writeFile("etc/group", "root:x:0:\nsudo:x:27:\n"); }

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

    testing::TempRoot root_;
    std::shared_ptr<FakeDirectory> directory_ = std::make_shared<FakeDirectory>();
    ManualClock clock_;
    std::shared_ptr<RecordingLogWriter> log_ = RecordingLogWriter::install();
    void TearDown() override { log_->uninstall(); }
};

TEST_F(UserManagerReads, NonSystemFilterKeepsOrdinaryAccountsInOrder) {
    auto nameless = fakeUser("x", "1700");
    nameless.attributes.erase(std::string(directory::kRecordName));
    auto bytesUid = fakeUser("bytes", "");
    bytesUid.attributes[std::string(directory::kUniqueID)] = {Bytes{'1', '6', '0', '1'}};
    directory_->records = {fakeUser("alice", "1000"),
                           fakeUser("low", "999"),
                           fakeUser("plus", "+1100"),
                           fakeUser("empty", ""),
                           fakeUser("letter", "10a0"),
                           fakeUser("_svc", "1900"),
                           fakeUser("", "1800"),
                           nameless,
                           bytesUid,
                           fakeUser("max", "60000"),
                           fakeUser("nobody", "65534"),
                           fakeUser("over", "9223372036854775808"),
                           fakeGroup("sudo", {"alice"})};
    auto kept = manager().getAllNonSystemUsers();
    ASSERT_TRUE(kept.ok());
    EXPECT_EQ(names(kept.value()), (std::vector<std::string>{"alice", "plus", "", "max"}));
}

TEST_F(UserManagerReads, NonSystemFailuresGiveNoPartialList) {
    auto unreadable = fakeUser("bob", "1001");
    unreadable.failingAttributes.insert(std::string(directory::kUniqueID));
    directory_->records = {fakeUser("alice", "1000"), unreadable};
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
        {"only 1000", {fakeUser("alice", "1000")}, 1001},
        {"1000, 1002 and x",
         {fakeUser("a", "1000"), fakeUser("b", "1002"), fakeUser("c", "x")},
         1003},
        {"empty", {}, 1000},
        {"no usable IDs", {fakeUser("a", ""), fakeUser("b", "y")}, 1000},
        {"hidden account counts",
         {fakeUser("alice", "1000"), fakeUser("_corvaneserviceaccount", "1001")},
         1002},
        {"hidden account at 1900", {fakeUser("_hidden", "1900")}, 1901},
        {"IDs outside the range do not count",
         {fakeUser("nobody", "65534"), fakeUser("a", "9223372036854775807"), fakeUser("b", "1010"),
          fakeUser("daemon", "1")},
         1011},
        {"top of the range taken: the lowest gap",
         {fakeUser("a", "1000"), fakeUser("b", "1001"), fakeUser("z", "60000")},
         1002},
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
    auto alice = fakeUser("alice", "1000");
    alice.attributes[std::string(directory::kFullName)] = {"Alice A"};
    alice.attributes[std::string(directory::kUserShell)] = {"/bin/bash"};
    alice.attributes[std::string(directory::kNFSHomeDirectory)] = {"/home/alice"};
    auto bytesName = fakeUser("", "1002");
    bytesName.attributes[std::string(directory::kRecordName)] = {Bytes{'x'}};
    directory_->records = {alice, fakeUser("bob", "1001"), bytesName,
                           fakeGroup("sudo", {"Bob", "alice"})};
    const auto users = manager().getAllLocalUser();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0], (UserManager::MacUser{"alice", "Alice A", std::nullopt, std::nullopt,
                                              "/bin/bash", "/home/alice", "1000", false, true}));
    EXPECT_EQ(users[1].username, "bob");
    EXPECT_FALSE(users[1].isAdminUser);
    EXPECT_EQ(users[1].displayName, std::nullopt);

    directory_->queryFails = true;
    EXPECT_TRUE(manager().getAllLocalUser().empty());
    EXPECT_TRUE(log_->contains("ODError while finding local users. error = "));
}

TEST_F(UserManagerReads, AdminUsersInStoredOrderElseEmpty) {
    directory_->records = {fakeGroup("sudo", {"carl", "alice"})};
    EXPECT_EQ(manager().getAdminUsers(), (std::vector<std::string>{"carl", "alice"}));

    directory_->records = {fakeGroup("sudo", {"carl", Bytes{'x'}})};
    EXPECT_TRUE(manager().getAdminUsers().empty());

    directory_->records = {fakeGroup("admin", {"carl"})};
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
