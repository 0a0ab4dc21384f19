#include "Corvane_Agent/enrollment/QrPayloadCipher.h"

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <array>
#include <iostream>
#include <memory>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/Encoding.h"

namespace corvane {

namespace {

constexpr std::size_t kSaltLength = 8;
constexpr std::size_t kDesKeyLength = 8;
constexpr std::size_t kDesBlockLength = 8;

// The library context holding the default and the legacy provider, made once for the process and
// kept for its life. Null when either provider cannot be loaded. Like every other diagnostic of
// the QR path, the reason goes to standard output, not to the agent log.
struct LegacyContext {
    OSSL_LIB_CTX* context = nullptr;
    EVP_CIPHER* desCbc = nullptr;
    EVP_MD* md5 = nullptr;
};

const LegacyContext& legacyContext() {
    static const LegacyContext loaded = [] {
        LegacyContext out;
        OSSL_LIB_CTX* context = OSSL_LIB_CTX_new();
        if (context == nullptr) {
            return out;
        }
        if (OSSL_PROVIDER_load(context, "default") == nullptr ||
            OSSL_PROVIDER_load(context, "legacy") == nullptr) {
            std::cout << "QR payload cipher: OpenSSL's legacy provider could not be loaded"
                      << std::endl;
            OSSL_LIB_CTX_free(context);
            return out;
        }
        out.context = context;
        out.desCbc = EVP_CIPHER_fetch(context, "DES-CBC", nullptr);
        out.md5 = EVP_MD_fetch(context, "MD5", nullptr);
        if (out.desCbc == nullptr || out.md5 == nullptr) {
            std::cout << "QR payload cipher: DES-CBC or MD5 is unavailable" << std::endl;
        }
        return out;
    }();
    return loaded;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// PBKDF1: MD5 of passphrase then salt, hashed again until `rounds` digests have been computed.
std::optional<std::array<unsigned char, 16>> deriveKeyAndIv(const EVP_MD* md5,
                                                            std::string_view passphrase,
                                                            std::span<const unsigned char> salt) {
    std::array<unsigned char, 16> digest{};
    std::vector<unsigned char> input(passphrase.begin(), passphrase.end());
    input.insert(input.end(), salt.begin(), salt.end());
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, md5, nullptr) != 1) {
        return std::nullopt;
    }
    for (int round = 1; round < QrPayloadCipher::kKeyDerivationRounds; ++round) {
        if (EVP_Digest(digest.data(), digest.size(), digest.data(), &length, md5, nullptr) != 1) {
            return std::nullopt;
        }
    }
    return digest;
}

}  // namespace

QrPayloadCipher::QrPayloadCipher(std::string_view passphrase, std::span<const unsigned char> salt)
    : passphrase_(passphrase), salt_(salt.begin(), salt.end()) {}

QrPayloadCipher QrPayloadCipher::fromAgentConfig() {
    const AgentConfig& config = AgentConfig::shared();
    return QrPayloadCipher(config.logPassphrase, config.logSalt);
}

std::optional<std::vector<std::uint8_t>> QrPayloadCipher::decryptQRMessage(
    std::string_view messageText) const {
    const std::optional<std::vector<unsigned char>> ciphertext = base64Decode(messageText);
    if (!ciphertext || ciphertext->empty() || ciphertext->size() % kDesBlockLength != 0 ||
        salt_.size() != kSaltLength) {
        return std::nullopt;
    }
    const LegacyContext& legacy = legacyContext();
    if (legacy.desCbc == nullptr || legacy.md5 == nullptr) {
        return std::nullopt;
    }
    const auto derived = deriveKeyAndIv(legacy.md5, passphrase_, salt_);
    if (!derived) {
        return std::nullopt;
    }
    const unsigned char* key = derived->data();
    const unsigned char* iv = derived->data() + kDesKeyLength;

    CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!context || EVP_DecryptInit_ex2(context.get(), legacy.desCbc, key, iv, nullptr) != 1) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> plaintext(ciphertext->size() + kDesBlockLength);
    int written = 0;
    int finalWritten = 0;
    if (EVP_DecryptUpdate(context.get(), plaintext.data(), &written, ciphertext->data(),
                          static_cast<int>(ciphertext->size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), plaintext.data() + written, &finalWritten) != 1) {
        return std::nullopt;
    }
    plaintext.resize(static_cast<std::size_t>(written + finalWritten));
    return plaintext;
}

}  // namespace corvane
