#pragma once

#include <array>
#include <cctype>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Deciphers log texts the way a reader outside the agent does: with the coreutils and OpenSSL
// command-line tools only, so a test never checks the cipher against itself.
namespace corvane::testing {

inline std::string hex(std::span<const unsigned char> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0f];
    }
    return out;
}

inline std::string hex(std::string_view text) {
    return hex(std::span(reinterpret_cast<const unsigned char*>(text.data()), text.size()));
}

// Runs a shell command line and returns its standard output, or nullopt when it exits non-zero.
inline std::optional<std::string> run(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t count = 0;
    while ((count = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), count);
    }
    return pclose(pipe) == 0 ? std::optional(out) : std::nullopt;
}

// Gives the base32hex padding back: "Z" "====", "Y" "===", "X" "==", "W" "=".
inline std::string unfoldBase32Padding(std::string_view folded) {
    std::string out;
    for (const char c : folded) {
        switch (c) {
            case 'Z':
                out += "====";
                break;
            case 'Y':
                out += "===";
                break;
            case 'X':
                out += "==";
                break;
            case 'W':
                out += "=";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The log key as hexadecimal digits, derived by the OpenSSL tool; none when it fails.
inline std::optional<std::string> logKeyWithTools(std::string_view passphrase,
                                                  std::span<const unsigned char> salt) {
    const auto derived =
        run("openssl kdf -keylen 32 -kdfopt digest:SHA1 -kdfopt 'pass:" + std::string(passphrase) +
            "' -kdfopt hexsalt:" + hex(salt) + " -kdfopt iter:20 PBKDF2");
    if (!derived) {
        return std::nullopt;
    }
    std::string key;
    for (const char c : *derived) {
        if (std::isxdigit(static_cast<unsigned char>(c))) {
            key += c;
        }
    }
    if (key.size() != 64) {
        return std::nullopt;
    }
    return key;
}

// The shell command that deciphers one folded text with the key's hexadecimal digits.
inline std::string decipherCommand(std::string_view folded, const std::string& key,
                                   std::string_view iv) {
    return "printf '%s' '" + unfoldBase32Padding(folded) +
           "' | basenc -d --base32hex | openssl enc -d -aes-256-cbc -K " + key + " -iv " + hex(iv);
}

inline std::optional<std::string> decipherWithTools(std::string_view folded,
                                                    std::string_view passphrase,
                                                    std::span<const unsigned char> salt,
                                                    std::string_view iv) {
    const auto key = logKeyWithTools(passphrase, salt);
    if (!key) {
        return std::nullopt;
    }
    return run(decipherCommand(folded, *key, iv));
}

}  // namespace corvane::testing
