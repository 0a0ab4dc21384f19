#pragma once

#include <array>
#include <span>
#include <string_view>

// Message digests of byte strings. Pure functions, safe from any thread.
namespace corvane {

inline constexpr std::size_t kMD5DigestLength = 16;

// Fills `digest` with the MD5 of all of `data` (no bytes give the digest of the empty input).
// Reports no failure: should the crypto library refuse, `digest` keeps what it held.
void md5Digest(std::span<const unsigned char> data,
               std::array<unsigned char, kMD5DigestLength>& digest);
void md5Digest(std::string_view data, std::array<unsigned char, kMD5DigestLength>& digest);

}  // namespace corvane
