#include "Corvane_Agent/enrollment/QrPayload.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::optional<QrPayload> parse(std::string_view json) {
    return parseQrPayload(
        std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
}

TEST(QrPayloadTest, ReadsTextMembersAndCountsOtherTypesAsEmpty) {
    const auto payload = parse(R"({"QRCodeId":"qr-7","CustomerId":"1234","ServerPath":"h.test",
        "GroupPath":"/A/B","GroupId":42,"Platform":"macOS","DeviceNameType":null,
        "IsAndroidAllowed":0,"Other":"x"})");
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ(payload->qrCodeId, "qr-7");
    EXPECT_EQ(payload->customerId, "1234");
    EXPECT_EQ(payload->serverPath, "h.test");
    EXPECT_EQ(payload->groupPath, "/A/B");
    EXPECT_EQ(payload->groupId, "");  // a number counts as empty
    EXPECT_EQ(payload->platform, "macOS");
    EXPECT_EQ(payload->deviceNameType, "");
    EXPECT_EQ(payload->isAndroidAllowed, 0);
}

TEST(QrPayloadTest, PlaintextThatIsNoJsonObjectIsRefused) {
    for (std::string_view text :
         {"", "[1,2]", "\"text\"", "{\"a\":", "not json", "{\"CustomerId\":\"\xff\xfe\"}"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text).has_value());
    }
}

TEST(QrPayloadTest, PlatformDecidesFormatAndAcceptance) {
    struct Case {
        const char* json;
        const char* format;
        bool accepted;
    };
    const Case cases[] = {
        {R"({"Platform":"macOS","IsAndroidAllowed":1})", "new", true},
        {R"({"Platform":"macOS"})", "new", true},
        {R"({"Platform":"macos","IsAndroidAllowed":0})", "new", false},
        {R"({"Platform":"Android"})", "new", false},
        {R"({"IsAndroidAllowed":0})", "old", true},
        {R"({"Platform":"","IsAndroidAllowed":2})", "old", true},
        {R"({"IsAndroidAllowed":1})", "old", false},
        {R"({})", "old", false},
        {R"({"IsAndroidAllowed":"0"})", "old", false},
        {R"({"IsAndroidAllowed":0.5})", "old", false},
        {R"({"IsAndroidAllowed":false})", "old", false},
        {R"({"IsAndroidAllowed":null})", "old", false},
        {R"({"Platform":7,"IsAndroidAllowed":0})", "old", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const auto payload = parse(c.json);
        ASSERT_TRUE(payload.has_value());
        const QrPlatformCheck check = checkQrPlatform(*payload);
        EXPECT_EQ(check.payloadFormat, c.format);
        EXPECT_EQ(check.accepted, c.accepted);
    }
}

TEST(QrPayloadTest, ServerPathCompletion) {
    const std::pair<const char*, const char*> cases[] = {
        {"host.test", "https://host.test"},
        {"https://host.test/mdm", "https://host.test/mdm"},
        {"https://host.test \n", "https://https://host.test"},  // as written it is no address
        {" https://host.test", "https://https://host.test"},
        {"\thost.test\n", "https://host.test"},
        {"", "https://"},
        {"http://host.test", "https://host.test"},
        {"HTTP://host.test/http://x", "https://host.test/http://x"},
        {"ftp://host.test", "ftp://host.test"},
    };
    for (const auto& [written, completed] : cases) {
        SCOPED_TRACE(written);
        EXPECT_EQ(completeQrServerPath(written), completed);
    }
}

}  // namespace
}  // namespace corvane
