#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Corvane_Agent/core/AgentConfig.h"
#include "Corvane_Agent/core/LogEncryption.h"

namespace corvane::testing {

// The log lines' bodies, deciphered with the compiled log keys (the AgentConfig.plist laid out
// names the time servers only).
class AgentLogReader {
  public:
    AgentLogReader() {
        const AgentConfig config = AgentConfig::defaults();
        const auto* pass = reinterpret_cast<const unsigned char*>(config.logPassphrase.data());
        key_ =
            LogEncryption::deriveKey({pass, config.logPassphrase.size()}, config.logSalt,
                                     LogEncryption::kKeyDerivationRounds, LogEncryption::kKeyLength)
                .value_or(std::vector<unsigned char>{});
        iv_ = config.cipherIV;
    }

    std::vector<std::string> messages(const std::filesystem::path& logsFolder) const {
        std::vector<std::string> out;
        std::error_code error;
        for (const auto& file : std::filesystem::directory_iterator(logsFolder, error)) {
            std::istringstream lines(readFile(file.path()));
            for (std::string line; std::getline(lines, line);) {
                const auto space = line.rfind(' ');
                if (space != std::string::npos) {
                    out.push_back(decipher(line.substr(space + 1)));
                }
            }
        }
        return out;
    }

  private:
    static std::string readFile(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string decipher(const std::string& folded) const {
        std::string base32;
        for (const char c : folded) {
            const int pad = c == 'Z' ? 4 : c == 'Y' ? 3 : c == 'X' ? 2 : c == 'W' ? 1 : 0;
            base32 += pad ? std::string(static_cast<std::size_t>(pad), '=') : std::string(1, c);
        }
        std::vector<unsigned char> bytes;
        unsigned buffer = 0;
        int bits = 0;
        for (const char c : base32) {
            if (c == '=') {
                break;
            }
            const int value = c <= '9' ? c - '0' : c - 'A' + 10;
            buffer = (buffer << 5) | static_cast<unsigned>(value);
            bits += 5;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(static_cast<unsigned char>((buffer >> bits) & 0xff));
            }
        }
        std::string plain(bytes.size() + 16, '\0');
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        int length = 0;
        int total = 0;
        EVP_DecryptInit_ex(context, EVP_aes_256_cbc(), nullptr, key_.data(),
                           reinterpret_cast<const unsigned char*>(iv_.data()));
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &length,
                          bytes.data(), static_cast<int>(bytes.size()));
        total = length;
        if (EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + total,
                                &length) == 1) {
            total += length;
        }
        EVP_CIPHER_CTX_free(context);
        plain.resize(static_cast<std::size_t>(total));
        return plain;
    }

    std::vector<unsigned char> key_;
    std::string iv_;
};

}  // namespace corvane::testing
