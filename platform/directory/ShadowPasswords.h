#pragma once

#include <filesystem>
#include <string_view>

#include "platform/directory/DirectoryTypes.h"

// Password checks against the hashes of a shadow-format file, through crypt(3): every method the
// system's libcrypt knows ("$y$", "$6$", ...). A locked account ("!" or "*" before or instead of
// the hash) and an account without a password accept no password.
//
// Thread-safety: any thread; each call reads the file anew and keeps no state.
namespace corvane::directory {

// Success when `password` hashes to the account's shadow hash; authenticationFailed otherwise,
// recordNotFound without an entry, databaseUnreadable when the file cannot be read. The error
// texts never hold the password or the hash.
DirectoryStatus verifyShadowPassword(const std::filesystem::path& shadowFile, std::string_view user,
                                     std::string_view password);

}  // namespace corvane::directory
