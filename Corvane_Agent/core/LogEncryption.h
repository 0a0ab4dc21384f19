#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The cipher of log-line bodies: AES-256-CBC with PKCS#7 padding under a key derived by
// PBKDF2-HMAC-SHA1 from a passphrase and salt, with a fixed IV, written as base32hex whose "="
// padding runs are folded into the letters W, X, Y and Z so that the text never holds "=".
// The same body always gives the same text.
//
// Failures are printed to standard output, never to the agent log (the log writer calls this
// class). Printed statuses: 1 a key or IV of unusable length or an oversized input, 2 a failure
// reported by the crypto library.
//
// An instance is immutable after construction; every method may be called from any thread.
namespace corvane {

class LogEncryption {
  public:
    static constexpr int kKeyDerivationRounds = 20;
    static constexpr std::size_t kKeyLength = 32;

    // Derives the key once; when that fails, every encrypt yields the empty text. `iv` must be
    // 16 bytes, else every encrypt fails.
    LogEncryption(std::string_view passphrase, std::span<const unsigned char> salt,
                  std::string_view iv);

    // The instance keyed from AgentConfig::shared(), made with that configuration when it was
    // installed (the key is derived only then). Earlier instances stay alive, and none is ever
    // destroyed: threads may still log while the process exits.
    static const LogEncryption& shared();

    // The enciphered text, or the empty text on any failure.
    std::string encrypt(std::string_view text) const;

    // PBKDF2 with HMAC-SHA1; prints "PBKDF2 failed with status: " on failure.
    static std::optional<std::vector<unsigned char>> deriveKey(
        std::span<const unsigned char> password, std::span<const unsigned char> salt, int rounds,
        std::size_t keyLength);

    // AES-CBC with PKCS#7 padding; the key's length (16, 24 or 32) selects AES-128/192/256.
    // Prints "Encryption failed with status: " on failure.
    static std::optional<std::vector<unsigned char>> aesEncrypt(std::string_view text,
                                                                std::span<const unsigned char> key,
                                                                std::span<const unsigned char> iv);

  private:
    std::optional<std::vector<unsigned char>> key_;
    std::vector<unsigned char> iv_;
};

namespace detail {

// Replaces each run of "=" by one "Z" per four, then "Y", "X" or "W" for a remainder of three,
// two or one: the result of replacing "====", "===", "==" and "=" over the whole text, in turn.
std::string foldBase32Padding(std::string text);

}  // namespace detail

}  // namespace corvane
