#include "Corvane_Agent/jobs/JobDocuments.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/EncryptionManager.h"

namespace corvane::jobs {
namespace {

TEST(JobDocuments, AmpersandsEndEscapedOnce) {
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"a &amp;amp; b", "a &amp; b"},   {"a & b", "a &amp; b"},
        {"a &amp; b", "a &amp; b"},       {"&amp;amp;amp;&", "&amp;&amp;"},
        {"no ampersand", "no ampersand"}, {"&lt;x&gt;", "&amp;lt;x&amp;gt;"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalizeAmpersands(c.in), c.out) << c.in;
    }
}

TEST(JobDocuments, JsonAckCarriesSixMembers) {
    const struct {
        bool success;
        std::optional<std::string> ackMsg;
        nlohmann::json errorMsg;
        std::string status;
    } cases[] = {
        {true, "ignored text", "", "Acknowledged"},
        {true, std::nullopt, "", "Acknowledged"},
        {false, "it broke", "it broke", "Failed"},
        {false, std::nullopt, nullptr, "Failed"},
    };
    for (const auto& c : cases) {
        const auto text = buildJsonAck("INTERNALJOBACK", "DEV", "J1", "R1", c.success, c.ackMsg);
        EXPECT_NE(text.find("\n"), std::string::npos) << "pretty-printed";
        const auto json = nlohmann::json::parse(text);
        EXPECT_EQ(json.size(), 6u);
        EXPECT_EQ(json["MsgType"], "INTERNALJOBACK");
        EXPECT_EQ(json["DeviceId"], "DEV");
        EXPECT_EQ(json["JobId"], "J1");
        EXPECT_EQ(json["RowId"], "R1");
        EXPECT_EQ(json["ErrorMsg"], c.errorMsg);
        EXPECT_EQ(json["status"], c.status);
    }
}

TEST(JobDocuments, UnreadableStoredDocumentsCountAsMissing) {
    const EncryptionManager cipher(
        "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size",
        "Test-Init-Vector");
    const auto stored = encodeJobDocument("<Response>é &amp; x</Response>", cipher);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("Response"), std::string::npos) << "kept enciphered";
    EXPECT_EQ(decodeJobDocument(stored, cipher), "<Response>é &amp; x</Response>");

    const std::optional<std::string> unreadableJobs[] = {
        std::nullopt,
        std::string("not base64!"),
        base64Encode(std::string_view("plain text, never enciphered")),
        cipher.encryptToBase64("x").value().substr(4),
    };
    for (const auto& value : unreadableJobs) {
        EXPECT_FALSE(decodeJobDocument(value, cipher)) << value.value_or("<absent>");
    }

    EXPECT_EQ(decodeAckDocument(encodeAckDocument("<a>é</a>")), "<a>é</a>");
    const std::optional<std::string> unreadableAcks[] = {
        std::nullopt,
        std::string("@@@@"),
        base64Encode(std::string_view("\xff\xfe bad utf-8")),
    };
    for (const auto& value : unreadableAcks) {
        EXPECT_FALSE(decodeAckDocument(value)) << value.value_or("<absent>");
    }
}

}  // namespace
}  // namespace corvane::jobs
