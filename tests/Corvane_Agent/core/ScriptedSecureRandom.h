#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "Corvane_Agent/core/SecureRandom.h"

namespace corvane::testing {

// Yields the scripted words in order, then fails (or repeats `fallback` when one is set).
class ScriptedSecureRandom : public SecureRandom {
  public:
    explicit ScriptedSecureRandom(std::deque<std::uint64_t> words = {},
                                  std::optional<std::uint64_t> fallback = std::nullopt)
        : words_(std::move(words)), fallback_(fallback) {}

    std::optional<std::uint64_t> nextWord() override {
        std::lock_guard lock(mutex_);
        ++drawn_;
        if (words_.empty()) {
            return fallback_;
        }
        const std::uint64_t word = words_.front();
        words_.pop_front();
        return word;
    }
    void push(std::uint64_t word) {
        std::lock_guard lock(mutex_);
        words_.push_back(word);
    }
    int drawn() const {
        std::lock_guard lock(mutex_);
        return drawn_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::uint64_t> words_;  // guarded by mutex_
    std::optional<std::uint64_t> fallback_;
    int drawn_ = 0;  // guarded by mutex_
};

// A word whose draw over `size` is accepted and gives `index`: its product lies in the middle of
// the index's range, far above any rejection threshold.
inline std::uint64_t wordForIndex(std::uint64_t index, std::uint64_t size) {
    const unsigned __int128 middle = static_cast<unsigned __int128>(2 * index + 1) << 64;
    return static_cast<std::uint64_t>(middle / (2 * size));
}

}  // namespace corvane::testing
