#pragma once

#include <cstddef>

namespace corvane::keychain {

// The most a damaged file may make the reader take for one account, service or value.
inline constexpr std::size_t kMaxFieldBytes = 1024 * 1024;

// The largest identity file read: a certificate chain and its key fit many times over.
inline constexpr std::size_t kMaxIdentityFileBytes = 1024 * 1024;

// AES-256-GCM: key, nonce and tag lengths.
inline constexpr std::size_t kKeyBytes = 32;
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// Folders made for a keychain or its key (root-owned, readable by all, like other data folders).
inline constexpr unsigned kFolderMode = 0755;
// The keychain file and the key file: root only.
inline constexpr unsigned kFileMode = 0600;

}  // namespace corvane::keychain
