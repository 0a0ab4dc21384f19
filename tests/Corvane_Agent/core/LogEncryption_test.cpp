#include "Corvane_Agent/core/LogEncryption.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "tests/support/LogCipherTools.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

constexpr std::string_view kPassphrase = "TestPassphrase0123456789";  // 24 characters
constexpr std::array<unsigned char, 8> kSalt = {0x00, 0x9f, 0x3c, 0xff, 0x10, 0x7e, 0x81, 0x42};
constexpr std::string_view kLogIV = "Init-Vector-16ch";

LogEncryption testLogCipher() {
    return LogEncryption(kPassphrase, kSalt, kLogIV);
}

using testing::hex;

std::optional<std::string> decipherWithTools(std::string_view folded) {
    return testing::decipherWithTools(folded, kPassphrase, kSalt, kLogIV);
}

TEST(LogEncryption, ToolsDecipherTheTextBackToTheBody) {
    const LogEncryption cipher = testLogCipher();
    const std::vector<std::string> bodies = {
        "",
        "fifteen bytes!!",
        "| MT | [Logger.cpp:42] log - Job 17 finished with exit code 0",
        "Grüße, 日本語 and a tab\there",
        std::string(79, 'x'),
        std::string(1000, 'q'),
    };
    for (const std::string& body : bodies) {
        const std::string text = cipher.encrypt(body);
        ASSERT_FALSE(text.empty()) << body;
        EXPECT_EQ(decipherWithTools(text), body) << text;
    }
}

TEST(LogEncryption, TextLengthAndEndingFollowTheBlockCount) {
    const LogEncryption cipher = testLogCipher();
    struct Case {
        std::size_t bodyLength;
        std::size_t textLength;
        std::string ending;  // the letters of W, X, Y, Z at the end
    };
    const std::vector<Case> cases = {
        {0, 28, "ZX"},  {15, 28, "ZX"}, {16, 53, "Z"},   {32, 78, "Y"},
        {48, 104, "W"}, {79, 128, ""},  {80, 156, "ZX"},
    };
    for (const Case& c : cases) {
        const std::string text = cipher.encrypt(std::string(c.bodyLength, 'b'));
        EXPECT_EQ(text.size(), c.textLength) << c.bodyLength;
        const std::size_t lettersFrom = text.find_first_of("WXYZ");
        const std::string ending = lettersFrom == std::string::npos ? "" : text.substr(lettersFrom);
        EXPECT_EQ(ending, c.ending) << c.bodyLength;
        EXPECT_EQ(text.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                  std::string::npos);
    }
}

TEST(LogEncryption, SameBodyGivesSameTextAcrossCallsAndInstances) {
    const std::string body = "repeatable body";
    const std::string first = testLogCipher().encrypt(body);
    EXPECT_EQ(testLogCipher().encrypt(body), first);
    const LogEncryption cipher = testLogCipher();
    EXPECT_EQ(cipher.encrypt(body), cipher.encrypt(body));
    EXPECT_NE(cipher.encrypt(body + "."), first);
    const std::array<unsigned char, 8> otherSalt = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_NE(LogEncryption(kPassphrase, otherSalt, kLogIV).encrypt(body), first);
}

TEST(LogEncryption, SharedInstanceFollowsTheAgentConfiguration) {
    AgentConfig config = AgentConfig::defaults();
    config.logPassphrase = kPassphrase;
    config.logSalt.assign(kSalt.begin(), kSalt.end());
    config.cipherIV = kLogIV;
    AgentConfig::setShared(config);
    const LogEncryption& handedOut = LogEncryption::shared();
    EXPECT_EQ(handedOut.encrypt("body"), testLogCipher().encrypt("body"));

    config.cipherIV = "Another-IV-16chr";
    AgentConfig::setShared(config);
    EXPECT_EQ(LogEncryption::shared().encrypt("body"),
              LogEncryption(kPassphrase, kSalt, config.cipherIV).encrypt("body"));
    EXPECT_EQ(handedOut.encrypt("body"), testLogCipher().encrypt("body"));  // still valid
}

TEST(LogEncryption, PaddingRunsFoldIntoLetters) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},          {"AB", "AB"},       {"=", "W"},          {"==", "X"},
        {"===", "Y"},      {"====", "Z"},      {"=====", "ZW"},     {"AB======", "ABZX"},
        {"=======", "ZY"}, {"========", "ZZ"}, {"A=B==C", "AWBXC"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(detail::foldBase32Padding(in), out) << in;
    }
}

TEST(LogEncryption, DerivedKeyMatchesPbkdf2Reference) {
    // RFC 6070 test vector 2: "password", "salt", 2 rounds, HMAC-SHA1.
    const std::string password = "password";
    const std::string salt = "salt";
    const auto key = LogEncryption::deriveKey(
        std::span(reinterpret_cast<const unsigned char*>(password.data()), password.size()),
        std::span(reinterpret_cast<const unsigned char*>(salt.data()), salt.size()), 2, 20);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(hex(*key), "ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
}

TEST(LogEncryption, FailuresGoToStandardOutputNotTheAgentLog) {
    auto recorder = testing::RecordingLogWriter::install();

    ::testing::internal::CaptureStdout();
    EXPECT_EQ(LogEncryption(kPassphrase, kSalt, "short IV").encrypt("body"), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Encryption failed with status: 1\nEncryption failed\n");

    const std::array<unsigned char, 20> oddKey{};
    const std::array<unsigned char, 16> iv{};
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LogEncryption::aesEncrypt("body", oddKey, iv).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Encryption failed with status: 1\n");

    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(LogEncryption::deriveKey({}, kSalt, 0, 32).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "PBKDF2 failed with status: 2\n");

    EXPECT_TRUE(recorder->entries().empty());
    recorder->uninstall();
}

}  // namespace
}  // namespace corvane
