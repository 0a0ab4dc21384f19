#include "Corvane_Agent/enrollment/QrPayloadCipher.h"

#include <gtest/gtest.h>

#include "Corvane_Agent/core/AgentConfig.h"
#include "tests/Corvane_Agent/enrollment/QrTestSupport.h"

namespace corvane {
namespace {

std::string text(const std::optional<std::vector<std::uint8_t>>& bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<none>";
}

QrPayloadCipher testCipher() {
    return QrPayloadCipher(testing::kQrPassphrase, testing::kQrSalt);
}

// Made once outside the agent: the key and IV of QrTestSupport.h (Python's hashlib), then
//   printf '%s' '{"Platform":"macOS","CustomerId":"1234"}' |
//     openssl enc -des-cbc -K a093a354b9e4a990 -iv d47a07277f8e1f20 -provider legacy
//       -provider default | base64 -w0
constexpr const char* kFixedMessage =
    "lK7Cj56cBY6DSZtv8VQ715ChXHghyLMQTuVOLxhMueU6HujnL0ipDLzSQUOzhHsV";

TEST(QrPayloadCipherTest, DeciphersFixedVector) {
    EXPECT_EQ(text(testCipher().decryptQRMessage(kFixedMessage)),
              R"({"Platform":"macOS","CustomerId":"1234"})");
}

TEST(QrPayloadCipherTest, PaddingIsRemovedForEveryLength) {
    // 0 to 9 bytes of plaintext: a full padding block, and every partial one.
    for (std::size_t length = 0; length <= 9; ++length) {
        const std::string plaintext(length, 'p');
        SCOPED_TRACE(length);
        EXPECT_EQ(text(testCipher().decryptQRMessage(testing::encipherQrPayload(plaintext))),
                  plaintext);
    }
}

TEST(QrPayloadCipherTest, UnreadableMessagesGiveNoResult) {
    const std::string good = kFixedMessage;
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not Base64", "not base64!"},
        {"line break", good.substr(0, 32) + "\n" + good.substr(32)},
        {"empty", ""},
        {"7 bytes", "AAAAAAAAAA=="},
        // "sixteen-bytes-" + 0x00 0x09 enciphered with -nopad: a final byte of 9 is no padding.
        {"bad padding", "AwEyxiwPs2e8TfOVyDND1Q=="},
    };
    for (const auto& [what, message] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(testCipher().decryptQRMessage(message).has_value());
    }
    // The right message under another passphrase ends in bad padding too.
    EXPECT_FALSE(QrPayloadCipher("another-passphrase-24chr", testing::kQrSalt)
                     .decryptQRMessage(kFixedMessage)
                     .has_value());
}

TEST(QrPayloadCipherTest, KeyedFromAgentConfig) {
    AgentConfig config = AgentConfig::defaults();
    config.logPassphrase = testing::kQrPassphrase;
    config.logSalt.assign(testing::kQrSalt.begin(), testing::kQrSalt.end());
    AgentConfig::setShared(config);
    EXPECT_EQ(text(QrPayloadCipher::fromAgentConfig().decryptQRMessage(kFixedMessage)),
              R"({"Platform":"macOS","CustomerId":"1234"})");
    AgentConfig::setShared(AgentConfig::defaults());
}

}  // namespace
}  // namespace corvane
