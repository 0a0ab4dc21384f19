#include "platform/keychain/KeychainFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/FileReads.h"
#include "tests/support/TempRoot.h"

namespace corvane::keychain {
namespace {

using testing::modeOf;
using testing::readFile;

namespace fs = std::filesystem;

int failureOf(const Error& error) {
    EXPECT_EQ(error.domain, kErrorDomain);
    return error.code;
}

class KeychainFileTest : public ::testing::Test {
  protected:
    fs::path file() const { return root_.path() / "Library/Keychains/System.keychain"; }
    fs::path key() const { return root_.path() / "var/db/keychain-key"; }
    KeychainFile keychain() const { return KeychainFile(file(), key()); }

    testing::TempRoot root_;
};

TEST_F(KeychainFileTest, StoredValueReadsBackFromAPrivateFileInWhichItIsEnciphered) {
    const std::string value = "key:a-secret-value-0123456789";
    ASSERT_TRUE(keychain().addGenericPassword("acct", "svc", value, true).ok());

    auto found = keychain().findGenericPassword({"acct", "svc"});
    ASSERT_TRUE(found.ok()) << found.error().description;
    EXPECT_EQ(found.value(), value);
    EXPECT_EQ(modeOf(file()), 0600u);
    EXPECT_EQ(modeOf(key()), 0600u);
    EXPECT_EQ(modeOf(file().parent_path()), 0755u);
    EXPECT_EQ(readFile(file()).find("a-secret-value"), std::string::npos);
    EXPECT_EQ(fs::file_size(key()), 32u);
    // Nothing but the keychain is left in its folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), {}), 1);
}

TEST_F(KeychainFileTest, UpdateReplacesTheValueAndAddWithoutUpdateRefusesADuplicate) {
    ASSERT_TRUE(keychain().addGenericPassword("acct", "svc", "first", false).ok());
    auto duplicate = keychain().addGenericPassword("acct", "svc", "second", false);
    ASSERT_FALSE(duplicate.ok());
    EXPECT_EQ(failureOf(duplicate.error()), static_cast<int>(Failure::duplicateItem));
    EXPECT_EQ(keychain().findGenericPassword({"acct", "svc"}).value(), "first");

    ASSERT_TRUE(keychain().addGenericPassword("acct", "svc", "second", true).ok());
    ASSERT_TRUE(keychain().addGenericPassword("acct", "other", "third", true).ok());
    EXPECT_EQ(keychain().findGenericPassword({"acct", "svc"}).value(), "second");
    EXPECT_EQ(keychain().findGenericPassword({std::nullopt, "other"}).value(), "third");
    EXPECT_EQ(keychain().findGenericPassword({"acct", std::nullopt}).value(), "second");
}

TEST_F(KeychainFileTest, MissingItemsAreNotFound) {
    for (const char* situation : {"no folder", "no file", "other items"}) {
        SCOPED_TRACE(situation);
        if (std::string(situation) == "no file") {
            fs::create_directories(file().parent_path());
        } else if (std::string(situation) == "other items") {
            ASSERT_TRUE(keychain().addGenericPassword("acct", "other", "x", true).ok());
        }
        auto found = keychain().findGenericPassword({"acct", "svc"});
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(failureOf(found.error()), static_cast<int>(Failure::itemNotFound));
        EXPECT_EQ(found.error().description,
                  "The specified item could not be found in the keychain.");
        auto removed = keychain().deleteGenericPassword({"acct", "svc"});
        ASSERT_FALSE(removed.ok());
        EXPECT_EQ(failureOf(removed.error()), static_cast<int>(Failure::itemNotFound));
    }
}

TEST_F(KeychainFileTest, DeleteRemovesOnlyTheMatchingItem) {
    ASSERT_TRUE(keychain().addGenericPassword("a", "one", "1", true).ok());
    ASSERT_TRUE(keychain().addGenericPassword("a", "two", "2", true).ok());
    ASSERT_TRUE(keychain().deleteGenericPassword({"a", "one"}).ok());
    EXPECT_FALSE(keychain().findGenericPassword({"a", "one"}).ok());
    EXPECT_EQ(keychain().findGenericPassword({"a", "two"}).value(), "2");
}

TEST_F(KeychainFileTest, WhatIsNotAKeychainIsRefusedAndLeftAsItWas) {
    fs::create_directories(file());  // a folder where the file should be
    auto stored = keychain().addGenericPassword("acct", "svc", "x", true);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(failureOf(stored.error()), static_cast<int>(Failure::notAKeychain));
    EXPECT_FALSE(keychain().findGenericPassword({"acct", "svc"}).ok());
    EXPECT_TRUE(fs::is_directory(file()));

    fs::remove(file());
    root_.writeFile("Library/Keychains/System.keychain", "some other file");
    stored = keychain().addGenericPassword("acct", "svc", "x", true);
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(failureOf(stored.error()), static_cast<int>(Failure::notAKeychain));
    EXPECT_EQ(readFile(file()), "some other file");

    // A cut-off keychain is damaged too.
    fs::remove(file());
    ASSERT_TRUE(keychain().addGenericPassword("acct", "svc", "x", true).ok());
    fs::resize_file(file(), fs::file_size(file()) - 3);
    auto found = keychain().findGenericPassword({"acct", "svc"});
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(failureOf(found.error()), static_cast<int>(Failure::notAKeychain));
}

TEST_F(KeychainFileTest, ValueDoesNotDecipherWithAnotherKeyAndAnOpenKeyFileIsRefused) {
    ASSERT_TRUE(keychain().addGenericPassword("acct", "svc", "secret", true).ok());
    std::ofstream(key(), std::ios::binary | std::ios::trunc) << std::string(32, 'k');
    auto found = keychain().findGenericPassword({"acct", "svc"});
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(failureOf(found.error()), static_cast<int>(Failure::decipher));

    ::chmod(key().c_str(), 0644);
    found = keychain().findGenericPassword({"acct", "svc"});
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(failureOf(found.error()), static_cast<int>(Failure::key));
    EXPECT_FALSE(keychain().addGenericPassword("acct", "svc", "new", true).ok());
}

TEST_F(KeychainFileTest, StoresAtTheSameTimeAreAllKept) {
    constexpr int kWriters = 8;
    std::vector<std::thread> writers;
    for (int writer = 0; writer < kWriters; ++writer) {
        writers.emplace_back([this, writer] {
            // Each writer has its own object, as each helper connection does.
            auto stored = keychain().addGenericPassword("acct", "svc" + std::to_string(writer),
                                                        "value" + std::to_string(writer), true);
            EXPECT_TRUE(stored.ok()) << stored.error().description;
        });
    }
    for (auto& writer : writers) {
        writer.join();
    }
    for (int writer = 0; writer < kWriters; ++writer) {
        auto found = keychain().findGenericPassword({"acct", "svc" + std::to_string(writer)});
        ASSERT_TRUE(found.ok()) << writer;
        EXPECT_EQ(found.value(), "value" + std::to_string(writer));
    }
}

}  // namespace
}  // namespace corvane::keychain
