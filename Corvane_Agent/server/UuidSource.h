#pragma once

#include <cstdint>
#include <memory>
#include <string>

// Version-4 UUIDs in their 36-character upper-case form with hyphens, for request nonces and
// handshake GUIDs. Copies share one source. Thread-safe.
namespace corvane {

class UuidSource {
  public:
    // From OpenSSL's cryptographic generator.
    static UuidSource random();
    // The same sequence for the same seed, so that tests can fix request texts.
    static UuidSource seeded(std::uint64_t seed);

    std::string next() const;

  private:
    struct State;
    explicit UuidSource(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

}  // namespace corvane
