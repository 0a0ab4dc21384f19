#include "Corvane_Agent/core/EncryptionManager.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <memory>

#include "Corvane_Agent/core/AesCbc.h"
#include "Corvane_Agent/core/ConsoleLine.h"
#include "Corvane_Agent/core/Encoding.h"
#include "Corvane_Agent/core/InstalledAgentConfig.h"
#include "Corvane_Agent/core/Logger.h"

namespace corvane {
namespace {

using aes_cbc::CipherContextFree;
using aes_cbc::kBlockSize;
using aes_cbc::kStatusBadPadding;
using aes_cbc::kStatusBadParameter;
using aes_cbc::kStatusLibraryFailure;
using aes_cbc::kStatusNotWholeBlocks;

enum class Direction { encrypt, decrypt };

// Runs AES-128-CBC over `input` into `out` (sized input + one block), cut to the bytes produced.
int runCipher(Direction direction, std::span<const unsigned char> input, const unsigned char* key,
              std::span<const unsigned char> iv, std::vector<unsigned char>& out) {
    if (iv.size() != kBlockSize || input.size() > INT_MAX - kBlockSize) {
        return kStatusBadParameter;
    }
    const bool encrypting = direction == Direction::encrypt;
    if (!encrypting && (input.empty() || input.size() % kBlockSize != 0)) {
        return kStatusNotWholeBlocks;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int written = 0;
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, key, iv.data(),
                          encrypting ? 1 : 0) != 1 ||
        EVP_CipherUpdate(context.get(), out.data(), &written, input.data(),
                         static_cast<int>(input.size())) != 1) {
        return kStatusLibraryFailure;
    }
    int finalWritten = 0;
    if (EVP_CipherFinal_ex(context.get(), out.data() + written, &finalWritten) != 1) {
        return encrypting ? kStatusLibraryFailure : kStatusBadPadding;
    }
    out.resize(static_cast<std::size_t>(written + finalWritten));
    return 0;
}

}  // namespace

EncryptionManager::EncryptionManager(std::string_view keyMaterial, std::string_view iv)
    : keyUsable_(keyMaterial.size() >= kKeyLength), iv_(iv.begin(), iv.end()) {
    std::copy_n(keyMaterial.begin(), std::min(kKeyLength, keyMaterial.size()), key_.begin());
}

const EncryptionManager& EncryptionManager::shared() {
    return detail::installedAgentConfig().storedDataCipher;
}

std::optional<std::vector<unsigned char>> EncryptionManager::encrypt(
    std::span<const unsigned char> data) const {
    std::vector<unsigned char> out(data.size() + kBlockSize);
    const int status = keyUsable_ ? runCipher(Direction::encrypt, data, key_.data(), iv_, out)
                                  : kStatusBadParameter;
    if (status != 0) {
        printLine("Encryption failed with status: " + std::to_string(status));
        return std::nullopt;
    }
    return out;
}

std::optional<std::vector<unsigned char>> EncryptionManager::encrypt(std::string_view data) const {
    return encrypt(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

std::optional<std::vector<unsigned char>> EncryptionManager::decrypt(
    std::span<const unsigned char> data) const {
    std::vector<unsigned char> out(data.size() + kBlockSize);
    const int status = keyUsable_ ? runCipher(Direction::decrypt, data, key_.data(), iv_, out)
                                  : kStatusBadParameter;
    if (status != 0) {
        // The log's writer only enciphers, so the failure can go to the log rather than to the
        // journal, where the settings that were never enciphered would repeat it at every start.
        LOG_INFO("Decryption failed with status: " + std::to_string(status));
        return std::nullopt;
    }
    return out;
}

std::optional<std::string> EncryptionManager::encryptToBase64(std::string_view text) const {
    const std::optional<std::vector<unsigned char>> cipherBytes = encrypt(text);
    if (!cipherBytes) {
        return std::nullopt;
    }
    return base64Encode(*cipherBytes);
}

std::optional<std::string> EncryptionManager::decryptFromBase64(std::string_view base64) const {
    const std::optional<std::vector<unsigned char>> cipherBytes = base64Decode(base64);
    if (!cipherBytes) {
        return std::nullopt;
    }
    const std::optional<std::vector<unsigned char>> plain = decrypt(*cipherBytes);
    if (!plain || !isValidUtf8(*plain)) {
        return std::nullopt;
    }
    return std::string(plain->begin(), plain->end());
}

}  // namespace corvane
