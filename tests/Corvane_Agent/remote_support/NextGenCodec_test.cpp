#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "platform/process/ProcessRunner.h"
#include "tests/support/RecordingLogWriter.h"

namespace corvane::remote_support {
namespace {

using Codec = NextGenUtility;

// Node's own AES, the way the remote-support application enciphers: mode "enc" or "dec", the text
// on standard input, the result on standard output.
constexpr const char* kNodeCipherScript = R"(
const crypto = require('crypto');
const [mode, key, iv] = process.argv.slice(1);
let input = '';
process.stdin.on('data', (d) => { input += d; });
process.stdin.on('end', () => {
  const k = Buffer.from(key, 'base64'), v = Buffer.from(iv, 'base64');
  if (mode === 'enc') {
    const c = crypto.createCipheriv('aes-256-cbc', k, v);
    process.stdout.write(Buffer.concat([c.update(input, 'utf8'), c.final()]).toString('base64'));
  } else {
    const d = crypto.createDecipheriv('aes-256-cbc', k, v);
    process.stdout.write(Buffer.concat([d.update(input, 'base64'), d.final()]).toString('utf8'));
  }
});
)";

std::string nodeCipher(const std::string& mode, const std::string& input) {
    const AgentConfig& config = AgentConfig::shared();
    process::RunRequest request;
    request.arguments = {
        "node", "-e", kNodeCipherScript, mode, config.remoteSupportKey, config.remoteSupportIV};
    request.resolution = process::Resolution::likeEnv;
    request.input = input;
    request.discardErrorOutput = true;
    auto result = process::SystemProcessRunner(Clock::system()).run(request);
    EXPECT_TRUE(result.ok());
    return result.ok() ? result.value().output : "";
}

class NextGenCodecTest : public ::testing::Test {
  protected:
    void TearDown() override { AgentConfig::setShared(AgentConfig::defaults()); }

    std::shared_ptr<corvane::testing::RecordingLogWriter> log_ =
        corvane::testing::RecordingLogWriter::install();
};

TEST_F(NextGenCodecTest, EmptyTextEnciphersToOneBlock) {
    const auto cipherText = Codec::crypt(Codec::encrypt, "");
    ASSERT_TRUE(cipherText);
    EXPECT_EQ(cipherText->size(), 24u);
}

TEST_F(NextGenCodecTest, TextRoundTripsAndNodeReadsBothWays) {
    for (const std::string& text : std::vector<std::string>{
             "", "RS:SP", std::string(16, 'x'), "{\"message\":\"RS:CR20\"}", "Grüße 🚀 ✓"}) {
        SCOPED_TRACE(text);
        const auto cipherText = Codec::crypt(Codec::encrypt, text);
        ASSERT_TRUE(cipherText);
        EXPECT_EQ(Codec::crypt(Codec::decrypt, *cipherText), text);
        EXPECT_EQ(nodeCipher("dec", *cipherText), text);
        EXPECT_EQ(Codec::crypt(Codec::decrypt, nodeCipher("enc", text)), text);
    }
}

TEST_F(NextGenCodecTest, UndecipherableInputGivesNothing) {
    EXPECT_FALSE(Codec::crypt(Codec::decrypt, "not base64!"));
    EXPECT_TRUE(log_->entries().empty());

    // Bytes enciphered from Latin-1 text are not UTF-8 once deciphered.
    const std::string latin1 = "caf\xe9";
    auto encrypted = Codec::crypt(Codec::encrypt, latin1);
    ASSERT_TRUE(encrypted);
    EXPECT_FALSE(Codec::crypt(Codec::decrypt, *encrypted));
    EXPECT_TRUE(log_->has(LogLevel::INFO, "Error: Unable to convert byte data to string"));

    // A whole block that does not unpad.
    EXPECT_FALSE(Codec::crypt(Codec::decrypt, "AAAAAAAAAAAAAAAAAAAAAA=="));
    EXPECT_TRUE(log_->contains("[V2 REMOTE] Error: "));
}

TEST_F(NextGenCodecTest, KeyOrIvOfWrongLengthGivesNothing) {
    const std::string goodKey = AgentConfig::defaults().remoteSupportKey;
    const std::string goodIv = AgentConfig::defaults().remoteSupportIV;
    const struct {
        std::string key, iv;
    } cases[] = {
        {"q9tWZHTso1dxJO0LAZj1Sw0QIhos42l0", goodIv},  // 32 characters, 24 bytes
        {"not base64", goodIv},
        {goodKey, "jmgm5wFBdoCDJJp6"},  // 16 characters, 12 bytes
        {goodKey, ""},
    };
    for (const auto& [key, iv] : cases) {
        SCOPED_TRACE(key + " / " + iv);
        AgentConfig config = AgentConfig::defaults();
        config.remoteSupportKey = key;
        config.remoteSupportIV = iv;
        AgentConfig::setShared(config);
        EXPECT_FALSE(Codec::crypt(Codec::encrypt, "text"));
        EXPECT_FALSE(Codec::crypt(Codec::decrypt, "AAAAAAAAAAAAAAAAAAAAAA=="));
    }
}

TEST_F(NextGenCodecTest, EnvelopeCarriesFreshIdAndPayloadAsText) {
    const std::string payload = nlohmann::json{{"message", "RS:SP"}}.dump();
    const auto first = nlohmann::json::parse(Codec::makeEnvelope(
        FlutterMsgType::RemoteSupport, FlutterSubMsgType::StartRemoteSupportRequest, payload));
    const auto second = nlohmann::json::parse(Codec::makeEnvelope(
        FlutterMsgType::RemoteSupport, FlutterSubMsgType::StartRemoteSupportRequest, payload));
    const std::regex upperUuid("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}");
    EXPECT_TRUE(std::regex_match(first.at("msgID").get<std::string>(), upperUuid));
    EXPECT_NE(first.at("msgID"), second.at("msgID"));
    EXPECT_EQ(first.at("type"), "RemoteSupport");
    EXPECT_EQ(first.at("subType"), "StartRemoteSupportRequest");
    ASSERT_TRUE(first.at("payload").is_string());
    EXPECT_EQ(nlohmann::json::parse(first.at("payload").get<std::string>()),
              nlohmann::json({{"message", "RS:SP"}}));
}

std::string envelopeText(const std::string& type, const std::string& subType,
                         const nlohmann::json& payload) {
    return nlohmann::json{
        {"subType", subType}, {"payload", payload.dump()}, {"type", type}, {"msgID", "any"}}
        .dump();
}

TEST_F(NextGenCodecTest, MessagesDecodeIntoTheirFourValues) {
    using T = FlutterMsgType;
    using S = FlutterSubMsgType;
    const nlohmann::json event = {{"peerId", "peer-1"}, {"message", "RS:CR20"}};
    const struct {
        std::string text;
        DecodedV2Message expected;
    } cases[] = {
        {envelopeText("RemoteSupport", "FlutterGenericSubMessage", {{"message", "perm RS:EN"}}),
         {T::RemoteSupport, S::FlutterGenericSubMessage, "RemotePermission", "perm RS:EN",
          std::nullopt}},
        {envelopeText("FlutterGenericMessage", "FlutterGenericSubMessage", {{"message", "RS:DI"}}),
         {T::FlutterGenericMessage, S::FlutterGenericSubMessage, "RemotePermission", "RS:DI",
          std::nullopt}},
        {envelopeText("FlutterGenericMessage", "FlutterGenericSubMessage", {{"message", "hello"}}),
         {T::FlutterGenericMessage, S::FlutterGenericSubMessage, "", "hello", std::nullopt}},
        {envelopeText("RemoteSupport", "RemoteSupportScreenInfo", {{"message", "1920x1080"}}),
         {T::RemoteSupport, S::RemoteSupportScreenInfo, "", "1920x1080", std::nullopt}},
        {envelopeText("RemoteSupport", "RemoteSupportMessageRequest", event),
         {T::RemoteSupport, S::RemoteSupportMessageRequest, "peer-1", "RS:CR20", std::nullopt}},
        {envelopeText("Error", "Error", event),
         {T::Error, S::Error, "peer-1", "RS:CR20", std::nullopt}},
        {envelopeText("RemoteSupportDownload", "RemoteSupportDownloadRequest",
                      {{"peerId", "p+2"},
                       {"message", "FI:DL"},
                       {"requestedAdminFileLocations", "/Users/a/C++ notes.txt"},
                       {"requestGuid", "g+1"},
                       {"fileRequestType", "SingleFile"}}),
         {T::RemoteSupportDownload, S::RemoteSupportDownloadRequest, "p+2",
          "FI:DL+/Users/a/C++ notes.txt+g+1+SingleFile",
          DownloadMsgPayload{"FI:DL", "p+2", "/Users/a/C++ notes.txt", "g+1",
                             FileRequestType::SingleFile}}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(Codec::parseV2MessagesDict(text), expected);
    }
}

TEST_F(NextGenCodecTest, MalformedMessagesDecodeToErrorWithDescription) {
    const nlohmann::json event = {{"peerId", "p"}, {"message", "m"}};
    nlohmann::json noId = nlohmann::json::parse(envelopeText("RemoteSupport", "Error", event));
    noId.erase("msgID");
    const std::string cases[] = {
        noId.dump(),
        "not json",
        "[1,2]",
        envelopeText("Bogus", "Error", event),
        envelopeText("RemoteSupport", "Bogus", event),
        envelopeText("RemoteSupport", "RemoteSupportMessageRequest", {{"message", "m"}}),
        envelopeText("RemoteSupport", "RemoteSupportMessageRequest",
                     {{"peerId", 5}, {"message", "m"}}),
        envelopeText("RemoteSupportDownload", "RemoteSupportDownloadRequest",
                     {{"peerId", "p"},
                      {"message", "m"},
                      {"requestedAdminFileLocations", "/a"},
                      {"requestGuid", "g"},
                      {"fileRequestType", "Everything"}}),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const DecodedV2Message decoded = Codec::parseV2MessagesDict(text);
        EXPECT_EQ(decoded.type, FlutterMsgType::Error);
        EXPECT_EQ(decoded.subType, FlutterSubMsgType::Error);
        EXPECT_FALSE(decoded.peer.empty());
        EXPECT_EQ(decoded.message, "");
        EXPECT_TRUE(log_->has(LogLevel::INFO, "[V2 REMOTE] Error decoding JSON: " + decoded.peer));
    }
}

TEST_F(NextGenCodecTest, NumberAfterCommandCode) {
    const struct {
        std::string text;
        int count;
        std::int64_t expected;
    } cases[] = {
        {"RS:CR20", 2, 20},    {"RS:CR+5", 2, 5}, {"RS:CR-3", 2, -3},
        {"RS:CR00042", 5, 42}, {"", 2, -1},       {"RS:CR5a", 2, -1},
        {"RS:CR", 0, -1},      {"RS:CR+", 1, -1}, {"RS:CR99999999999999999999", 20, -1},
        {"12", 5, 12},
    };
    for (const auto& [text, count, expected] : cases) {
        SCOPED_TRACE(text + " " + std::to_string(count));
        EXPECT_EQ(RSUtility::numberFromLastCharacters(text, count), expected);
    }
}

TEST_F(NextGenCodecTest, JsonTextToDictionary) {
    const auto object = RSUtility::convertToDictionary(R"({"a": [1, 2]})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->at("a").size(), 2u);
    EXPECT_FALSE(RSUtility::convertToDictionary("[1, 2]"));
    EXPECT_TRUE(log_->entries().empty());
    EXPECT_FALSE(RSUtility::convertToDictionary("{bad"));
    EXPECT_EQ(log_->entries().size(), 1u);
}

TEST_F(NextGenCodecTest, PortOfTheUsersListener) {
    const std::string alice5000 =
        "CorvaneRe 4242 alice 21u IPv4 0x1 0t0 TCP 127.0.0.1:5000 (LISTEN)";
    const std::string bob6000 = "CorvaneRe 4243 bob 21u IPv4 0x1 0t0 TCP 127.0.0.1:6000 (LISTEN)";
    const std::string short8 = "CorvaneRe 4244 alice 21u IPv4 TCP 127.0.0.1:7000 (LISTEN)";
    const std::string wildcard = "CorvaneRe 4245 alice 21u IPv6 0x1 0t0 TCP *:54321 (LISTEN)";
    const std::string notListening =
        "CorvaneRe 4246 alice 21u IPv4 0x1 0t0 TCP 127.0.0.1:5001->127.0.0.1:80 (ESTABLISHED)";
    const std::string otherProgram = "node 4247 alice 21u IPv4 0x1 0t0 TCP 127.0.0.1:5002 (LISTEN)";
    const struct {
        std::vector<std::string> lines;
        std::string user;
        std::optional<std::string> expected;
    } cases[] = {
        {{alice5000}, "alice", "5000"},
        {{alice5000}, "bob", std::nullopt},
        {{bob6000, alice5000}, "alice", "5000"},
        {{wildcard}, "alice", "54321"},
        {{short8, alice5000}, "alice", "5000"},
        {{notListening, otherProgram}, "alice", std::nullopt},
        {{}, "alice", std::nullopt},
    };
    for (const auto& [lines, user, expected] : cases) {
        SCOPED_TRACE(user + " " + std::to_string(lines.size()));
        EXPECT_EQ(Codec::getPortFromResults(lines, user), expected);
    }
    EXPECT_TRUE(log_->has(LogLevel::INFO,
                          "[V2 REMOTE] Skipping line due to insufficient components: " + short8));
}

}  // namespace
}  // namespace corvane::remote_support
