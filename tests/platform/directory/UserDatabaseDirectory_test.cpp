#include "platform/directory/UserDatabaseDirectory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/process/ProcessRunner.h"
#include "tests/support/TempRoot.h"

namespace corvane::directory {
namespace {

std::string firstText(const Record& record, std::string_view attribute) {
    return allTexts(record.valuesForAttribute(attribute).value())->front();
}

class UserDatabaseDirectoryTest : public ::testing::Test {
  protected:
    std::shared_ptr<Node> node(UserDatabaseSources sources) {
        directory_ = std::make_unique<UserDatabaseDirectory>(std::move(sources), runner_,
                                                             std::chrono::seconds(30));
        return directory_->openLocalNode(Session::standard).value();
    }
    std::shared_ptr<Node> fixtureNode() {
        root_.writeFile("etc/passwd",
                        "# accounts\n"
                        "carl:x:502:20:Carl C:/home/carl:/bin/sh\n"
                        "alice:x:501:20:Alice A,,,:/home/alice:/bin/bash\n"
                        "broken:line\n");
        root_.writeFile("etc/group", "staff:x:20:\nadmin:x:80:alice,carl\n");
        return node({root_.path() / "etc/passwd", root_.path() / "etc/group"});
    }

    testing::TempRoot root_;
    ManualClock clock_;
    process::SystemProcessRunner runner_{clock_};
    std::unique_ptr<UserDatabaseDirectory> directory_;
};

TEST_F(UserDatabaseDirectoryTest, FixtureFilesReadAsRecordsInFileOrder) {
    auto local = fixtureNode();
    auto users = local->query({RecordType::users, std::nullopt, "", {}, std::nullopt}).value();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(firstText(*users[0], kRecordName), "carl");
    const auto& alice = *users[1];
    EXPECT_EQ(firstText(alice, kRecordName), "alice");
    EXPECT_EQ(firstText(alice, kUniqueID), "501");
    EXPECT_EQ(firstText(alice, kFullName), "Alice A");
    EXPECT_EQ(firstText(alice, kUserShell), "/bin/bash");
    EXPECT_EQ(firstText(alice, kNFSHomeDirectory), "/home/alice");
    EXPECT_EQ(alice.valuesForAttribute("dsAttrTypeStandard:Nope").error().code, attributeNotFound);

    auto admin = local->recordWithName(RecordType::groups, "admin").value();
    EXPECT_EQ(allTexts(admin->valuesForAttribute(kGroupMembership).value()),
              (std::vector<std::string>{"alice", "carl"}));
    auto staff = local->recordWithName(RecordType::groups, "staff").value();
    EXPECT_TRUE(staff->valuesForAttribute(kGroupMembership).value().empty());
}

TEST_F(UserDatabaseDirectoryTest, QueriesCompareExactlyAndKeepTheirLimit) {
    auto local = fixtureNode();
    const std::string name(kRecordName);
    EXPECT_TRUE(local->query({RecordType::users, name, "Alice", {}, std::nullopt}).value().empty());
    EXPECT_EQ(local->query({RecordType::users, name, "alice", {}, std::nullopt}).value().size(),
              1u);
    EXPECT_EQ(local->query({RecordType::users, std::nullopt, "", {}, 1}).value().size(), 1u);
    EXPECT_EQ(local->recordWithName(RecordType::users, "zed").error().code, recordNotFound);
}

TEST_F(UserDatabaseDirectoryTest, NoFileMeansTheRootFoldersFilesOrTheMachinesDatabase) {
    auto missing = node({root_.path() / "no-passwd", std::nullopt});
    EXPECT_EQ(missing->query({RecordType::users, std::nullopt, "", {}, std::nullopt}).error().code,
              databaseUnreadable);

    fixtureNode();
    auto underRoot = node({});
    EXPECT_EQ(firstText(*underRoot->recordWithName(RecordType::users, "carl").value(), kUniqueID),
              "502");
    EXPECT_EQ(underRoot->recordWithName(RecordType::users, "root").error().code, recordNotFound);

    ::setenv("CORVANE_ROOT", "/", 1);
    auto machine = node({});
    auto root = machine->recordWithName(RecordType::users, "root");
    const bool machineGroups =
        machine->query({RecordType::groups, std::nullopt, "", {}, std::nullopt}).ok();
    ::setenv("CORVANE_ROOT", root_.path().c_str(), 1);
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(firstText(*root.value(), kUniqueID), "0");
    EXPECT_TRUE(machineGroups);
}

}  // namespace
}  // namespace corvane::directory
