#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <variant>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/JsonReader.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/remote_support/NextGenUtility.h"
#include "Corvane_Agent/remote_support/RSUtility.h"
#include "Corvane_Agent/server/UuidSource.h"

namespace corvane::remote_support {
namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kIvBytes = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One AES-256-CBC pass with PKCS#7 padding; the OpenSSL error code on failure.
std::variant<std::vector<unsigned char>, unsigned long> aes256Cbc(
    bool encrypting, const std::vector<unsigned char>& input, const std::vector<unsigned char>& key,
    const std::vector<unsigned char>& iv) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    std::vector<unsigned char> out(input.size() + kIvBytes);
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), iv.data(),
                          encrypting ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten) != 1) {
        return ERR_get_error();
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return out;
}

DecodedV2Message decodingError(const std::string& description) {
    LOG_INFO("[V2 REMOTE] Error decoding JSON: " + description);
    return {FlutterMsgType::Error, FlutterSubMsgType::Error, description, "", std::nullopt};
}

template <typename Enum>
Enum decodeEnum(std::optional<Enum> value, std::string_view typeName, const std::string& raw) {
    if (!value) {
        throw std::invalid_argument("Cannot initialize " + std::string(typeName) +
                                    " from invalid String value " + raw);
    }
    return *value;
}

std::string stringAt(const nlohmann::json& object, const char* key) {
    return object.at(key).get<std::string>();
}

DecodedV2Message decodePayload(FlutterMsgType type, FlutterSubMsgType subType,
                               const nlohmann::json& payload) {
    switch (subType) {
        case FlutterSubMsgType::RemoteSupportScreenInfo:
            return {type, subType, "", stringAt(payload, "message"), std::nullopt};
        case FlutterSubMsgType::RemoteSupportDownloadRequest: {
            const std::string requestType = stringAt(payload, "fileRequestType");
            DownloadMsgPayload download{stringAt(payload, "message"), stringAt(payload, "peerId"),
                                        stringAt(payload, "requestedAdminFileLocations"),
                                        stringAt(payload, "requestGuid"),
                                        decodeEnum(fileRequestTypeFromRawValue(requestType),
                                                   "FileRequestType", requestType)};
            std::string composed = download.message + "+" + download.requestedAdminFileLocations +
                                   "+" + download.requestGuid + "+" + requestType;
            std::string peer = download.peerID;
            return {type, subType, std::move(peer), std::move(composed), std::move(download)};
        }
        case FlutterSubMsgType::FlutterGenericSubMessage: {
            std::string message = stringAt(payload, "message");
            const bool permission = message.find("RS:EN") != std::string::npos ||
                                    message.find("RS:DI") != std::string::npos;
            return {type, subType, permission ? "RemotePermission" : "", std::move(message),
                    std::nullopt};
        }
        default:
            return {type, subType, stringAt(payload, "peerId"), stringAt(payload, "message"),
                    std::nullopt};
    }
}

}  // namespace

std::optional<std::string> NextGenUtility::crypt(CryptOperation operation, std::string_view text) {
    const bool encrypting = operation == encrypt;
    std::vector<unsigned char> input;
    if (encrypting) {
        input.assign(text.begin(), text.end());
    } else {
        auto decoded = base64Decode(text);
        if (!decoded) {
            return std::nullopt;
        }
        input = std::move(*decoded);
    }
    const AgentConfig& config = AgentConfig::shared();
    const auto key = base64Decode(config.remoteSupportKey);
    const auto iv = base64Decode(config.remoteSupportIV);
    if (!key || key->size() != kKeyBytes || !iv || iv->size() != kIvBytes) {
        return std::nullopt;
    }
    auto result = aes256Cbc(encrypting, input, *key, *iv);
    if (const auto* status = std::get_if<unsigned long>(&result)) {
        LOG_INFO("[V2 REMOTE] Error: " + std::to_string(*status));
        return std::nullopt;
    }
    auto& output = std::get<std::vector<unsigned char>>(result);
    if (encrypting) {
        return base64Encode(output);
    }
    if (!isValidUtf8(output)) {
        LOG_INFO("Error: Unable to convert byte data to string");
        return std::nullopt;
    }
    return std::string(output.begin(), output.end());
}

std::string NextGenUtility::makeEnvelope(FlutterMsgType type, FlutterSubMsgType subType,
                                         const std::string& payloadJson) {
    return nlohmann::json{{"msgID", UuidSource::random().next()},
                          {"type", rawValue(type)},
                          {"subType", rawValue(subType)},
                          {"payload", payloadJson}}
        .dump();
}

DecodedV2Message NextGenUtility::parseV2MessagesDict(const std::string& message) {
    try {
        const nlohmann::json envelope = json_reader::parseOrThrow(message);
        stringAt(envelope, "msgID");
        const std::string typeText = stringAt(envelope, "type");
        const std::string subTypeText = stringAt(envelope, "subType");
        const std::string payloadText = stringAt(envelope, "payload");
        const FlutterMsgType type =
            decodeEnum(flutterMsgTypeFromRawValue(typeText), "FlutterMsgType", typeText);
        const FlutterSubMsgType subType = decodeEnum(flutterSubMsgTypeFromRawValue(subTypeText),
                                                     "FlutterSubMsgType", subTypeText);
        return decodePayload(type, subType, json_reader::parseOrThrow(payloadText));
    } catch (const std::exception& error) {
        // Bad JSON, a missing key, a value of another type or a name outside the lists.
        return decodingError(RSUtility::errorWithoutInput(error));
    }
}

}  // namespace corvane::remote_support
