#include "Corvane_Agent/server/UuidSource.h"

#include <openssl/rand.h>

#include <array>
#include <mutex>
#include <optional>
#include <random>

namespace corvane {

struct UuidSource::State {
    std::mutex mutex;
    std::optional<std::mt19937_64> seeded;  // guarded by mutex; none for the system generator
};

UuidSource UuidSource::random() {
    return UuidSource(std::make_shared<State>());
}

UuidSource UuidSource::seeded(std::uint64_t seed) {
    auto state = std::make_shared<State>();
    state->seeded.emplace(seed);
    return UuidSource(std::move(state));
}

std::string UuidSource::next() const {
    std::array<unsigned char, 16> bytes{};
    {
        std::lock_guard lock(state_->mutex);
        if (state_->seeded) {
            for (auto& byte : bytes) {
                byte = static_cast<unsigned char>((*state_->seeded)() & 0xFF);
            }
        } else if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
            // The system generator as a last resort: a nonce must still differ per request.
            std::random_device device;
            for (auto& byte : bytes) {
                byte = static_cast<unsigned char>(device() & 0xFF);
            }
        }
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace corvane
