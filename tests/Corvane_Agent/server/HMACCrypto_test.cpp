#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/server/HMACService.h"
#include "Corvane_Agent/server/MDMService.h"
#include "tests/Corvane_Agent/server/ServerTestSupport.h"
#include "tests/fixtures/FakeManagementServer.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane {
namespace {

using testing::hexOf;
using testing::opensslBase64;
using testing::runOpenssl;

std::vector<unsigned char> sequence(unsigned char first, std::size_t count) {
    std::vector<unsigned char> bytes(count);
    for (std::size_t i = 0; i < count; ++i) {
        bytes[i] = static_cast<unsigned char>(first + i);
    }
    return bytes;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

const std::vector<unsigned char> kKey = sequence(0x00, 32);
const std::vector<unsigned char> kIV = sequence(0xA0, 16);
const HMACKeys kRunning{true, base64Encode(kKey), base64Encode(kIV), "server-guid-1"};
const HMACRequestHeaders kHeaders{"0F8A2C4E-1B3D-4E5F-9A7B-C6D8E0F2A4B6",
                                  "Tue, 08 Oct 2024 14:05:09 GMT"};
const std::string kBody =
    "<?xml version='1.0' standalone='yes' ?><Request><MsgType>Job</MsgType>"
    "<SubMsgType>GetNextJob</SubMsgType><DeviceID>DEV-9</DeviceID></Request>";

std::optional<std::string> opensslEncrypt(const std::string& plain,
                                          const std::vector<unsigned char>& key = kKey) {
    auto output = runOpenssl(
        {"enc", "-aes-256-cbc", "-K", hexOf(key), "-iv", hexOf(kIV), "-base64", "-A"}, plain);
    return output ? std::optional(trimmed(*output)) : std::nullopt;
}

TEST(HMACCryptoTest, PublicKeyComponentsOfAFreshKey) {
    const auto pair = HMACService::generateAndStoreKeyPair();
    const auto other = HMACService::generateAndStoreKeyPair();
    ASSERT_TRUE(pair && other);
    const auto components = HMACService::extractPublicKeyComponents(pair->publicKey);
    ASSERT_TRUE(components);

    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(pair->publicKey.native(), OSSL_PKEY_PARAM_RSA_N, &n), 1);
    std::vector<unsigned char> modulus(256);
    BN_bn2binpad(n, modulus.data(), 256);
    BN_free(n);
    EXPECT_EQ(components->modulus, base64Encode(modulus));
    EXPECT_EQ(components->modulus.size(), 344u);
    EXPECT_EQ(components->exponent, "AQAB");

    // The same bytes as cut out of the key's PKCS#1 form.
    unsigned char* der = nullptr;
    const int length = i2d_PublicKey(pair->publicKey.native(), &der);
    ASSERT_EQ(length, 270);
    const std::vector<unsigned char> cut(der + length - 5 - 256, der + length - 5);
    const std::vector<unsigned char> exponent(der + length - 3, der + length);
    OPENSSL_free(der);
    EXPECT_EQ(base64Encode(cut), components->modulus);
    EXPECT_EQ(base64Encode(exponent), components->exponent);

    EXPECT_NE(HMACService::extractPublicKeyComponents(other->publicKey)->modulus,
              components->modulus);
    EXPECT_FALSE(HMACService::extractPublicKeyComponents(pair->privateKey)) << "not a public key";
}

TEST(HMACCryptoTest, SignatureDigestAndCipherMatchTheOpensslTool) {
    const std::string url = "https://srv.example/deviceservices.ashx";
    const auto bodyDigest = runOpenssl({"dgst", "-sha256", "-binary"}, kBody);
    ASSERT_TRUE(bodyDigest);
    const std::string digestHex = hexOf({bodyDigest->begin(), bodyDigest->end()});
    const std::string canonical =
        "https:%2f%2fsrv.example%2fdeviceservices.ashx\nPOST\n" + digestHex +
        "\ntext/xml\nTue, 08 Oct 2024 14:05:09 GMT\n0F8A2C4E-1B3D-4E5F-9A7B-C6D8E0F2A4B6\n"
        "server-guid-1";
    const auto mac = runOpenssl(
        {"dgst", "-sha512", "-mac", "HMAC", "-macopt", "hexkey:" + hexOf(kKey), "-binary"},
        canonical);
    ASSERT_TRUE(mac);
    const std::string info =
        "Tue, 08 Oct 2024 14:05:09 GMT\n0F8A2C4E-1B3D-4E5F-9A7B-C6D8E0F2A4B6\nserver-guid-1\n"
        "Job|GetNextJob\nCUST-1";

    EXPECT_EQ(HMACService::sha256Hex(kBody), digestHex);
    const std::string payload = MDMService::getHMACPayload(url, "post", kBody, kHeaders, kRunning,
                                                           "CUST-1", HMACService::sha256Hex(kBody));
    const std::string signature = opensslBase64(*mac);
    EXPECT_EQ(signature.size(), 88u);
    EXPECT_EQ(payload, "hmacsha512-corvane-v1 " + signature + ";" + opensslBase64(info));

    const auto encrypted = HMACService::encryptWithKeyAndIV(kBody, kRunning);
    ASSERT_TRUE(encrypted.ok());
    EXPECT_EQ(encrypted.value(), opensslEncrypt(kBody));

    const std::string reply = "<Response>Réponse ✓</Response>";
    const auto fromOpenssl = opensslEncrypt(reply);
    ASSERT_TRUE(fromOpenssl);
    EXPECT_EQ(HMACService::decryptWithKeyAndIV(*fromOpenssl, kRunning), reply);
}

TEST(HMACCryptoTest, CanonicalAndInfoTexts) {
    const struct {
        const char* name;
        std::string url;
        std::string body;
        std::string canonicalUrl;
        std::string messageTypes;
    } cases[] = {
        {"empty body", "https://srv.example/deviceservices.ashx", "",
         "https:%2f%2fsrv.example%2fdeviceservices.ashx", "|"},
        {"no MsgType", "https://srv.example/deviceservices.ashx",
         "<Request><SubMsgType>GetNextJob</SubMsgType></Request>",
         "https:%2f%2fsrv.example%2fdeviceservices.ashx", "|GetNextJob"},
        {"not XML", "https://srv.example/deviceservices.ashx", "plain text, no markup",
         "https:%2f%2fsrv.example%2fdeviceservices.ashx", "|"},
        {"escaped and upper case", "https://Srv.Example/a%20b/deviceservices.ashx", kBody,
         "https:%2f%2fsrv.example%2fa%2520b%2fdeviceservices.ashx", "Job|GetNextJob"},
        {"other endpoint", "https://srv.example/vornservice", kBody,
         "https:%2f%2fsrv.example%2fvornservice", "|"},
        {"query and user", "https://u@srv.example:8443/deviceservices.ashx?x=1#f", kBody,
         "https:%2f%2fu%40srv.example:8443%2fdeviceservices.ashx%3fx=1%23f", "Job|GetNextJob"},
    };
    for (const auto& testCase : cases) {
        const std::string digest = HMACService::sha256Hex(testCase.body);
        const std::string canonical = testCase.canonicalUrl + "\nPOST\n" +
                                      (testCase.body.empty() ? "" : digest) + "\ntext/xml\n" +
                                      kHeaders.dateText + "\n" + kHeaders.nonce + "\nserver-guid-1";
        const std::string info = kHeaders.dateText + "\n" + kHeaders.nonce + "\nserver-guid-1\n" +
                                 testCase.messageTypes + "\nCUST-1";
        const auto signature = HMACService::generateSignature(canonical, kRunning);
        ASSERT_TRUE(signature);

        EXPECT_EQ(MDMService::getHMACPayload(testCase.url, "POST", testCase.body, kHeaders,
                                             kRunning, "CUST-1", digest),
                  "hmacsha512-corvane-v1 " + *signature + ";" + base64Encode(info))
            << testCase.name;
    }
    EXPECT_EQ(HMACService::sha256Hex(""),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(HMACCryptoTest, PayloadWithTheModeOffCarriesNoSignature) {
    const auto keychain = std::make_shared<testing::FakeKeychain>();
    HMACService hmac(keychain, {});
    MDMService mdm(hmac, http::Session::shared(), {}, UuidSource::seeded(1));
    const std::string info =
        kHeaders.dateText + "\n" + kHeaders.nonce + "\nserver-guid-1\nJob|GetNextJob\nCUST-1";

    EXPECT_EQ(mdm.getHMACPayload("https://srv.example/deviceservices.ashx", "POST", kBody, kHeaders,
                                 "server-guid-1", "CUST-1"),
              "hmacsha512-corvane-v1 " + base64Encode(info));
    EXPECT_EQ(hmac.generateSignature("text"), std::nullopt);
}

TEST(HMACCryptoTest, UnusableRepliesAndKeysGiveNothing) {
    const auto cipherText = opensslEncrypt("<Response>ok</Response>");
    const auto notText = opensslEncrypt("\xff\xfe\xfd plain bytes");
    ASSERT_TRUE(cipherText && notText);
    const std::string withBlank = cipherText->substr(0, 8) + " " + cipherText->substr(8);
    HMACKeys wrongKey = kRunning;
    wrongKey.serverKey = base64Encode(sequence(0x40, 32));
    HMACKeys shortKey = kRunning;
    shortKey.serverKey = base64Encode(sequence(0x00, 16));
    HMACKeys shortIV = kRunning;
    shortIV.serverIV = base64Encode(sequence(0xA0, 8));
    HMACKeys off = kRunning;
    off.isRunning = false;
    const std::string unavailable = "decrypt failed: HMAC is not running or facing some issue";

    const struct {
        const char* name;
        std::string reply;
        HMACKeys keys;
        std::string logged;  // the start of the ERROR line
    } cases[] = {
        {"blank inside", withBlank, kRunning, unavailable},
        {"wrong key", *cipherText, wrongKey, "Decryption Error: "},
        {"not UTF-8", *notText, kRunning, "decrypt failed: "},
        {"16-byte key", *cipherText, shortKey, unavailable},
        {"8-byte IV", *cipherText, shortIV, unavailable},
        {"mode off", *cipherText, off, unavailable},
    };
    for (const auto& testCase : cases) {
        auto log = testing::RecordingLogWriter::install();
        EXPECT_EQ(HMACService::decryptWithKeyAndIV(testCase.reply, testCase.keys), std::nullopt)
            << testCase.name;
        log->uninstall();
        const auto entries = log->entries();
        ASSERT_EQ(entries.size(), 1u) << testCase.name;
        EXPECT_EQ(entries[0].level, LogLevel::ERROR);
        EXPECT_TRUE(entries[0].message.starts_with(testCase.logged)) << entries[0].message;
    }

    for (const HMACKeys& keys : {shortKey, shortIV, off}) {
        auto log = testing::RecordingLogWriter::install();
        const auto encrypted = HMACService::encryptWithKeyAndIV(kBody, keys);
        log->uninstall();
        ASSERT_FALSE(encrypted.ok());
        EXPECT_EQ(encrypted.error().domain, HMACService::kEncryptUnavailableDomain);
        EXPECT_TRUE(log->has(LogLevel::ERROR, HMACService::kEncryptUnavailableDomain));
    }
}

}  // namespace
}  // namespace corvane
