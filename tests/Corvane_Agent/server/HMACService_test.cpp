#include "Corvane_Agent/server/HMACService.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/Delivered.h"
#include "tests/support/MainLoop.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using HandshakeReply = FakeManagementServer::HandshakeReplyKind;

const std::string kKey = base64Encode(std::string(32, 'k'));
const std::string kIV = base64Encode(std::string(16, 'v'));

class HMACServiceTest : public ::testing::Test {
  protected:
    HMACServiceTest()
        : keychain(std::make_shared<testing::FakeKeychain>()),
          hmac(
              keychain,
              [this](const std::string& exponent, const std::string& modulus,
                     HMACService::HandshakeCompletion completion) {
                  mdm->handshake(exponent, modulus, std::move(completion));
              },
              clock),
          mdm(std::make_unique<MDMService>(hmac, http::Session::shared(), settings.reader(),
                                           UuidSource::seeded(3))),
          log(testing::RecordingLogWriter::install()) {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::custemerID, "CUST-1");
    }
    // Nothing of the service may still run once the test's objects are gone.
    ~HMACServiceTest() override {
        testing::settleKeys([&] { return keychain->inFlight() == 0 && !hmac.isConfiguring(); });
        log->uninstall();
    }

    bool pumpUntil(const std::function<bool()>& condition) {
        return testing::pumpMainUntil(condition, testing::kRealTimeLimit);
    }
    bool pumpUntilLogged(LogLevel level, const std::string& message, std::size_t times = 1) {
        return pumpUntil([&] { return count(level, message) >= times; });
    }
    std::size_t count(LogLevel level, const std::string& message) const {
        const auto entries = log->entries();
        return static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(), [&](const LogEntry& entry) {
                return entry.level == level && entry.message == message;
            }));
    }
    // Whether the messages were logged in this order (other lines may come between).
    bool loggedInOrder(const std::vector<std::string>& messages) const {
        std::size_t next = 0;
        for (const auto& entry : log->entries()) {
            if (next < messages.size() && entry.message == messages[next]) {
                ++next;
            }
        }
        return next == messages.size();
    }
    void storeValidItems() {
        keychain->put("HMAC.key", kKey);
        keychain->put("HMAC.iv", kIV);
        keychain->put("HMAC.guid", "stored-guid");
    }
    bool hasModeItems() const {
        const auto items = keychain->items();
        return items.count("HMAC.key") + items.count("HMAC.iv") + items.count("HMAC.guid") > 0;
    }

    ManualClock clock;
    FakeManagementServer server;
    testing::FakeSettings settings;
    std::shared_ptr<testing::FakeKeychain> keychain;
    HMACService hmac;
    std::unique_ptr<MDMService> mdm;
    std::shared_ptr<testing::RecordingLogWriter> log;
};

TEST_F(HMACServiceTest, StartActivatesWithTheKeysTheServerIssued) {
    hmac.start();
    // The mode is on before its last line is logged, on the key queue's thread.
    ASSERT_TRUE(pumpUntil([&] {
        return hmac.isRunning() && loggedInOrder({"Generating fresh key pair",
                                                  "Extracting public key components from key pair",
                                                  "Decrypting key and IV", "Configuring HMAC",
                                                  "HMAC Configured and ready to use."});
    }));
    const auto issued = server.lastIssuedKeys();
    ASSERT_TRUE(issued);
    const HMACKeys keys = hmac.snapshot();
    EXPECT_EQ(keys.serverKey, base64Encode(issued->key));
    EXPECT_EQ(keys.serverIV, base64Encode(issued->iv));
    EXPECT_EQ(keys.serverGuid, issued->serverPathGuid);
    EXPECT_EQ(keychain->value("HMAC.key"), keys.serverKey);
    EXPECT_EQ(keychain->value("HMAC.iv"), keys.serverIV);
    EXPECT_EQ(keychain->value("HMAC.guid"), keys.serverGuid);
    EXPECT_TRUE(keychain->everyCallNamedTheSystemKeychain());
    EXPECT_FALSE(hmac.isConfiguring());

    // The body cipher now uses the issued key: the openssl tool deciphers it.
    const auto encrypted = hmac.encryptWithKeyAndIV("<Request>ok</Request>");
    ASSERT_TRUE(encrypted.ok());
    EXPECT_EQ(testing::runOpenssl({"enc", "-d", "-aes-256-cbc", "-K", testing::hexOf(issued->key),
                                   "-iv", testing::hexOf(issued->iv), "-base64", "-A"},
                                  encrypted.value()),
              "<Request>ok</Request>");
}

// The keys a handshake issued are stored and the mode runs while nothing runs the main queue.
TEST_F(HMACServiceTest, ConfigureCompletesWithoutTheMainQueue) {
    keychain->holdAnswers = true;
    hmac.configure("guid", kKey, kIV);
    ASSERT_EQ(keychain->heldCount(), 3u);
    keychain->holdAnswers = false;
    keychain->releaseHeld(false);
    testing::drainKeyDeliveries();

    EXPECT_TRUE(hmac.isRunning());
    EXPECT_EQ(hmac.serverKey(), kKey);
    EXPECT_EQ(keychain->value("HMAC.key"), kKey);
    EXPECT_EQ(count(LogLevel::INFO, "HMAC Configured and ready to use."), 1u);
}

TEST_F(HMACServiceTest, SecondStartWhileActivatingIsIgnored) {
    hmac.start();
    hmac.start();
    EXPECT_EQ(count(LogLevel::INFO, "Ignore as configuring is already in progress"), 1u);

    ASSERT_TRUE(pumpUntil([&] { return hmac.isRunning(); }));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(count(LogLevel::INFO, "Generating fresh key pair"), 1u);
}

TEST_F(HMACServiceTest, StartWhileActiveMakesNoKeyPair) {
    storeValidItems();
    hmac.start();
    ASSERT_TRUE(pumpUntilLogged(LogLevel::WARN, "HMAC is already activated."));

    EXPECT_TRUE(loggedInOrder({"HMAC is activated.", "HMAC is already activated."}));
    EXPECT_EQ(count(LogLevel::INFO, "Generating fresh key pair"), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_FALSE(hmac.isConfiguring());
}

TEST_F(HMACServiceTest, StatusRestoresOnlyWithAllThreeItems) {
    const struct {
        const char* name;
        std::map<std::string, std::string> items;
        bool restored;
    } cases[] = {
        {"all three", {{"HMAC.key", kKey}, {"HMAC.iv", kIV}, {"HMAC.guid", "g"}}, true},
        {"key missing", {{"HMAC.iv", kIV}, {"HMAC.guid", "g"}}, false},
        {"guid empty", {{"HMAC.key", kKey}, {"HMAC.iv", kIV}, {"HMAC.guid", ""}}, false},
    };
    for (const auto& testCase : cases) {
        auto items = std::make_shared<testing::FakeKeychain>();
        for (const auto& [key, value] : testCase.items) {
            items->put(key, value);
        }
        HMACService service(items, {}, clock);
        auto caseLog = testing::RecordingLogWriter::install();
        testing::Delivered<bool> completed;
        service.status([&] { completed.set(true); });
        ASSERT_TRUE(completed.wait()) << testCase.name;
        EXPECT_FALSE(completed.onMain()) << testCase.name;
        caseLog->uninstall();

        EXPECT_EQ(service.isRunning(), testCase.restored) << testCase.name;
        if (testCase.restored) {
            EXPECT_TRUE(caseLog->has(LogLevel::INFO, "HMAC is activated."));
            EXPECT_EQ(service.serverKey(), kKey);
            EXPECT_EQ(service.serverIV(), kIV);
            EXPECT_EQ(service.serverGuid(), "g");
        } else {
            EXPECT_TRUE(caseLog->entries().empty()) << testCase.name;
            EXPECT_EQ(service.serverKey(), "");
        }
    }
}

TEST_F(HMACServiceTest, FailedActivationsEndAndCanBeRetried) {
    const struct {
        HandshakeReply reply;
        LogLevel level;
        const char* logged;
    } failures[] = {
        {HandshakeReply::withoutIV, LogLevel::INFO, "Handshake failed"},
        {HandshakeReply::serverError, LogLevel::INFO, "Handshake failed"},
        {HandshakeReply::foreignKey, LogLevel::ERROR, "Unable to activate HMAC: Decryption failed"},
    };
    std::size_t handshakeFailures = 0;
    for (const auto& failure : failures) {
        server.setHandshakeReply(failure.reply);
        hmac.start();
        ASSERT_TRUE(pumpUntil([&] { return !hmac.isConfiguring(); }));
        handshakeFailures += failure.reply == HandshakeReply::foreignKey ? 0 : 1;
        EXPECT_EQ(count(failure.level, failure.logged),
                  failure.reply == HandshakeReply::foreignKey ? 1 : handshakeFailures);
        EXPECT_FALSE(hmac.isRunning());
        EXPECT_FALSE(hasModeItems());
    }

    server.setHandshakeReply(HandshakeReply::normal);
    hmac.start();
    ASSERT_TRUE(pumpUntil([&] { return hmac.isRunning(); }));
    EXPECT_EQ(server.requestCount(), 4u);
}

TEST_F(HMACServiceTest, DisableStopsAtOnceAndBlocksUntilEnabled) {
    storeValidItems();
    testing::Delivered<bool> restored;
    hmac.status([&] { restored.set(true); });
    ASSERT_TRUE(restored.wait());
    ASSERT_TRUE(hmac.isRunning());

    hmac.disable();
    EXPECT_FALSE(hmac.isRunning());
    EXPECT_EQ(hmac.serverKey(), "");
    ASSERT_TRUE(pumpUntilLogged(LogLevel::WARN, "HMAC service blocked for this device."));
    ASSERT_TRUE(pumpUntilLogged(LogLevel::INFO, "HMAC service stopped."));
    EXPECT_TRUE(hmac.isBlocked());
    EXPECT_FALSE(hasModeItems());
    EXPECT_EQ(keychain->value("HMAC.isblocked"), "true");

    hmac.start();
    ASSERT_TRUE(pumpUntilLogged(LogLevel::WARN, "HMAC service is blocked, Can not activate."));
    EXPECT_FALSE(hmac.isConfiguring());

    hmac.enable(false);
    ASSERT_TRUE(pumpUntilLogged(
        LogLevel::WARN, "HMAC service unblocked for this device. activating status [false]"));
    testing::drainKeyDeliveries();
    EXPECT_FALSE(hmac.isBlocked());
    EXPECT_FALSE(hmac.isConfiguring());
    EXPECT_EQ(keychain->value("HMAC.isblocked"), std::nullopt);
    EXPECT_EQ(server.requestCount(), 0u);

    hmac.enable(true);
    ASSERT_TRUE(pumpUntil([&] { return hmac.isRunning(); }));
    EXPECT_EQ(
        count(LogLevel::WARN, "HMAC service unblocked for this device. activating status [true]"),
        1u);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_F(HMACServiceTest, BlockOrUnblockThatCannotBeStoredIsLogged) {
    keychain->failStores = true;
    hmac.disable();
    ASSERT_TRUE(pumpUntilLogged(LogLevel::ERROR, "Failed to disable HMAC."));
    ASSERT_TRUE(pumpUntilLogged(LogLevel::INFO, "HMAC service stopped."));
    EXPECT_FALSE(hmac.isBlocked());

    keychain->failRemovals = true;
    hmac.enable(true);
    ASSERT_TRUE(pumpUntilLogged(LogLevel::ERROR, "Failed to enable HMAC."));
    EXPECT_FALSE(hmac.isConfiguring()) << "start is not called";
}

TEST_F(HMACServiceTest, StopOrDisableDuringActivationEndsWithoutConfiguring) {
    const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
        {"stop", [&] { hmac.stop(); }},
        {"disable", [&] { hmac.disable(); }},
    };
    std::size_t round = 0;
    for (const auto& [name, interrupt] : interruptions) {
        ++round;
        server.holdReplies();
        hmac.start();
        ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == round; })) << name;
        interrupt();
        server.releaseReplies();
        ASSERT_TRUE(pumpUntil([&] { return !hmac.isConfiguring(); })) << name;
        ASSERT_TRUE(pumpUntilLogged(LogLevel::INFO, "HMAC service stopped.", round)) << name;

        EXPECT_EQ(
            count(LogLevel::INFO, "HMAC activation abandoned: the service was stopped meanwhile"),
            round);
        EXPECT_FALSE(hmac.isRunning()) << name;
        EXPECT_FALSE(hasModeItems()) << name;
        EXPECT_EQ(count(LogLevel::INFO, "Configuring HMAC"), 0u) << name;
    }
}

TEST_F(HMACServiceTest, StopWhileConfigureStoresLeavesNoItems) {
    keychain->holdAnswers = true;
    hmac.configure("guid", kKey, kIV);
    hmac.stop();
    ASSERT_EQ(keychain->heldCount(), 6u);
    keychain->holdAnswers = false;
    // The removals land first, the stores after them.
    keychain->releaseHeld(true);

    ASSERT_TRUE(pumpUntilLogged(LogLevel::INFO,
                                "HMAC configuration dropped: the service was stopped meanwhile"));
    ASSERT_TRUE(pumpUntil([&] { return !hasModeItems(); }));
    testing::drainKeyDeliveries();
    EXPECT_FALSE(hmac.isRunning());
    EXPECT_EQ(count(LogLevel::INFO, "HMAC Configured and ready to use."), 0u);
}

TEST_F(HMACServiceTest, ConfigureRefusesKeyOrIVOfWrongSize) {
    const struct {
        std::string key;
        std::string iv;
    } cases[] = {
        {base64Encode(std::string(16, 'k')), kIV},
        {kKey, base64Encode(std::string(8, 'v'))},
        {"not base64!", kIV},
    };
    for (const auto& testCase : cases) {
        hmac.configure("guid", testCase.key, testCase.iv);
    }
    testing::pumpMainUntilIdle();

    EXPECT_EQ(count(LogLevel::ERROR,
                    "Unable to configure HMAC: the key must be 32 bytes and the IV 16 bytes"),
              3u);
    EXPECT_TRUE(keychain->operations().empty());
    EXPECT_FALSE(hmac.isRunning());
}

TEST_F(HMACServiceTest, KeychainThatNeverAnswersEndsAtItsTimeout) {
    keychain->neverAnswer = true;
    hmac.start();
    clock.advance(server_limits::kKeychainCallTimeout);
    ASSERT_TRUE(pumpUntil([&] { return !hmac.isConfiguring(); }));
    EXPECT_EQ(server.requestCount(), 1u) << "unread items count as missing";

    // configure's stores go unanswered as well; the mode becomes active with its values in memory.
    ASSERT_TRUE(pumpUntil([&] {
        const auto operations = keychain->operations();
        return std::count(operations.begin(), operations.end(), "store HMAC.guid") == 1;
    }));
    EXPECT_FALSE(hmac.isRunning());
    clock.advance(server_limits::kKeychainCallTimeout);
    ASSERT_TRUE(pumpUntil([&] { return hmac.isRunning(); }));
}

}  // namespace
}  // namespace corvane
