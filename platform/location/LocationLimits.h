#pragma once

#include <chrono>

// Bounds of the location service's bus client.
namespace corvane::location {

// While GeoClue's name is gone from the bus and a client wants positions, activation is asked for
// again after the first delay, then after twice the last one, up to the longest.
inline constexpr std::chrono::seconds kActivationRetryFirst{2};
inline constexpr std::chrono::seconds kActivationRetryLongest{300};
// A GeoClue that stayed on the bus this long ran well: when it leaves, the retries start again
// from the first delay.
inline constexpr std::chrono::seconds kServiceSettled{60};

// A bus call that GeoClue does not answer within this fails.
inline constexpr std::chrono::milliseconds kGeoClueCallTimeout{5000};

}  // namespace corvane::location
