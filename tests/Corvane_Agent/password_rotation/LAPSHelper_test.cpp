#include "Corvane_Agent/password_rotation/LAPSHelper.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "tests/Corvane_Agent/password_rotation/LAPSTestSupport.h"
#include "tests/support/FileReads.h"

namespace corvane::laps {
namespace {

using namespace std::chrono_literals;
using testing::LAPSOutcome;

const LAPSOutcome kHelperOk{true, ""};

class LAPSHelperTest : public testing::LAPSTest {
  protected:
    LAPSUser record(const std::string& uid, const std::string& password,
                    std::optional<Clock::TimePoint> updatedAt,
                    LAPSStatusModel status = LAPSStatusModel::changed) {
        LAPSUser user;
        user.uid = uid;
        user.password = password;
        user.updatedAt = updatedAt;
        user.status = status;
        return user;
    }
    LAPSOutcome update(std::vector<LAPSUser> records) {
        return complete([&](auto done) { store().updateUserRecord(records, done); });
    }
    LAPSOutcome updateStatus(std::vector<std::string> uids, const std::string& status) {
        return complete([&](auto done) { store().updateUserStatus(uids, status, done); });
    }
    LAPSOutcome remove(std::vector<std::string> uids) {
        return complete([&](auto done) { store().deleteUserRecord(uids, done); });
    }
    // Inserts a row with the given uid (none: without one) directly.
    void insertRaw(std::optional<std::string> uid, const std::string& name) {
        auto row = LAPSUsersTable::makeNew("", name, name, "pw-" + name, false, "New", clock_);
        row.uid = std::move(uid);
        ASSERT_TRUE(insert(std::vector{row}));
    }
    std::vector<LAPSUsersTable> rowsNamed(const std::string& name) {
        auto all = rows();
        std::erase_if(all, [&](const LAPSUsersTable& row) { return row.username != name; });
        return all;
    }
};

TEST_F(LAPSHelperTest, InsertStoresTheAccountAndEveryRowReadsBackUnchanged) {
    const auto insertedAt = clock_.now();
    EXPECT_EQ(insertAccount("501", "alice", "a-secret-1", "Changed"), kHelperOk);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "New user alice[501] added successfully"));
    insertRaw(std::nullopt, "nouid");

    const auto row = rowsNamed("alice").at(0);
    EXPECT_EQ(row.uid, "501");
    EXPECT_EQ(row.displayname, "alice Full");
    EXPECT_EQ(row.status, "Changed");
    EXPECT_FALSE(row.isConvertedFromLocal);
    EXPECT_EQ(row.createdAt, insertedAt);
    EXPECT_EQ(row.updatedAt, insertedAt);

    const auto users = stored();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].status, LAPSStatusModel::unchanged);
    EXPECT_EQ(users[0].password, "a-secret-1");
    EXPECT_EQ(users[0].displayname, "alice Full");
    EXPECT_EQ(users[1].uid, "");
    EXPECT_EQ(users[1].username, "nouid");
}

TEST_F(LAPSHelperTest, UserIdsSelectEveryRowOfTheExactTextOnly) {
    insertAccount("501", "alice", "p1");
    insertAccount("501", "alice2", "p2");
    insertAccount(" 501", "blank", "p3");
    insertRaw(std::nullopt, "nouid");
    const auto createdAt = clock_.now();
    clock_.advance(10s);

    // The first record of a user ID applies to all its rows; no updatedAt clears the stored one.
    EXPECT_EQ(update({record("501", "new-1", std::nullopt), record("501", "new-2", clock_.now())}),
              kHelperOk);
    for (const auto& row : rows()) {
        if (row.uid == "501") {
            EXPECT_EQ(row.password, "new-1");
            EXPECT_EQ(row.status, "Changed");
            EXPECT_FALSE(row.updatedAt);
            EXPECT_EQ(row.createdAt, createdAt);
        } else {
            EXPECT_NE(row.password, "new-1") << *row.username;
            EXPECT_EQ(row.updatedAt, createdAt);
        }
    }

    clock_.advance(5s);
    EXPECT_EQ(updateStatus({"501"}, "Unchanged"), kHelperOk);
    for (const auto& row : rows()) {
        EXPECT_EQ(row.status == "Unchanged", row.uid == "501") << *row.username;
        if (row.uid == "501") {
            EXPECT_EQ(row.updatedAt, clock_.now());
        }
    }

    EXPECT_EQ(remove({"501"}), kHelperOk);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleting 2 records"));
    ASSERT_EQ(rows().size(), 2u);
    EXPECT_EQ(stored().size(), 2u);
}

TEST_F(LAPSHelperTest, EmptyListsSelectNothingAndSucceed) {
    insertAccount("501", "alice", "p1");
    EXPECT_EQ(update({}), kHelperOk);
    EXPECT_EQ(updateStatus({}, "Changed"), kHelperOk);
    EXPECT_EQ(remove({}), kHelperOk);
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Deleting 0 records"));
    EXPECT_EQ(rows().at(0).status, "New");
}

TEST_F(LAPSHelperTest, FailedSavesGiveTheirTexts) {
    insertAccount("501", "alice", "p1");
    run([](store::Context& context) {
        for (const char* operation : {"INSERT", "UPDATE", "DELETE"}) {
            const std::string sql = std::string("CREATE TRIGGER fail_") + operation + " BEFORE " +
                                    operation +
                                    " ON LAPSUsersTable BEGIN SELECT RAISE(ABORT, 'disk full'); "
                                    "END";
            sqlite3_exec(context.connection(), sql.c_str(), nullptr, nullptr, nullptr);
        }
    });
    EXPECT_EQ(insertAccount("502", "bob", "p2"), (LAPSOutcome{false, "User creation failed"}));
    EXPECT_TRUE(log_->has(LogLevel::ERROR, "User creation failed"));
    EXPECT_EQ(update({record("501", "p9", clock_.now())}), (LAPSOutcome{false, "Update failed"}));
    EXPECT_EQ(updateStatus({"501"}, "Changed"), (LAPSOutcome{false, "Update failed"}));
    EXPECT_EQ(remove({"501"}), (LAPSOutcome{false, "error deleting records"}));
    EXPECT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows().at(0).password, "p1");
}

TEST_F(LAPSHelperTest, FailedFetchFailsTheOperationAndKeepsTheManagedList) {
    insertAccount("501", "alice", "p1");
    auto& config = service().config();
    EXPECT_EQ(
        complete([&](auto done) { config.getLatestConfig([done](bool ok) { done(ok, ""); }); }),
        kHelperOk);
    ASSERT_EQ(config.lapsUsers().size(), 1u);

    dropTable();
    EXPECT_EQ(update({record("501", "p9", clock_.now())}), (LAPSOutcome{false, "Update failed"}));
    EXPECT_EQ(updateStatus({"501"}, "Changed"), (LAPSOutcome{false, "Update failed"}));
    EXPECT_EQ(remove({"501"}), (LAPSOutcome{false, "error deleting records"}));
    EXPECT_FALSE(log_->contains("Deleting"));

    EXPECT_EQ(stored().at(0).username, "no such table: LAPSUsersTable");
    EXPECT_EQ(
        complete([&](auto done) { config.getLatestConfig([done](bool ok) { done(ok, ""); }); }),
        (LAPSOutcome{false, ""}));
    EXPECT_TRUE(
        log_->has(LogLevel::ERROR, "Error in fetching laps users: no such table: LAPSUsersTable"));
    ASSERT_EQ(config.lapsUsers().size(), 1u);
    EXPECT_EQ(config.lapsUsers()[0]->username, "alice");
}

TEST_F(LAPSHelperTest, PasswordsAreEncipheredInTheFile) {
    insertAccount("501", "alice", "plain-Secret-77");
    EXPECT_EQ(
        complete([&](auto done) { store().setPendingPassword("501", "pending-Secret-88", done); }),
        kHelperOk);
    EXPECT_EQ(rows().at(0).pendingPassword, "pending-Secret-88");
    helper().saveContext();
    closeHelper();
    for (const char* suffix : {"", "-wal"}) {
        const auto bytes = testing::readFile(storeFile().string() + suffix);
        EXPECT_EQ(bytes.find("plain-Secret-77"), std::string::npos) << suffix;
        EXPECT_EQ(bytes.find("pending-Secret-88"), std::string::npos) << suffix;
    }
}

TEST_F(LAPSHelperTest, VersionOneFileOpensWithItsRowsAndNoPendingPassword) {
    std::filesystem::create_directories(databaseFolder());
    const auto enciphered = makeStoredDataCipher(cipher_)->encipher("v1-secret");
    ASSERT_TRUE(enciphered);
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(storeFile().c_str(), &db), SQLITE_OK);
        const std::string sql =
            "CREATE TABLE LAPSUsersTable (objectID INTEGER PRIMARY KEY AUTOINCREMENT, uid TEXT, "
            "username TEXT, displayname TEXT, password TEXT, isConvertedFromLocal INTEGER, status "
            "TEXT, createdAt REAL, updatedAt REAL);"
            "INSERT INTO LAPSUsersTable (uid, username, displayname, password, "
            "isConvertedFromLocal, status, createdAt, updatedAt) VALUES ('501', 'alice', 'Alice', "
            "'" +
            *enciphered +
            "', 1, 'New', 1700000000, 1700000000);"
            "PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const auto users = stored();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0].username, "alice");
    EXPECT_EQ(users[0].password, "v1-secret");
    EXPECT_TRUE(users[0].isConvertedFromLocal);
    EXPECT_EQ(rows().at(0).pendingPassword, std::nullopt);
}

TEST_F(LAPSHelperTest, ResetAckMessageEmptiesTheTexts) {
    accounts_->set({.serviceAccount = testing::FakeLAPSAccounts::ServiceAccount::disabled});
    auto user = std::make_shared<LAPSUser>(LAPSUser{.uid = "501", .username = "alice"});
    service().setMessage("collected");
    complete([&](auto done) { service().changePasswordUsingServiceAc(user, "n", true, done); });
    ASSERT_EQ(service().userNames(), std::vector<std::string>{"alice"});
    service().resetAckMessage();
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Resetting acknowledgment message"));
    EXPECT_EQ(service().message(), "");
    EXPECT_TRUE(service().userNames().empty());
    EXPECT_TRUE(service().deletedUserNames().empty());
    EXPECT_TRUE(service().userNamePWDFailed().empty());
}

}  // namespace
}  // namespace corvane::laps
