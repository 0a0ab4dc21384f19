#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Corvane_Agent/core/SecureRandom.h"
#include "Corvane_Agent/jobs/JobModels.h"

// Makes the passwords of the managed administrator accounts. Each position takes its character
// set from the complexity's pattern, repeated over the positions (simple: digit, lower case;
// medium: + upper case; complex: + symbol), and its character from that set by an unbiased draw
// from the secure random source. Positions are not shuffled.
//
// Holds no state of its own; safe from any thread when the random source is.
namespace corvane {

class LAPSPasswordUtil {
  public:
    // The four character sets, addressed by index: digits, lower case, upper case, and the 23
    // symbols "!@#$%^*()-_+=[]{}|;:,.?".
    static const std::vector<std::string>& characterSets();

    explicit LAPSPasswordUtil(SecureRandom& random);
    // The instance the wiring set (over the system's random source); used before that, it stops
    // the process (a programming error).
    static LAPSPasswordUtil& shared();
    static void setShared(std::shared_ptr<LAPSPasswordUtil> util);

    // A password of `length` characters (8 to 64, else none and a log line) of `complexity`;
    // none also when the random source fails.
    std::optional<std::string> generatePassword(
        std::int64_t length, JLAPSModel::PasswordComplexityModel complexity) const;
    // The characters in order: position i from the set characterSets[pattern[i % size]]. Stops
    // early (a shorter list) when the random source fails or the pattern names no usable set.
    std::vector<char> generatePasswordChars(std::int64_t length,
                                            const std::vector<std::size_t>& pattern,
                                            const std::vector<std::string>& characterSets) const;

  private:
    SecureRandom& random_;
};

}  // namespace corvane
