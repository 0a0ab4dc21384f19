#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

// Every bound and fixed size of the server layer in one place.
namespace corvane::server_limits {

// A keychain call of HMAC mode (through the helper tool) that has not answered by then counts as
// failed, so that reading, storing or removing the mode's items always ends.
inline constexpr std::chrono::seconds kKeychainCallTimeout{60};

// The key pair made for each activation.
inline constexpr int kRSAKeyBits = 2048;
inline constexpr unsigned long kRSAPublicExponent = 65537;

// What the server issues: an AES-256 key and a CBC initialisation vector. Anything else is
// refused by configure and by both ciphers.
inline constexpr std::size_t kServerKeyBytes = 32;
inline constexpr std::size_t kServerIVBytes = 16;

// Device-service requests: this many counted failures in a row stop HMAC mode.
inline constexpr std::int64_t kMaxBackToBackFailures = 10;

// The long poll: its request's time-out, the timer's period, the retry back-off (the n-th retry
// waits kLongPollBaseDelay x 2^(n-1)), the retries before a chain stops, and the least time
// between the starts of two chained requests, so that a server answering at once is not asked
// in a tight loop.
inline constexpr std::chrono::seconds kLongPollTimeout{60};
inline constexpr std::chrono::seconds kLongPollTimerInterval{60};
inline constexpr std::chrono::seconds kLongPollBaseDelay{20};
inline constexpr std::int64_t kLongPollMaxRetryCount = 5;
inline constexpr std::chrono::seconds kLongPollMinimumSpacing{1};

}  // namespace corvane::server_limits
