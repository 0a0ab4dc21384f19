#include "Corvane_Agent/server/MDMService.h"

#include <gtest/gtest.h>

#include <set>

#include "Corvane_Agent/core/Encoding.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::FakeManagementServer;
using testing::Outcome;

class MDMServiceTest : public ::testing::Test {
  protected:
    MDMServiceTest()
        : keychain(std::make_shared<testing::FakeKeychain>()),
          hmac(keychain,
               [](const std::string&, const std::string&, HMACService::HandshakeCompletion) {}),
          mdm(hmac, http::Session::shared(), settings.reader(), UuidSource::seeded(7)) {
        settings.set(EncryptedSettingKey::serverPath, server.serverPath());
        settings.set(EncryptedSettingKey::custemerID, "CUST-1");
        settings.set(EncryptedSettingKey::deviceId, "DEV-9");
    }

    Result<HandshakeReply> handshake(const std::string& exponent, const std::string& modulus) {
        Outcome<Result<HandshakeReply>> outcome;
        mdm.handshake(exponent, modulus,
                      [&](Result<HandshakeReply> reply) { outcome.set(std::move(reply)); });
        return outcome.get();
    }

    FakeManagementServer server;
    testing::FakeSettings settings;
    std::shared_ptr<testing::FakeKeychain> keychain;
    HMACService hmac;
    MDMService mdm;
};

TEST_F(MDMServiceTest, BaseUrlJoinsServerPathAndEndpointUnchanged) {
    const struct {
        const char* serverPath;
        const char* endpoint;
        std::optional<std::string> url;
        const char* logged;
        LogLevel level;
    } cases[] = {
        {"https://srv.example", "/deviceservices.ashx", "https://srv.example/deviceservices.ashx",
         nullptr, LogLevel::INFO},
        {"https://srv.example/", "/deviceservices.ashx", "https://srv.example//deviceservices.ashx",
         nullptr, LogLevel::INFO},
        {"https://srv.example/mdm", "", "https://srv.example/mdm", nullptr, LogLevel::INFO},
        {"http://127.0.0.1:8080", "/vornservice", "http://127.0.0.1:8080/vornservice", nullptr,
         LogLevel::INFO},
        {"", "/deviceservices.ashx", std::nullopt, "Missing server path", LogLevel::ERROR},
        {"srv.example", "/deviceservices.ashx", std::nullopt, "Invalid URL", LogLevel::INFO},
        {"ftp://srv.example", "/deviceservices.ashx", std::nullopt, "Invalid URL", LogLevel::INFO},
        {"https://srv example", "/deviceservices.ashx", std::nullopt, "Invalid URL",
         LogLevel::INFO},
    };
    for (const auto& testCase : cases) {
        settings.set(EncryptedSettingKey::serverPath, testCase.serverPath);
        auto log = testing::RecordingLogWriter::install();
        const auto url = mdm.getBaseUrl(testCase.endpoint);
        log->uninstall();

        ASSERT_EQ(url.has_value(), testCase.url.has_value()) << testCase.serverPath;
        if (url) {
            EXPECT_EQ(url->absoluteString(), *testCase.url);
            EXPECT_TRUE(log->entries().empty());
        } else {
            EXPECT_TRUE(log->has(testCase.level, testCase.logged)) << testCase.serverPath;
        }
    }
}

// The modulus of a fixed 2048-bit key.
constexpr const char* kFixedModulus =
    "tQ8tTyTsIXxPJ4nBAJxDdrz6X6c/CdLxzHe/y2C9LOYXA/wXuhk9/oQwFIVfrIX7AWjNaqT2J4mtMZgO"
    "o30FLIBPc3bCNyeQuEUmMk2/vbFwdk1sWqVB7iKbL+Jolzw8hR0JrriOzMHaXF3YVPTEr/S+OCkv+Hjb"
    "p3H8/c5GBnN3Ys5NoKi2GoO3SgYB1yCq2RcBdUrreEdYxAtVC8qElgWWGKtyxoGy+lWDsSwl58IRSy0U"
    "eUqAIMF7Kk7cZ7JkDrdNA59lxyn2PQfQ8NOX7UiTv0PvvcP0CYRvTD0A6Yl9LWZLYBkHmEksfh96rn0u"
    "G/GV8zW+M71/VMtsJ7XRlw==";

TEST_F(MDMServiceTest, HandshakeRequestMatchesTheGoldenText) {
    const std::string publicKey =
        "<PublicKey>&amp;lt;?xml version=&amp;#39;1.0&amp;#39; encoding=&amp;#39;utf-16&amp;#39;?"
        "&amp;gt;&amp;lt;RSAParameters&amp;gt;&amp;lt;Exponent&amp;gt;AQAB&amp;lt;/Exponent"
        "&amp;gt;&amp;lt;Modulus&amp;gt;" +
        std::string(kFixedModulus) +
        "&amp;lt;/Modulus&amp;gt;&amp;lt;/RSAParameters&amp;gt;</PublicKey>";
    const std::string start =
        "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Handshake</MsgType>"
        "<SubMsgType>DeviceHandshake</SubMsgType><CustomerID>CUST-1</CustomerID>";
    const struct {
        const char* deviceId;
        std::string golden;
    } cases[] = {
        {"DEV-9", start +
                      "<HandshakeGuid>A762CEF6-DD6C-4146-A1E4-3EF16FFE18C9</HandshakeGuid>"
                      "<DeviceID>DEV-9</DeviceID>" +
                      publicKey + "</Request>"},
        {"", start + "<HandshakeGuid>6D81EB16-F94C-44CF-A14C-1FF0074A0BF4</HandshakeGuid>" +
                 publicKey + "</Request>"},
    };
    auto log = testing::RecordingLogWriter::install();
    for (const auto& testCase : cases) {
        settings.set(EncryptedSettingKey::deviceId, testCase.deviceId);
        EXPECT_TRUE(handshake("AQAB", kFixedModulus).ok());
    }
    log->uninstall();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].path, "/deviceservices.ashx");
        EXPECT_EQ(requests[i].body, cases[i].golden);
        std::set<std::string> names;
        for (const auto& [name, value] : requests[i].headers) {
            names.insert(name);
            if (name == "Content-Type") {
                EXPECT_EQ(value, "application/octet-stream");
            }
        }
        // cpp-httplib adds the peer's and its own address as headers of its own.
        for (const char* transport :
             {"Host", "Content-Length", "REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"}) {
            names.erase(transport);
        }
        EXPECT_EQ(names, std::set<std::string>{"Content-Type"});
    }
    EXPECT_TRUE(log->entries().empty()) << log->entries().front().message;
}

TEST_F(MDMServiceTest, HandshakeWithoutCustomerIdFailsWithoutSending) {
    settings.set(EncryptedSettingKey::custemerID, "");
    std::optional<Result<HandshakeReply>> result;
    mdm.handshake("AQAB", "3q2+7w/x", [&](Result<HandshakeReply> reply) { result = reply; });

    ASSERT_TRUE(result) << "completes on the caller's thread";
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, "error");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(MDMServiceTest, HandshakeReplyDeciphersToTheIssuedKeyAndIV) {
    const auto pair = HMACService::generateAndStoreKeyPair();
    ASSERT_TRUE(pair);
    const auto components = HMACService::extractPublicKeyComponents(pair->publicKey);
    ASSERT_TRUE(components);

    const auto reply = handshake(components->exponent, components->modulus);

    ASSERT_TRUE(reply.ok()) << reply.error().domain;
    const auto issued = server.lastIssuedKeys();
    ASSERT_TRUE(issued);
    EXPECT_EQ(reply->serverPathGuid, issued->serverPathGuid);
    const auto key = HMACService::decryptStringWithPrivateKey(reply->key, pair->privateKey);
    const auto iv = HMACService::decryptStringWithPrivateKey(reply->iv, pair->privateKey);
    EXPECT_EQ(key, base64Encode(issued->key));
    EXPECT_EQ(iv, base64Encode(issued->iv));
    EXPECT_EQ(base64Decode(*key)->size(), 32u);
    EXPECT_EQ(base64Decode(*iv)->size(), 16u);
}

TEST_F(MDMServiceTest, HandshakeFailuresFromTheServer) {
    const auto pair = HMACService::generateAndStoreKeyPair();
    ASSERT_TRUE(pair);
    const auto components = HMACService::extractPublicKeyComponents(pair->publicKey);
    ASSERT_TRUE(components);

    server.setHandshakeReply(FakeManagementServer::HandshakeReplyKind::withoutIV);
    const auto withoutIV = handshake(components->exponent, components->modulus);
    ASSERT_FALSE(withoutIV.ok());
    EXPECT_EQ(withoutIV.error().domain, MDMService::kInvalidHandshakeReplyDomain);

    server.setHandshakeReply(FakeManagementServer::HandshakeReplyKind::serverError);
    auto log = testing::RecordingLogWriter::install();
    const auto serverError = handshake(components->exponent, components->modulus);
    log->uninstall();
    ASSERT_FALSE(serverError.ok());
    EXPECT_EQ(serverError.error().domain, "Something went wrong");
    EXPECT_TRUE(log->has(LogLevel::INFO, "Something went wrong"));

    server.setHandshakeReply(FakeManagementServer::HandshakeReplyKind::foreignKey);
    const auto foreign = handshake(components->exponent, components->modulus);
    ASSERT_TRUE(foreign.ok());
    log = testing::RecordingLogWriter::install();
    EXPECT_EQ(HMACService::decryptStringWithPrivateKey(foreign->key, pair->privateKey),
              std::nullopt);
    log->uninstall();
    EXPECT_TRUE(log->contains("Decryption failed: "));
}

TEST_F(MDMServiceTest, HandshakeWithoutUsableAddressFailsWithoutSending) {
    settings.set(EncryptedSettingKey::serverPath, "not an address");
    auto log = testing::RecordingLogWriter::install();
    std::optional<Result<HandshakeReply>> result;
    mdm.handshake("AQAB", "3q2+7w/x", [&](Result<HandshakeReply> reply) { result = reply; });
    log->uninstall();

    ASSERT_TRUE(result);
    ASSERT_FALSE(result->ok());
    EXPECT_EQ(result->error().domain, "handshake failed due to Invalid URL");
    EXPECT_TRUE(log->has(LogLevel::ERROR, "handshake failed Invalid URL"));
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace corvane
