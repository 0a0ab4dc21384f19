#pragma once

#include <chrono>

// The fixed values of a staged reload.
namespace corvane::test_core_limits {

// The framework's version.
inline constexpr const char* kVersion = "1.0";

// Stage 1 dims the view; stage 6 (or stage 4 without an address) restores it.
inline constexpr double kDimmedAlpha = 0.5;
inline constexpr double kRestoredAlpha = 1.0;

// Stage 3's blank page: the protocol's own cache policy.
inline constexpr const char* kBlankPage = "about:blank";
inline constexpr int kUseProtocolCachePolicy = 0;
inline constexpr std::chrono::seconds kBlankPageTimeout{60};

// Stage 4's fresh request: neither local nor remote cached data.
inline constexpr int kReloadIgnoringLocalAndRemoteCacheData = 4;
inline constexpr std::chrono::seconds kFreshRequestTimeout{30};

// From stage 3 to stage 4, and from stage 5 to stage 6.
inline constexpr std::chrono::milliseconds kBlankPageDwell{1000};
inline constexpr std::chrono::milliseconds kLoadDwell{1500};

// The reload timer's interval is kept within these: a shorter one (zero, negative, not a number)
// fires every tenth of a millisecond, as the platform's own timers do; a longer one would not fit
// the clock's durations.
inline constexpr std::chrono::duration<double> kShortestInterval{0.0001};
inline constexpr std::chrono::duration<double> kLongestInterval{100.0 * 365 * 24 * 3600};

}  // namespace corvane::test_core_limits
