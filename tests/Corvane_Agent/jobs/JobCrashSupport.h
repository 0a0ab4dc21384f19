#pragma once

#include <string_view>

namespace corvane::testing {

// The stored-data cipher of the crash test and its child program.
inline constexpr std::string_view kCrashKeyMaterial =
    "Test-Key-Materl-and-more-characters-that-only-fill-the-key-material-to-its-size";
inline constexpr std::string_view kCrashIV = "Test-Init-Vector";

}  // namespace corvane::testing
