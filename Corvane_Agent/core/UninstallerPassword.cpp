#include "Corvane_Agent/core/UninstallerPassword.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <vector>

#include "Corvane_Agent/core/Encoding.h"

namespace corvane::uninstaller_password {

namespace {

// The most iterations a stored text may ask for, so that a tampered text cannot stall a check.
constexpr int kMaxIterations = 10'000'000;

std::optional<std::vector<unsigned char>> derive(std::string_view password,
                                                 const std::vector<unsigned char>& salt,
                                                 int iterations, std::size_t length) {
    std::vector<unsigned char> key(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(),
                          static_cast<int>(key.size()), key.data()) != 1) {
        return std::nullopt;
    }
    return key;
}

}  // namespace

std::optional<std::string> hashText(std::string_view password) {
    std::vector<unsigned char> salt(kSaltBytes);
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        return std::nullopt;
    }
    const auto key = derive(password, salt, kIterations, kKeyBytes);
    if (!key) {
        return std::nullopt;
    }
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + base64Encode(salt) +
           "$" + base64Encode(*key);
}

bool matches(std::string_view password, std::string_view stored) {
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = stored.find('$', start);
        parts.push_back(stored.substr(start, end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    if (parts.size() != 4 || parts[0] != kScheme) {
        return false;
    }
    int iterations = 0;
    const auto [end, error] =
        std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (error != std::errc() || end != parts[1].data() + parts[1].size() || iterations < 1 ||
        iterations > kMaxIterations) {
        return false;
    }
    const auto salt = base64Decode(parts[2]);
    const auto expected = base64Decode(parts[3]);
    if (!salt || !expected || expected->empty()) {
        return false;
    }
    const auto key = derive(password, *salt, iterations, expected->size());
    return key && CRYPTO_memcmp(key->data(), expected->data(), key->size()) == 0;
}

}  // namespace corvane::uninstaller_password
