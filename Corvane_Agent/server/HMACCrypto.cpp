// The request signature, body cipher and reply decipher of HMAC mode.
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/Logger.h"
#include "Corvane_Agent/server/HMACService.h"
#include "shared/Utf8.h"

namespace corvane {

namespace {

constexpr const char* kDecryptUnavailable =
    "decrypt failed: HMAC is not running or facing some issue";

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// Fetched once: an implicit fetch on every request costs more than ciphering a small body.
const EVP_CIPHER* aes256Cbc() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    return cipher;
}

EVP_MAC* hmacSha512() {
    static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    return mac;
}

struct MacContextFree {
    void operator()(EVP_MAC_CTX* context) const { EVP_MAC_CTX_free(context); }
};
using MacContext = std::unique_ptr<EVP_MAC_CTX, MacContextFree>;

const EVP_MD* sha256() {
    static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest;
}

// The reason code of OpenSSL's latest error, as the cipher's status; the queue is emptied.
unsigned long takeCipherStatus() {
    const unsigned long error = ERR_get_error();
    ERR_clear_error();
    return ERR_GET_REASON(error);
}

// Bodies and replies are large next to keys and signatures; OpenSSL's coder handles them faster
// than the general one. The strict check comes first, so the same texts are accepted.
std::string encodeBody(const std::vector<unsigned char>& bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        return base64Encode(bytes);
    }
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                       static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::optional<std::vector<unsigned char>> decodeReply(std::string_view text) {
    if (!isStrictBase64(text)) {
        return std::nullopt;
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) {
        return base64Decode(text);
    }
    std::vector<unsigned char> bytes(text.size() / 4 * 3);
    const int length =
        EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                        static_cast<int>(text.size()));
    if (length < 0) {
        return std::nullopt;
    }
    const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

// Most replies are ASCII; only the others need the full UTF-8 check.
bool isAscii(std::string_view text) {
    std::uint64_t seen = 0;
    std::size_t i = 0;
    for (; i + sizeof(seen) <= text.size(); i += sizeof(seen)) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof(word));
        seen |= word;
    }
    for (; i < text.size(); ++i) {
        seen |= static_cast<unsigned char>(text[i]);
    }
    return (seen & 0x8080808080808080ULL) == 0;
}

struct CipherKeys {
    std::vector<unsigned char> key;
    std::vector<unsigned char> iv;
};

// The decoded key and IV when the mode is on and both have the cipher's sizes.
std::optional<CipherKeys> usableKeys(const HMACKeys& keys) {
    if (!keys.isRunning) {
        return std::nullopt;
    }
    auto key = base64Decode(keys.serverKey);
    auto iv = base64Decode(keys.serverIV);
    if (!key || !iv || key->size() != server_limits::kServerKeyBytes ||
        iv->size() != server_limits::kServerIVBytes) {
        return std::nullopt;
    }
    return CipherKeys{std::move(*key), std::move(*iv)};
}

// AES-256-CBC with PKCS#7 padding in either direction; the status on failure.
Result<std::vector<unsigned char>> runCipher(const CipherKeys& keys, const unsigned char* input,
                                             std::size_t length, bool encrypt) {
    const auto fail = [] { return Error{"cipher", 0, std::to_string(takeCipherStatus())}; };
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context || aes256Cbc() == nullptr ||
        EVP_CipherInit_ex2(context.get(), aes256Cbc(), keys.key.data(), keys.iv.data(),
                           encrypt ? 1 : 0, nullptr) != 1) {
        return fail();
    }
    std::vector<unsigned char> output(length + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    int finalWritten = 0;
    if (EVP_CipherUpdate(context.get(), output.data(), &written, input, static_cast<int>(length)) !=
            1 ||
        EVP_CipherFinal_ex(context.get(), output.data() + written, &finalWritten) != 1) {
        return fail();
    }
    output.resize(static_cast<std::size_t>(written + finalWritten));
    return output;
}

}  // namespace

std::optional<std::string> HMACService::generateSignature(std::string_view text) const {
    return generateSignature(text, snapshot());
}

std::optional<std::string> HMACService::generateSignature(std::string_view text,
                                                          const HMACKeys& keys) {
    if (!keys.isRunning) {
        return std::nullopt;
    }
    const auto key = base64Decode(keys.serverKey);
    if (!key) {
        return std::nullopt;
    }
    static const unsigned char kNoKey = 0;
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    MacContext context(hmacSha512() != nullptr ? EVP_MAC_CTX_new(hmacSha512()) : nullptr);
    char digestName[] = "SHA512";
    const OSSL_PARAM parameters[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
        OSSL_PARAM_construct_end()};
    if (!context ||
        EVP_MAC_init(context.get(), key->empty() ? &kNoKey : key->data(), key->size(),
                     parameters) != 1 ||
        EVP_MAC_update(context.get(), reinterpret_cast<const unsigned char*>(text.data()),
                       text.size()) != 1 ||
        EVP_MAC_final(context.get(), mac, &length, sizeof(mac)) != 1) {
        ERR_clear_error();
        return std::nullopt;
    }
    return base64Encode(std::span<const unsigned char>(mac, length));
}

std::string HMACService::sha256Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 0x0F];
    }
    return hex;
}

Result<std::string> HMACService::encryptWithKeyAndIV(std::string_view data) const {
    return encryptWithKeyAndIV(data, snapshot());
}

Result<std::string> HMACService::encryptWithKeyAndIV(std::string_view data, const HMACKeys& keys) {
    const auto cipherKeys = usableKeys(keys);
    if (!cipherKeys) {
        LOG_ERROR(kEncryptUnavailableDomain);
        return Error{kEncryptUnavailableDomain, 0, ""};
    }
    const auto cipherText = runCipher(
        *cipherKeys, reinterpret_cast<const unsigned char*>(data.data()), data.size(), true);
    if (!cipherText.ok()) {
        LOG_ERROR("Encryption Error: " + cipherText.error().description);
        return Error{kEncryptionErrorDomain, 0, cipherText.error().description};
    }
    return encodeBody(cipherText.value());
}

std::optional<std::string> HMACService::decryptWithKeyAndIV(
    std::string_view encryptedString) const {
    return decryptWithKeyAndIV(encryptedString, snapshot());
}

std::optional<std::string> HMACService::decryptWithKeyAndIV(std::string_view encryptedString,
                                                            const HMACKeys& keys) {
    const auto cipherKeys = usableKeys(keys);
    const auto cipherText = cipherKeys ? decodeReply(encryptedString) : std::nullopt;
    if (!cipherText) {
        LOG_ERROR(kDecryptUnavailable);
        return std::nullopt;
    }
    const auto plain = runCipher(*cipherKeys, cipherText->data(), cipherText->size(), false);
    if (!plain.ok()) {
        LOG_ERROR("Decryption Error: " + plain.error().description);
        return std::nullopt;
    }
    std::string text(plain->begin(), plain->end());
    if (!isAscii(text) && !utf8::isValid(text)) {
        LOG_ERROR("decrypt failed: the deciphered reply is not UTF-8 text");
        return std::nullopt;
    }
    return text;
}

}  // namespace corvane
