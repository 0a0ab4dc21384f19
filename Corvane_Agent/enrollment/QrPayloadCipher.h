#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The cipher of enrollment QR-code payloads: PKCS #5 PBES1 with MD5 and DES-CBC
// (pbeWithMD5AndDES-CBC). The key and IV come from 20 MD5 rounds over the passphrase and an
// 8-byte salt; the message is standard Base64 of the ciphertext, PKCS #5 padded.
//
// DES lives in OpenSSL's legacy provider. It is loaded, beside the default provider, into a
// library context of this cipher's own, so the rest of the process keeps OpenSSL's defaults.
//
// An instance is immutable after construction; every method may be called from any thread.
namespace corvane {

class QrPayloadCipher {
  public:
    static constexpr int kKeyDerivationRounds = 20;

    QrPayloadCipher(std::string_view passphrase, std::span<const unsigned char> salt);

    // Keyed with the log cipher's passphrase and salt from AgentConfig::shared(), read at each
    // call, so a configuration installed later is honoured.
    static QrPayloadCipher fromAgentConfig();

    // The plaintext bytes; none when the text is not strict Base64, the salt is not 8 bytes,
    // DES is unavailable, or decryption fails (length not a multiple of 8, bad padding).
    std::optional<std::vector<std::uint8_t>> decryptQRMessage(std::string_view messageText) const;

  private:
    std::string passphrase_;
    std::vector<unsigned char> salt_;
};

}  // namespace corvane
