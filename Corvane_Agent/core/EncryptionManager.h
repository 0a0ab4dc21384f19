#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The cipher of values the agent keeps on disk: AES-128-CBC with PKCS#7 padding under the first
// 16 bytes of the key material and a fixed IV. Callers keep the cipher bytes as Base64 text.
//
// Failures are printed to standard output, never to the agent log, and leave no state behind.
// Printed statuses: 1 key material shorter than 16 bytes, an IV that is not 16 bytes or an
// oversized input; 2 a failure reported by the crypto library; 3 cipher text that is empty or not
// whole 16-byte blocks; 4 a last block without valid padding.
//
// An instance is immutable after construction; every method may be called from any thread.
namespace corvane {

class EncryptionManager {
  public:
    static constexpr std::size_t kKeyLength = 16;

    EncryptionManager(std::string_view keyMaterial, std::string_view iv);

    // The instance keyed from AgentConfig::shared(), made with that configuration when it was
    // installed. Earlier instances stay alive.
    static const EncryptionManager& shared();

    // Whole 16-byte blocks, at least one; prints "Encryption failed with status: " on failure.
    std::optional<std::vector<unsigned char>> encrypt(std::span<const unsigned char> data) const;
    std::optional<std::vector<unsigned char>> encrypt(std::string_view data) const;

    // The plain bytes with the padding removed; prints "Decryption failed with status: " on
    // failure.
    std::optional<std::vector<unsigned char>> decrypt(std::span<const unsigned char> data) const;

    // The stored form of a text: the Base64 text of its enciphered UTF-8 bytes.
    std::optional<std::string> encryptToBase64(std::string_view text) const;

    // The reverse: nothing when `base64` is not strict Base64, does not decipher, or deciphers to
    // bytes that are not UTF-8.
    std::optional<std::string> decryptFromBase64(std::string_view base64) const;

  private:
    std::array<unsigned char, kKeyLength> key_{};
    bool keyUsable_ = false;
    std::vector<unsigned char> iv_;
};

}  // namespace corvane
