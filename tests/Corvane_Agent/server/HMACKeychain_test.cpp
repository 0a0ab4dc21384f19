// HMAC mode through the real System keychain layer: KeychainUtil and the helper tool, started
// from this build into a temporary root folder.
#include <gtest/gtest.h>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/helper_client/KeychainUtil.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/HelperKeychainItems.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/helper_client/HelperTestBed.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/Delivered.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::CallWaiter;

const std::string kStoredKey = base64Encode(std::string(32, 'k'));
const std::string kStoredIV = base64Encode(std::string(16, 'v'));

class HMACKeychainTest : public ::testing::Test {
  protected:
    HMACKeychainTest()
        : hmac(
              std::make_shared<HelperKeychainItems>(bed.remote),
              [this](const std::string& exponent, const std::string& modulus,
                     HMACService::HandshakeCompletion completion) {
                  mdm->handshake(exponent, modulus, std::move(completion));
              },
              clock),
          mdm(std::make_unique<MDMService>(hmac, http::Session::shared(), settings.reader(),
                                           UuidSource::random())) {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    ~HMACKeychainTest() override {
        testing::settleKeys([&] { return !hmac.isConfiguring(); });
        log->uninstall();
    }

    void store(const std::string& name, const std::string& value) {
        CallWaiter<Result<bool>> waiter;
        KeychainUtil::storeString("HMAC", name, value, true, waiter.completion(), bed.remote);
        const auto stored = waiter.wait();
        ASSERT_TRUE(stored && stored->ok());
    }
    void remove(const std::string& name) {
        CallWaiter<Result<bool>> waiter;
        KeychainUtil::removeString("HMAC", name, true, waiter.completion(), bed.remote);
        ASSERT_TRUE(waiter.wait());
    }
    std::string read(const std::string& name) {
        CallWaiter<Result<std::string>> waiter;
        KeychainUtil::readString("HMAC", name, true, waiter.completion(), bed.remote);
        const auto value = waiter.wait();
        return value && value->ok() ? value->value() : "(failed)";
    }
    bool pumpUntil(const std::function<bool()>& condition) {
        return testing::pumpMainUntil(condition, std::chrono::seconds(30));
    }

    testing::HelperTestBed bed;
    ManualClock clock;
    testing::FakeManagementServer server;
    testing::FakeSettings settings;
    HMACService hmac;
    std::unique_ptr<MDMService> mdm;
    std::shared_ptr<testing::RecordingLogWriter> log = testing::RecordingLogWriter::install();
};

TEST_F(HMACKeychainTest, StatusRestoresOnlyWhenAllThreeItemsAreStored) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> items;
        bool restored;
    } cases[] = {
        {"guid empty", {{"key", kStoredKey}, {"iv", kStoredIV}, {"guid", ""}}, false},
        {"iv missing", {{"key", kStoredKey}, {"guid", "g"}}, false},
        {"all three", {{"key", kStoredKey}, {"iv", kStoredIV}, {"guid", "g"}}, true},
    };
    for (const auto& testCase : cases) {
        for (const char* name : {"key", "iv", "guid"}) {
            remove(name);
        }
        for (const auto& [name, value] : testCase.items) {
            store(name, value);
        }
        auto caseLog = testing::RecordingLogWriter::install();
        testing::Delivered<bool> completed;
        hmac.status([&] { completed.set(true); });
        ASSERT_TRUE(completed.wait()) << testCase.name;
        caseLog->uninstall();

        EXPECT_EQ(hmac.isRunning(), testCase.restored) << testCase.name;
        EXPECT_EQ(caseLog->has(LogLevel::INFO, "HMAC is activated."), testCase.restored)
            << testCase.name;
    }
    EXPECT_EQ(hmac.serverKey(), kStoredKey);
    EXPECT_EQ(hmac.serverIV(), kStoredIV);
    EXPECT_EQ(hmac.serverGuid(), "g");
}

TEST_F(HMACKeychainTest, StartKeepsTheIssuedKeysInTheSystemKeychain) {
    hmac.start();
    // The mode is on before its last line is written, on the key queue's thread.
    ASSERT_TRUE(pumpUntil([&] {
        return hmac.isRunning() && log->has(LogLevel::INFO, "HMAC Configured and ready to use.");
    }));

    std::vector<std::string> activation;
    for (const auto& entry : log->entries()) {
        if (entry.source == "HMACService.cpp") {
            activation.push_back(entry.message);
        }
    }
    const std::vector<std::string> expected = {
        "Generating fresh key pair", "Extracting public key components from key pair",
        "Decrypting key and IV", "Configuring HMAC", "HMAC Configured and ready to use."};
    EXPECT_EQ(activation, expected);
    const auto issued = server.lastIssuedKeys();
    ASSERT_TRUE(issued);
    EXPECT_EQ(read("key"), base64Encode(issued->key));
    EXPECT_EQ(read("iv"), base64Encode(issued->iv));
    EXPECT_EQ(read("guid"), issued->serverPathGuid);

    // A restart restores the mode from what was kept.
    HMACService restarted(std::make_shared<HelperKeychainItems>(bed.remote), {}, clock);
    testing::Delivered<bool> completed;
    restarted.status([&] { completed.set(true); });
    ASSERT_TRUE(completed.wait());
    EXPECT_TRUE(restarted.isRunning());
    EXPECT_EQ(restarted.serverKey(), base64Encode(issued->key));

    hmac.stop();
    ASSERT_TRUE(pumpUntil([&] { return log->has(LogLevel::INFO, "HMAC service stopped."); }));
    EXPECT_EQ(read("key"), "");
    EXPECT_EQ(read("guid"), "");
}

}  // namespace
}  // namespace corvane
