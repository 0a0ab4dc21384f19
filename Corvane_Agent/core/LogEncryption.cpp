#include "Corvane_Agent/core/LogEncryption.h"

#include <openssl/evp.h>

#include <climits>
#include <cstdio>
#include <memory>

#include "Corvane_Agent/core/AesCbc.h"
#include "Corvane_Agent/core/ConsoleLine.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/InstalledAgentConfig.h"

namespace corvane {
namespace {

using aes_cbc::CipherContextFree;
using aes_cbc::kBlockSize;
using aes_cbc::kStatusBadParameter;
using aes_cbc::kStatusLibraryFailure;

std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

const EVP_CIPHER* cbcCipherForKeyLength(std::size_t keyLength) {
    switch (keyLength) {
        case 16:
            return EVP_aes_128_cbc();
        case 24:
            return EVP_aes_192_cbc();
        case 32:
            return EVP_aes_256_cbc();
        default:
            return nullptr;
    }
}

// Fills `out` (already sized input + one block) and returns the status; `out` is cut to the
// bytes produced on success.
int cbcEncrypt(std::span<const unsigned char> input, std::span<const unsigned char> key,
               std::span<const unsigned char> iv, std::vector<unsigned char>& out) {
    const EVP_CIPHER* cipher = cbcCipherForKeyLength(key.size());
    if (cipher == nullptr || iv.size() != kBlockSize || input.size() > INT_MAX - kBlockSize) {
        return kStatusBadParameter;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int finalWritten = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), cipher, nullptr, key.data(), iv.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), out.data(), &written, input.data(),
                          static_cast<int>(input.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out.data() + written, &finalWritten) != 1) {
        return kStatusLibraryFailure;
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return 0;
}

}  // namespace

LogEncryption::LogEncryption(std::string_view passphrase, std::span<const unsigned char> salt,
                             std::string_view iv)
    : key_(deriveKey(bytesOf(passphrase), salt, kKeyDerivationRounds, kKeyLength)),
      iv_(iv.begin(), iv.end()) {}

std::string LogEncryption::encrypt(std::string_view text) const {
    if (!key_) {
        return {};
    }
    const std::optional<std::vector<unsigned char>> cipherBytes = aesEncrypt(text, *key_, iv_);
    if (!cipherBytes) {
        printLine("Encryption failed");
        return {};
    }
    return detail::foldBase32Padding(base32HexEncode(*cipherBytes));
}

const LogEncryption& LogEncryption::shared() {
    return detail::installedAgentConfig().logCipher;
}

std::optional<std::vector<unsigned char>> LogEncryption::deriveKey(
    std::span<const unsigned char> password, std::span<const unsigned char> salt, int rounds,
    std::size_t keyLength) {
    std::vector<unsigned char> key(keyLength);
    int status = 0;
    if (password.size() > INT_MAX || salt.size() > INT_MAX || keyLength > INT_MAX) {
        status = kStatusBadParameter;
    } else if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()),
                                 static_cast<int>(password.size()), salt.data(),
                                 static_cast<int>(salt.size()), rounds, EVP_sha1(),
                                 static_cast<int>(keyLength), key.data()) != 1) {
        status = kStatusLibraryFailure;
    }
    if (status != 0) {
        printLine("PBKDF2 failed with status: " + std::to_string(status));
        return std::nullopt;
    }
    return key;
}

std::optional<std::vector<unsigned char>> LogEncryption::aesEncrypt(
    std::string_view text, std::span<const unsigned char> key, std::span<const unsigned char> iv) {
    std::vector<unsigned char> out(text.size() + kBlockSize);
    const int status = cbcEncrypt(bytesOf(text), key, iv, out);
    if (status != 0) {
        printLine("Encryption failed with status: " + std::to_string(status));
        return std::nullopt;
    }
    return out;
}

std::string detail::foldBase32Padding(std::string text) {
    std::size_t write = 0;
    std::size_t read = 0;
    while (read < text.size()) {
        if (text[read] != '=') {
            text[write++] = text[read++];
            continue;
        }
        std::size_t run = 0;
        while (read < text.size() && text[read] == '=') {
            ++run;
            ++read;
        }
        for (; run >= 4; run -= 4) {
            text[write++] = 'Z';
        }
        if (run > 0) {
            text[write++] = "WXY"[run - 1];
        }
    }
    text.resize(write);
    return text;
}

}  // namespace corvane
