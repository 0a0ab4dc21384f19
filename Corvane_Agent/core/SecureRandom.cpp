#include "Corvane_Agent/core/SecureRandom.h"

#include <openssl/rand.h>

#include <cstring>

namespace corvane {
namespace {

class OpenSslRandom : public SecureRandom {
  public:
    std::optional<std::uint64_t> nextWord() override {
        unsigned char bytes[sizeof(std::uint64_t)];
        if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) {
            return std::nullopt;
        }
        std::uint64_t word = 0;
        std::memcpy(&word, bytes, sizeof word);
        return word;
    }
};

}  // namespace

SecureRandom& SecureRandom::system() {
    static auto* source = new OpenSslRandom();
    return *source;
}

std::optional<std::uint64_t> drawUniformIndex(SecureRandom& source, std::uint64_t size) {
    if (size == 0) {
        return std::nullopt;
    }
    // Unsigned negation is 2^64 - size.
    const std::uint64_t threshold = (0 - size) % size;
    for (;;) {
        const auto word = source.nextWord();
        if (!word) {
            return std::nullopt;
        }
        const unsigned __int128 product = static_cast<unsigned __int128>(*word) * size;
        if (static_cast<std::uint64_t>(product) >= threshold) {
            return static_cast<std::uint64_t>(product >> 64);
        }
    }
}

}  // namespace corvane
