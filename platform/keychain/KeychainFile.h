#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/Result.h"

// Generic-password items in a root-only file: the layer that stands for the System keychain. Only
// the helper tool (root) uses it; the agent reaches it through the helper's "security" verbs.
namespace corvane::keychain {

// Errors of this layer: domain kErrorDomain, code a Failure.
inline constexpr const char* kErrorDomain = "CorvaneKeychain";
enum class Failure {
    itemNotFound = 1,
    duplicateItem = 2,
    notAKeychain = 3,  // the path holds something else, or a file that is damaged
    io = 4,
    key = 5,       // the key file is missing, unreadable or not root's own
    decipher = 6,  // the value does not decipher with the key
};

// The key that enciphers the values of every keychain of the helper: 32 random bytes, made on
// the first store, in a root-owned 0600 file (a fixed path, resolved under the root folder). The
// agent's own stored-data key is not used: the agent's user can read that one.
inline constexpr const char* kKeyFilePath = "/var/db/com.brimlow.Corvane-Vorn.keychain-key";

// Attributes an item is looked up by; an attribute left out matches every item.
struct ItemQuery {
    std::optional<std::string> account;
    std::optional<std::string> service;
};

// One keychain file. Values are enciphered (AES-256-GCM, bound to the item's account and
// service); accounts and services are stored in clear. The file and the key are created 0600,
// their missing folders 0755.
//
// Thread-safety: any number of objects, threads and processes may use the same file. A change
// reads, edits and rewrites the file under an exclusive lock of its folder (flock), so changes
// made at the same time are all kept; a lookup takes the shared lock.
//
// Crash: a change is written to a temporary file in the same folder, synced, and renamed over the
// keychain, and the folder is synced: a killed process or a power loss leaves the old file or the
// new one, never a mix (a temporary file may stay behind).
class KeychainFile {
  public:
    // Both paths as they are on disk (already resolved under the root folder).
    KeychainFile(std::filesystem::path file, std::filesystem::path keyFile);

    // Adds the item, or with `updateExisting` replaces the value of the item with the same
    // account and service (duplicateItem without it).
    Result<std::monostate> addGenericPassword(const std::string& account,
                                              const std::string& service,
                                              const std::string& password, bool updateExisting);
    // The value of the first item that matches; itemNotFound when none does (a missing file
    // holds no items).
    Result<std::string> findGenericPassword(const ItemQuery& query) const;
    // Removes the first item that matches; itemNotFound when none does.
    Result<std::monostate> deleteGenericPassword(const ItemQuery& query);

    const std::filesystem::path& path() const { return file_; }

  private:
    const std::filesystem::path file_;
    const std::filesystem::path keyFile_;
};

}  // namespace corvane::keychain
