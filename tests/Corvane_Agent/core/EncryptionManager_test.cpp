#include "Corvane_Agent/core/EncryptionManager.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Encoding.h"
#include "tests/support/LogCipherTools.h"
#include "tests/support/RecordingLogWriter.h"
#include "tests/support/TempRoot.h"
#include "tests/support/TextBytes.h"

namespace corvane {
namespace {

// 79 characters; only the first 16 ("Key-Material-16b") key the cipher.
constexpr std::string_view kKeyMaterial =
    "Key-Material-16b-and-63-more-characters-that-the-cipher-never-reads-0123456789X";
constexpr std::string_view kIV = "Init-Vector-16ch";

static_assert(kKeyMaterial.size() == 79);

EncryptionManager testCipher() {
    return EncryptionManager(kKeyMaterial, kIV);
}

using testing::hex;

TEST(EncryptionManager, OutputIsWholeBlocksAndRoundTrips) {
    const EncryptionManager cipher = testCipher();
    for (const std::size_t length : {0, 1, 15, 16, 17, 31, 32, 100}) {
        std::vector<unsigned char> plain(length);
        for (std::size_t i = 0; i < length; ++i) {
            plain[i] = static_cast<unsigned char>(i * 37 + 11);
        }
        const auto sealed = cipher.encrypt(plain);
        ASSERT_TRUE(sealed.has_value()) << length;
        EXPECT_EQ(sealed->size(), (length / 16 + 1) * 16) << length;
        EXPECT_EQ(cipher.decrypt(*sealed), plain) << length;
    }
}

TEST(EncryptionManager, OnlyTheFirstSixteenBytesOfKeyMaterialCount) {
    const EncryptionManager full = testCipher();
    const EncryptionManager first16(kKeyMaterial.substr(0, 16), kIV);
    const auto sealed = full.encrypt("identity value");
    ASSERT_TRUE(sealed.has_value());
    EXPECT_EQ(first16.encrypt("identity value"), sealed);
    EXPECT_EQ(first16.decrypt(*sealed), testing::bytesOf("identity value"));
}

TEST(EncryptionManager, SharedInstanceFollowsTheAgentConfiguration) {
    AgentConfig config = AgentConfig::defaults();
    config.storedDataKeyMaterial = kKeyMaterial;
    config.cipherIV = kIV;
    AgentConfig::setShared(config);
    const EncryptionManager& handedOut = EncryptionManager::shared();
    const auto sealed = handedOut.encrypt("value");
    EXPECT_EQ(sealed, testCipher().encrypt("value"));

    config.storedDataKeyMaterial[0] = '#';
    AgentConfig::setShared(config);
    EXPECT_NE(EncryptionManager::shared().encrypt("value"), sealed);
    EXPECT_EQ(handedOut.encrypt("value"), sealed);  // still valid, still under the earlier key
}

TEST(EncryptionManager, MatchesOpensslCommandLine) {
    testing::TempRoot root;
    const std::filesystem::path input = root.path() / "plain.txt";
    const std::string plain = "https://example.invalid/path?q=1";
    std::ofstream(input, std::ios::binary) << plain;

    const std::string command = "openssl enc -aes-128-cbc -K " + hex(kKeyMaterial.substr(0, 16)) +
                                " -iv " + hex(kIV) + " -in '" + input.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::vector<unsigned char> expected;
    std::array<unsigned char, 4096> buffer;
    std::size_t n = 0;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        expected.insert(expected.end(), buffer.begin(), buffer.begin() + n);
    }
    ASSERT_EQ(pclose(pipe), 0);

    EXPECT_EQ(testCipher().encrypt(plain), expected);
}

TEST(EncryptionManager, BadCipherTextsFailWithTheirStatusInTheLog) {
    auto recorder = testing::RecordingLogWriter::install();
    const EncryptionManager cipher = testCipher();
    auto sealed = *cipher.encrypt("some stored value");
    std::vector<unsigned char> badPadding = sealed;
    badPadding.back() ^= 0x5a;

    struct Case {
        std::string name;
        std::vector<unsigned char> cipherText;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"empty", {}, "Decryption failed with status: 3"},
        {"not whole blocks",
         {sealed.begin(), sealed.end() - 1},
         "Decryption failed with status: 3"},
        {"four-letter word", *base64Decode("abcd"), "Decryption failed with status: 3"},
        {"bad padding", badPadding, "Decryption failed with status: 4"},
    };
    ::testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        EXPECT_FALSE(cipher.decrypt(c.cipherText).has_value()) << c.name;
        ASSERT_FALSE(recorder->entries().empty()) << c.name;
        EXPECT_EQ(recorder->entries().back().message, c.logged) << c.name;
    }
    EXPECT_FALSE(EncryptionManager(kKeyMaterial, "short IV").decrypt(sealed).has_value());
    EXPECT_EQ(recorder->entries().back().message, "Decryption failed with status: 1");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << "nothing in the journal";

    // The log's own writer enciphers: a failure there can only be printed.
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(EncryptionManager("too short", kIV).encrypt("x").has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Encryption failed with status: 1\n");
    recorder->uninstall();
}

TEST(EncryptionManager, TextsRoundTripThroughBase64) {
    const EncryptionManager cipher = testCipher();
    for (const std::string text : {"", "customer-42", "Grüße 日本語", "{\"policy\":true}"}) {
        const auto stored = cipher.encryptToBase64(text);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(isStrictBase64(*stored));
        EXPECT_EQ(stored, base64Encode(*cipher.encrypt(text)));
        EXPECT_EQ(cipher.decryptFromBase64(*stored), text);
    }
}

TEST(EncryptionManager, TextsThatAreNotStoredFormsGiveNothing) {
    const EncryptionManager cipher = testCipher();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(cipher.decryptFromBase64("cafe-babe").has_value());  // not Base64
    EXPECT_FALSE(cipher.decryptFromBase64("").has_value());           // zero bytes
    EXPECT_FALSE(cipher.decryptFromBase64("abcd").has_value());       // three bytes
    const std::string notUtf8 = base64Encode(*cipher.encrypt(std::string("\xff\xfe", 2)));
    EXPECT_FALSE(cipher.decryptFromBase64(notUtf8).has_value());
    ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace corvane
