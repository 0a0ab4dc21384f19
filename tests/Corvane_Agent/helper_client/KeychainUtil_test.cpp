#include "Corvane_Agent/helper_client/KeychainUtil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "shared/RuvuvuzuError.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::CallWaiter;

const std::string kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the "
    "keychain.\n";

class KeychainUtilTest : public ::testing::Test {
  protected:
    void TearDown() override {
        recorder_->uninstall();
        const std::string log = bed_.helperLog();
        EXPECT_EQ(log.find("ERROR: AddressSanitizer"), std::string::npos) << log;
    }

    Result<bool> store(const std::string& group, const std::string& name,
                       const std::string& value) {
        CallWaiter<Result<bool>> waiter;
        KeychainUtil::storeString(group, name, value, true, waiter.completion(), bed_.remote);
        return waiter.wait().value_or(Error{"test", 0, "no completion"});
    }
    Result<std::string> read(const std::string& group, const std::string& name) {
        CallWaiter<Result<std::string>> waiter;
        KeychainUtil::readString(group, name, true, waiter.completion(), bed_.remote);
        return waiter.wait().value_or(Error{"test", 0, "no completion"});
    }
    Result<bool> remove(const std::string& group, const std::string& name) {
        CallWaiter<Result<bool>> waiter;
        KeychainUtil::removeString(group, name, true, waiter.completion(), bed_.remote);
        return waiter.wait().value_or(Error{"test", 0, "no completion"});
    }
    Result<bool> readBool(const std::string& group, const std::string& name) {
        CallWaiter<Result<bool>> waiter;
        KeychainUtil::readBool(group, name, true, waiter.completion(), bed_.remote);
        return waiter.wait().value_or(Error{"test", 0, "no completion"});
    }

    fs::path keychainFile() const { return bed_.root.path() / "Library/Keychains/System.keychain"; }

    testing::HelperTestBed bed_;
    std::shared_ptr<testing::RecordingLogWriter> recorder_ = testing::RecordingLogWriter::install();
};

TEST_F(KeychainUtilTest, StoredValueIsReadBackFromAPrivateFileAndNeverLogged) {
    const std::string value = "Zm9vYmFyLWtleS0xMjM0NTY3OA==";
    auto stored = store("HMAC", "key", value);
    ASSERT_TRUE(stored.ok()) << stored.error().description;
    EXPECT_TRUE(stored.value());
    auto readBack = read("HMAC", "key");
    ASSERT_TRUE(readBack.ok()) << readBack.error().description;
    EXPECT_EQ(readBack.value(), value);

    EXPECT_EQ(KeychainUtil::fullName("HMAC", "key"), "com.brimlow.Corvane-Vorn.HMAC.key");
    struct stat status {};
    ASSERT_EQ(::stat(keychainFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(testing::readFile(keychainFile()).find(value), std::string::npos);

    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "[HMAC.key] Adding item to keychain: ****"));
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "[HMAC.key] Successfully added item to keychain"));
    EXPECT_FALSE(recorder_->contains(value));
    const std::string helperLog = bed_.helperLog();
    EXPECT_EQ(helperLog.find(value), std::string::npos) << helperLog;
    // The helper was asked with the documented vector (value masked).
    EXPECT_NE(helperLog.find(R"(["security", "add-generic-password", "-U", "-a", )"
                             R"("com.brimlow.Corvane-Vorn.HMAC.key", "-s", )"
                             R"("com.brimlow.Corvane-Vorn.HMAC.key", "-w", "****", )"
                             R"("/Library/Keychains/System.keychain"])"),
              std::string::npos)
        << helperLog;
    for (const auto& entry : recorder_->entries()) {
        if (entry.message.find("keychain") != std::string::npos) {
            EXPECT_TRUE(entry.name == "storeString" || entry.name == "readString") << entry.name;
        }
    }
}

TEST_F(KeychainUtilTest, ValuesReadBackPlain) {
    struct Case {
        const char* stored;
        const char* read;
    };
    for (const Case& c :
         {Case{"  two\twords  ", "two words"}, Case{"line\nbreak", "linebreak"},
          Case{"a   b", "a b"}, Case{"key:x key:y key:", "x y"}, Case{"", ""},
          Case{"disk was ejected", ""}, Case{"first", "first"}, Case{"second", "second"}}) {
        SCOPED_TRACE(c.stored);
        ASSERT_TRUE(store("HMAC", "key", c.stored).ok());
        auto value = read("HMAC", "key");
        ASSERT_TRUE(value.ok()) << value.error().description;
        EXPECT_EQ(value.value(), c.read);
    }
    EXPECT_TRUE(recorder_->has(LogLevel::INFO, "Response nil"));

    auto missing = read("HMAC", "never");
    ASSERT_TRUE(missing.ok());
    EXPECT_EQ(missing.value(), "");
    EXPECT_TRUE(recorder_->has(LogLevel::ERROR, "Execution rrror: " + kNotFound));
}

TEST_F(KeychainUtilTest, RemovalAndFlags) {
    ASSERT_TRUE(store("CorvaneVornGeneric", "fileVaultOverrideStaus", "true").ok());
    auto removed = remove("CorvaneVornGeneric", "fileVaultOverrideStaus");
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(removed.value());
    EXPECT_EQ(read("CorvaneVornGeneric", "fileVaultOverrideStaus").value(), "");
    auto removedAgain = remove("CorvaneVornGeneric", "fileVaultOverrideStaus");
    ASSERT_TRUE(removedAgain.ok()) << removedAgain.error().description;
    EXPECT_TRUE(removedAgain.value());

    for (const auto& [value, flag] : std::vector<std::pair<std::string, bool>>{
             {"true", true}, {"TRUE", true}, {"True", true}, {"false", false}, {"1", false}}) {
        ASSERT_TRUE(store("CorvaneVornGeneric", "flag", value).ok());
        auto read = readBool("CorvaneVornGeneric", "flag");
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(read.value(), flag) << value;
    }
    auto missing = readBool("CorvaneVornGeneric", "never");
    ASSERT_TRUE(missing.ok());
    EXPECT_FALSE(missing.value());
}

TEST_F(KeychainUtilTest, StoreTheKeychainCannotWriteFails) {
    fs::create_directories(keychainFile());
    auto stored = store("HMAC", "key", "value");
    ASSERT_FALSE(stored.ok());
    EXPECT_EQ(stored.error().domain, KeychainUtil::kErrorDomain);
    EXPECT_EQ(stored.error().description.rfind("security: ", 0), 0u);
    EXPECT_FALSE(recorder_->contains("Successfully added item to keychain"));
}

TEST_F(KeychainUtilTest, WithoutAHelperEveryOperationFailsBeforeItReturns) {
    testing::CountingProxySource helper;
    std::vector<std::optional<Error>> failures;  // one entry per completion, in call order
    const auto record = [&failures](const auto& result) {
        failures.push_back(result.ok() ? std::nullopt : std::optional(result.error()));
    };
    KeychainUtil::storeString("HMAC", "key", "v", true, record, helper);
    KeychainUtil::readString("HMAC", "key", true, record, helper);
    KeychainUtil::removeString("HMAC", "key", true, record, helper);
    KeychainUtil::readBool("HMAC", "key", true, record, helper);

    ASSERT_EQ(failures.size(), 4u);
    for (const auto& failure : failures) {
        ASSERT_TRUE(failure.has_value());
        EXPECT_EQ(failure->domain, RuvuvuzuError::kDomain);
        EXPECT_EQ(failure->description, "Helper connection error. not reachable in this test");
    }
    EXPECT_EQ(helper.calls, 4);
    EXPECT_TRUE(recorder_->has(LogLevel::ERROR,
                               "Error: Helper connection error. not reachable in this test"));
    EXPECT_FALSE(recorder_->contains("Successfully"));
}

TEST_F(KeychainUtilTest, StoresAndReadsStartedAtOnceAllCompleteAndKeepEveryItem) {
    const std::vector<std::string> names = {"key", "iv", "guid"};
    std::vector<CallWaiter<Result<bool>>> stores(names.size());
    std::vector<CallWaiter<Result<std::string>>> reads(names.size());
    for (std::size_t at = 0; at < names.size(); ++at) {
        KeychainUtil::storeString("HMAC", names[at], "value-" + names[at], true,
                                  stores[at].completion(), bed_.remote);
        KeychainUtil::readString("HMAC", names[at], true, reads[at].completion(), bed_.remote);
    }
    for (std::size_t at = 0; at < names.size(); ++at) {
        auto stored = stores[at].wait();
        ASSERT_TRUE(stored.has_value() && stored->ok()) << names[at];
        auto readResult = reads[at].wait();
        ASSERT_TRUE(readResult.has_value() && readResult->ok()) << names[at];
    }
    for (const auto& name : names) {
        EXPECT_EQ(read("HMAC", name).value(), "value-" + name);
    }
}

}  // namespace
}  // namespace corvane
