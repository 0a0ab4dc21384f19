#include "platform/directory/ShadowPasswords.h"

#include <crypt.h>
#include <openssl/crypto.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace corvane::directory {

namespace {

DirectoryError failure(int code, std::string description, const std::filesystem::path& file) {
    return DirectoryError{
        std::string(kErrorDomain), code, std::move(description), {{"path", file.string()}}};
}

// The hash field of the account's line; none when no line names it.
DirectoryResult<std::optional<std::string>> hashOf(const std::filesystem::path& shadowFile,
                                                   std::string_view user) {
    std::ifstream stream(shadowFile);
    if (!stream) {
        return failure(databaseUnreadable,
                       "The shadow file cannot be read: " + std::string(std::strerror(errno)),
                       shadowFile);
    }
    std::string line;
    while (std::getline(stream, line)) {
        const std::size_t nameEnd = line.find(':');
        if (nameEnd == std::string::npos || std::string_view(line).substr(0, nameEnd) != user) {
            continue;
        }
        const std::size_t hashEnd = line.find(':', nameEnd + 1);
        return std::optional<std::string>(line.substr(nameEnd + 1, hashEnd - nameEnd - 1));
    }
    return std::optional<std::string>();
}

}  // namespace

DirectoryStatus verifyShadowPassword(const std::filesystem::path& shadowFile, std::string_view user,
                                     std::string_view password) {
    auto hash = hashOf(shadowFile, user);
    if (!hash) {
        return hash.error();
    }
    if (!hash.value()) {
        return DirectoryError{std::string(kErrorDomain),
                              recordNotFound,
                              "No password entry for the account",
                              {{"name", std::string(user)}}};
    }
    const std::string& stored = *hash.value();
    const DirectoryError refused{std::string(kErrorDomain),
                                 authenticationFailed,
                                 "Authentication failed",
                                 {{"name", std::string(user)}}};
    if (stored.empty() || stored.front() == '!' || stored.front() == '*' ||
        password.find('\0') != std::string_view::npos) {
        return refused;
    }
    // crypt_data is large (tens of kilobytes): not for the stack of a pool thread.
    auto data = std::make_unique<crypt_data>();
    std::string phrase(password);
    const char* hashed = ::crypt_rn(phrase.c_str(), stored.c_str(), data.get(), sizeof(crypt_data));
    // Compared in time independent of where the hashes differ.
    const std::string_view computed = hashed != nullptr ? hashed : "";
    const bool matches = computed.size() == stored.size() &&
                         CRYPTO_memcmp(computed.data(), stored.data(), stored.size()) == 0;
    ::explicit_bzero(data.get(), sizeof(crypt_data));
    ::explicit_bzero(phrase.data(), phrase.size());
    return matches ? DirectoryStatus(std::monostate{}) : DirectoryStatus(refused);
}

}  // namespace corvane::directory
