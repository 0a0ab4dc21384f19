#pragma once

#include <sys/random.h>

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Hashes for tables keyed by what comes from outside (script output, plists, server replies).
// A hash whose function is fixed, as the standard library's is, can be inverted: input built so
// that every key lands in one slot turns each look-up into a walk of the whole table. Here the
// function takes a key drawn at random once per process, so no input made in advance can aim at
// a slot: SipHash-1-3 for texts, bytes and numbers that are already hashes.
//
// Thread-safety: the key is drawn at the first use, once (a function-local static); everything
// else is pure.
namespace corvane {

using SipKey = std::array<std::uint64_t, 2>;

namespace detail {

inline std::uint64_t littleEndianWord(const std::byte* bytes, std::size_t count) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < count; ++i) {
        word |= std::to_integer<std::uint64_t>(bytes[i]) << (8 * i);
    }
    return word;
}

struct SipState {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    template <int Rounds>
    void absorb(std::uint64_t word) {
        v3 ^= word;
        for (int i = 0; i < Rounds; ++i) {
            round();
        }
        v0 ^= word;
    }
};

// A key from the kernel's random source; getrandom blocks only until the pool is first seeded.
inline SipKey drawKey() {
    SipKey key{};
    auto* bytes = reinterpret_cast<unsigned char*>(key.data());
    std::size_t filled = 0;
    while (filled < sizeof key) {
        const ssize_t got = ::getrandom(bytes + filled, sizeof key - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        }
    }
    return key;
}

}  // namespace detail

// SipHash with `CompressionRounds` rounds per 8 bytes and `FinalRounds` at the end, under `key`.
template <int CompressionRounds, int FinalRounds>
std::uint64_t sipHash(const SipKey& key, std::span<const std::byte> bytes) {
    detail::SipState s{key[0] ^ 0x736f6d6570736575ULL, key[1] ^ 0x646f72616e646f6dULL,
                       key[0] ^ 0x6c7967656e657261ULL, key[1] ^ 0x7465646279746573ULL};
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8) {
        s.absorb<CompressionRounds>(detail::littleEndianWord(bytes.data() + at, 8));
    }
    s.absorb<CompressionRounds>(
        (static_cast<std::uint64_t>(bytes.size() & 0xFF) << 56) |
        detail::littleEndianWord(bytes.data() + whole, bytes.size() - whole));
    s.v2 ^= 0xFF;
    for (int i = 0; i < FinalRounds; ++i) {
        s.round();
    }
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// This process's key, drawn at its first use.
inline const SipKey& processHashKey() {
    static const SipKey key = detail::drawKey();
    return key;
}

// The bytes' hash under this process's key.
inline std::uint64_t seededHash(std::span<const std::byte> bytes) {
    return sipHash<1, 3>(processHashKey(), bytes);
}

// A text's hash by the bytes of its characters (as they lie in memory).
template <class Char>
std::uint64_t seededHash(std::basic_string_view<Char> text) {
    return seededHash(std::as_bytes(std::span(text.data(), text.size())));
}

// The slot, of 2^`bits` (1 to 64), of a number that is already a hash: the high bits of the
// number's own hash under this process's key, so that numbers chosen in advance fall as if at
// random whatever their pattern. (A random multiplier spreads them only on average: numbers in
// arithmetic progression may still pile into a few slots under one draw.)
inline std::size_t seededSlot(std::uint64_t value, unsigned bits) {
    return static_cast<std::size_t>(seededHash(std::as_bytes(std::span(&value, 1))) >> (64 - bits));
}

}  // namespace corvane
