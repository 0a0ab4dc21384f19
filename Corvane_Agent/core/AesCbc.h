#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>

// What the core's two AES-CBC ciphers share: the status codes they report, the block size and the
// owner of an OpenSSL cipher context.
namespace corvane::aes_cbc {

inline constexpr int kStatusBadParameter = 1;
inline constexpr int kStatusLibraryFailure = 2;
inline constexpr int kStatusNotWholeBlocks = 3;
inline constexpr int kStatusBadPadding = 4;
inline constexpr std::size_t kBlockSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace corvane::aes_cbc
