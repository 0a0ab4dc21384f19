#include "Corvane_Agent/core/Digest.h"

#include <openssl/evp.h>

#include <algorithm>

namespace corvane {

void md5Digest(std::span<const unsigned char> data,
               std::array<unsigned char, kMD5DigestLength>& digest) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), out.data(), &length, EVP_md5(), nullptr) != 1 ||
        length != kMD5DigestLength) {
        return;
    }
    std::copy_n(out.begin(), kMD5DigestLength, digest.begin());
}

void md5Digest(std::string_view data, std::array<unsigned char, kMD5DigestLength>& digest) {
    md5Digest(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()), digest);
}

}  // namespace corvane
