#pragma once

#include <cstdint>
#include <optional>

// The system's cryptographically secure random source, behind an interface so that tests can
// script the words it yields, and the one unbiased draw of an index that every user of it makes.
namespace corvane {

class SecureRandom {
  public:
    virtual ~SecureRandom() = default;

    // 64 random bits; none when the source cannot deliver.
    virtual std::optional<std::uint64_t> nextWord() = 0;

    // OpenSSL's generator; thread-safe, never destroyed.
    static SecureRandom& system();
};

// An index drawn uniformly from 0 to size - 1 (size at least 1): the word times `size` as a
// 128-bit product, whose high half is the index; a product whose low half falls below
// (2^64 - size) mod size is rejected and a new word drawn, so no index is favoured. None when
// `size` is 0 or the source fails. Safe from any thread when the source is.
std::optional<std::uint64_t> drawUniformIndex(SecureRandom& source, std::uint64_t size);

}  // namespace corvane
