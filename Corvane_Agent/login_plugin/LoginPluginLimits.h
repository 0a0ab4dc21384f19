#pragma once

#include <chrono>

// Bounds of the login plug-in's installation and set-up checks.
namespace corvane::login::limits {

// How long one run of the install script, its check or the bundle's removal is waited for; a
// call that misses it fails like any other failed call of the chain.
inline constexpr std::chrono::seconds kOSLoginScriptTimeout{600};

// The highest retry count with which the install script still runs: counts 0, 1 and 2 run it,
// a higher one resets the rights and removes the plug-in instead.
inline constexpr int kOSLoginMaxRetryCount = 2;

}  // namespace corvane::login::limits
